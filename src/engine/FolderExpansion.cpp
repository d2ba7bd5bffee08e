#include "engine/FolderExpansion.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/ImageLoader.h"

namespace fs = std::filesystem;

namespace velmora::FolderExpansion {

namespace {

struct Walker {
    Walk walk;
    Listing& out;

    // Depth-first in name order; returns false once a capped walk is full.
    bool folder(const fs::path& dir, const std::string& relative) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        std::size_t own = 0;
        bool crowded = false;
        for (const auto& entry : entries) {
            const auto name = entry.path().filename().string();
            if (name.empty() || name[0] == '.') continue;
            std::error_code sec;
            const bool isFolder = entry.is_directory(sec) && !entry.is_symlink(sec);
            const std::string below = relative.empty() ? name : relative + "/" + name;
            // Links are not followed, to files as to folders: in a shared
            // folder another user's link could lead to any file this user
            // may read. A link named directly is still taken.
            if (!isFolder && !entry.is_symlink(sec) && entry.is_regular_file(sec) &&
                ImageLoader::hasImageExtension(entry.path().string())) {
                if (walk == Walk::everyFolder && own >= folderLimit)
                    crowded = true;
                else {
                    out.files.push_back({entry.path().string(), below});
                    ++own;
                }
            }
            // Checked after every entry, taken or not, folders included.
            if (walk == Walk::capped && out.files.size() >= folderLimit) return false;
            if (isFolder && !folder(entry.path(), below)) return false;
        }
        if (crowded) out.crowdedFolders.push_back(dir.string());
        return true;
    }
};

}  // namespace

Listing expandWithLayout(const std::vector<std::string>& paths, Walk walk) {
    Listing out;
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec))
            Walker{walk, out}.folder(p, "");
        else
            out.files.push_back({p, fs::path(p).filename().string()});
    }
    return out;
}

std::vector<std::string> expand(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (auto& found : expandWithLayout(paths, Walk::capped).files) out.push_back(std::move(found.path));
    return out;
}

}  // namespace velmora::FolderExpansion
