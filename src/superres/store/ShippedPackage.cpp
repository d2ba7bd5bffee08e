/*
 * Picks a default package path for a program: the copy beside it if that is a regular file, else
 * the build's cached package if the program lies in the build tree or its path is unknown, else
 * the installed location again. forThisProgram() supplies the running program and the two build
 * macros.
 */
#include "superres/store/ShippedPackage.h"

#include "superres/store/ModelPackage.h"

#include <algorithm>
#include <system_error>

#ifndef VELMORA_BUILD_TREE
#define VELMORA_BUILD_TREE ""
#endif
#ifndef VELMORA_BUILD_MODEL_PACKAGE
#define VELMORA_BUILD_MODEL_PACKAGE ""
#endif

namespace velmora::ShippedPackage {

namespace fs = std::filesystem;

namespace {

// Whether path lies inside folder, compared component by component (so that
// "build-other" is not inside "build").
bool isInside(const fs::path& path, const fs::path& folder) {
    if (folder.empty() || path.empty()) return false;
    std::error_code error;
    // The path from /proc/self/exe has its links resolved, so the folder must be resolved too or a
    // linked build folder would not match.
    fs::path canonicalFolder = fs::weakly_canonical(folder, error);
    if (error) canonicalFolder = folder.lexically_normal();
    // Drops a trailing slash: "/a/build/" and "/a/build" both become "/a/build". An empty last
    // component would otherwise match nothing in the path.
    const fs::path normalFolder = (canonicalFolder / "").parent_path();
    const fs::path normalPath = path.lexically_normal();
    // True when the folder's components run out first: /a/build/bin/app is inside /a/build, while
    // /a/build-other/app differs at the third component.
    return std::mismatch(normalFolder.begin(), normalFolder.end(), normalPath.begin(), normalPath.end()).first ==
           normalFolder.end();
}

fs::path runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

}  // namespace

fs::path besideProgram(const fs::path& program) {
    if (program.empty()) return {};
    return (program.parent_path() / ".." / "share" / "velmora" / ModelPackage::fileName).lexically_normal();
}

fs::path choose(const fs::path& program, const Build& build) {
    const fs::path shipped = besideProgram(program);
    std::error_code error;
    if (!shipped.empty() && fs::is_regular_file(shipped, error)) return shipped;
    if (!build.package.empty() && (program.empty() || isInside(program, build.tree))) return build.package;
    return shipped;
}

fs::path forThisProgram() {
    return choose(runningProgram(), Build{VELMORA_BUILD_TREE, VELMORA_BUILD_MODEL_PACKAGE});
}

}  // namespace velmora::ShippedPackage
