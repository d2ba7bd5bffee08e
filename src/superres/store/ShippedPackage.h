// Where the model package is looked for when no source is named.
//
// An installed program ships its own copy in <prefix>/share/velmora, beside
// <prefix>/bin, and finds it relative to its own location, so that a prefix
// moved elsewhere still works. A program run from its build tree, with no
// such copy, uses the package the setup script cached for that build. A
// program elsewhere never reaches into a build tree: without its own copy the
// shipped location is still the answer, and reading it fails with a message
// that names it.
//
// Errors: nothing is thrown; a path that cannot be found comes back empty.
#pragma once

#include <filesystem>

namespace velmora::ShippedPackage {

// What the build knows about itself.
struct Build {
    std::filesystem::path tree;     // the build tree; empty: none known
    std::filesystem::path package;  // the package cached for it; empty: none
};

// <program's folder>/../share/velmora/<package file>, normalised.
std::filesystem::path besideProgram(const std::filesystem::path& program);

// The package a program at that path uses by default (see the top).
std::filesystem::path choose(const std::filesystem::path& program, const Build& build);

// choose() for the running program and this build.
std::filesystem::path forThisProgram();

}  // namespace velmora::ShippedPackage
