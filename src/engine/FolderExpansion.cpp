#include "engine/FolderExpansion.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "engine/ImageLoader.h"

namespace fs = std::filesystem;

namespace velmora::FolderExpansion {

namespace {

// Depth-first walk in name order; returns false once the limit is reached.
bool walk(const fs::path& folder, std::vector<std::string>& out) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& entry : entries) {
        const auto name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        std::error_code sec;
        const bool folder = entry.is_directory(sec) && !entry.is_symlink(sec);
        if (!folder && entry.is_regular_file(sec) && ImageLoader::hasImageExtension(entry.path().string())) out.push_back(entry.path().string());
        // Checked after every entry, taken or not, folders included.
        if (out.size() >= folderLimit) return false;
        if (folder && !walk(entry.path(), out)) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> expand(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec))
            walk(p, out);
        else
            out.push_back(p);
    }
    return out;
}

}  // namespace velmora::FolderExpansion
