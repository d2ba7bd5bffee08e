// Where the model is installed from when no source is named.
//
// An installation carries the model's two files in <prefix>/share/velmora,
// beside <prefix>/bin, and a program finds them relative to its own
// location, so that a prefix moved elsewhere still works. A program run from
// its build tree, with no such folder, uses the model package the setup
// script cached for that build: the build tree is the nearest folder above
// the program that holds this project's CMakeCache.txt, which names the
// package. Nothing about the build is compiled into the programs. A program
// elsewhere never reaches into a build tree: without its own copy the
// installation's folder is still the answer, and installing from it fails
// with a message that names the missing file.
//
// Errors: nothing is thrown; a path that cannot be found comes back empty.
#pragma once

#include <filesystem>

namespace velmora::ShippedModel {

// A model source on this computer.
struct Source {
    enum class Kind { folder, package };
    Kind kind = Kind::folder;
    std::filesystem::path path;  // a folder holding the two files, or a package archive

    friend bool operator==(const Source&, const Source&) = default;
};

// <program's folder>/../share/velmora, normalised.
std::filesystem::path folderBeside(const std::filesystem::path& program);

// The first of the model's two files that is not a regular file in the
// folder (links to one count); empty when both are there.
std::filesystem::path missingFile(const std::filesystem::path& folder);

// What a build tree says about itself.
struct Build {
    std::filesystem::path tree;     // the build tree; empty: the program is in none
    std::filesystem::path package;  // the model package cached for it; empty: none
};

// The build tree a program at that path lies in (see the top).
Build buildOf(const std::filesystem::path& program);

// The source a program at that path uses by default (see the top).
Source choose(const std::filesystem::path& program);

// choose() for the running program.
Source forThisProgram();

}  // namespace velmora::ShippedModel
