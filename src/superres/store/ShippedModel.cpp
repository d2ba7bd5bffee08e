/*
 * Picks the default model source from the program's own path. choose() prefers a complete
 * installed folder, then a package named by the build tree that buildOf() finds by walking
 * upwards, and otherwise falls back to the installed location even if it is incomplete.
 */
#include "superres/store/ShippedModel.h"

#include "superres/store/ModelPackage.h"

#include <fstream>
#include <string>
#include <system_error>

namespace velmora::ShippedModel {

namespace fs = std::filesystem;

namespace {

fs::path runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    return error ? fs::path() : program;
}

// The value of one entry of a CMakeCache.txt ("NAME:TYPE=value"), or nothing.
std::string cacheEntry(const std::string& line, std::string_view name) {
    // The colon must follow the name directly, so a longer name with the same beginning does not
    // match. "NAME:FILEPATH=/a/b=c" gives "/a/b=c", since only the first equals sign splits.
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') return {};
    const auto equals = line.find('=', name.size());
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

}  // namespace

fs::path folderBeside(const fs::path& program) {
    if (program.empty()) return {};
    // /opt/v/bin/app gives /opt/v/share/velmora; the ".." is removed in the text alone, without
    // looking at the disk.
    return (program.parent_path() / ".." / "share" / "velmora").lexically_normal();
}

fs::path missingFile(const fs::path& folder) {
    for (const auto& file : ModelPackage::files) {
        const fs::path path = folder / file.fileName;
        std::error_code error;
        if (!fs::is_regular_file(path, error)) return path;
    }
    return {};
}

Build buildOf(const fs::path& program) {
    if (program.empty()) return {};
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        std::ifstream cache(folder / "CMakeCache.txt");
        if (cache) {
            Build build;
            bool ours = false;
            for (std::string line; std::getline(cache, line);) {
                // The two entries may come in either order, so the whole cache is read before
                // deciding.
                if (cacheEntry(line, "CMAKE_PROJECT_NAME") == "Velmora") ours = true;
                if (auto package = cacheEntry(line, "VELMORA_MODEL_PACKAGE"); !package.empty()) build.package = package;
            }
            // The nearest readable cache settles the matter: one of another project ends the
            // search instead of letting it climb further.
            if (!ours) return {};
            build.tree = folder;
            return build;
        }
        // The parent of the root is the root itself, so without this the loop would not end.
        if (folder == folder.root_path()) break;
    }
    return {};
}

Source choose(const fs::path& program) {
    const fs::path shipped = folderBeside(program);
    if (!shipped.empty() && missingFile(shipped).empty()) return {Source::Kind::folder, shipped};
    if (const Build build = buildOf(program); !build.package.empty()) return {Source::Kind::package, build.package};
    return {Source::Kind::folder, shipped};
}

Source forThisProgram() { return choose(runningProgram()); }

}  // namespace velmora::ShippedModel
