#include "engine/FolderExpansion.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>

#include "engine/ImageLoader.h"

namespace fs = std::filesystem;

namespace velmora::FolderExpansion {

namespace {

// A file or folder by its identity, whatever path reaches it.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator<(const Identity& a, const Identity& b) {
        return a.device != b.device ? a.device < b.device : a.inode < b.inode;
    }
};

std::optional<Identity> identityOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return Identity{info.st_dev, info.st_ino};
}

struct Walker {
    Walk walk;
    Listing& out;
    std::set<Identity>& taken;
    const std::set<Identity>& skipped;

    // A file not reached before is listed; a path that cannot be examined is
    // listed as it is (opening it tells what is wrong).
    void take(const fs::path& path, std::string relative) {
        if (const auto id = identityOf(path); id && !taken.insert(*id).second) return;
        out.files.push_back({path.string(), std::move(relative)});
    }

    // Depth-first in name order; returns false once a capped walk is full.
    bool folder(const fs::path& dir, const std::string& relative) {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
        std::sort(entries.begin(), entries.end(),
                  [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
        std::size_t own = 0, left = 0;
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
                if (walk != Walk::capped && own >= folderLimit)
                    ++left;
                else {
                    const auto before = out.files.size();
                    take(entry.path(), below);
                    own += out.files.size() - before;
                }
            }
            // Checked after every entry, taken or not, folders included.
            if (walk == Walk::capped && out.files.size() >= folderLimit) return false;
            if (isFolder && walk != Walk::ownPictures && !isSkipped(entry.path()) && !folder(entry.path(), below))
                return false;
        }
        if (left > 0) out.crowdedFolders.push_back({dir.string(), left});
        return true;
    }

    bool isSkipped(const fs::path& dir) const {
        if (skipped.empty()) return false;
        const auto id = identityOf(dir);
        return id && skipped.count(*id);
    }
};

// Whether `dir` is one of `skipped` or lies below one of them.
bool insideSkipped(const fs::path& dir, const std::vector<std::string>& skipped) {
    std::error_code ec;
    const fs::path at = fs::weakly_canonical(fs::absolute(dir, ec), ec);
    if (ec) return false;
    for (const auto& folder : skipped) {
        std::error_code fec;
        const fs::path base = fs::weakly_canonical(fs::absolute(folder, fec), fec);
        if (fec) continue;
        const auto rest = at.lexically_relative(base);
        if (!rest.empty() && *rest.begin() != "..") return true;
    }
    return false;
}

}  // namespace

Listing expandWithLayout(const std::vector<std::string>& paths, Walk walk, const std::vector<std::string>& skipped) {
    Listing out;
    std::set<Identity> taken;
    std::set<Identity> skippedIds;
    for (const auto& folder : skipped)
        if (const auto id = identityOf(folder)) skippedIds.insert(*id);
    Walker walker{walk, out, taken, skippedIds};
    for (const auto& p : paths) {
        std::error_code ec;
        if (fs::is_directory(p, ec)) {
            if (!insideSkipped(p, skipped)) walker.folder(p, "");
        } else {
            walker.take(p, fs::path(p).filename().string());
        }
    }
    return out;
}

std::vector<std::string> expand(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    for (auto& found : expandWithLayout(paths, Walk::capped).files) out.push_back(std::move(found.path));
    return out;
}

}  // namespace velmora::FolderExpansion
