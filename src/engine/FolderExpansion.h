// Turns the files and folders a user names into the list of files to open.
// Pure file-system reads on the calling thread; never throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::FolderExpansion {

inline constexpr std::size_t folderLimit = 1000;

// Each folder is replaced, at its place, by the pictures inside it (any depth,
// hidden files and folders skipped, symbolic links (to folders or files) not followed,
// names in a stable order); a folder's walk stops once the output holds
// folderLimit entries. Anything else is kept unchanged: whether it is a
// picture is decided when it is opened.
std::vector<std::string> expand(const std::vector<std::string>& paths);

// How folders are walked when the caller keeps the folders' layout.
enum class Walk {
    // As expand(): the walk of a named folder stops once the output holds
    // folderLimit entries.
    capped,
    // Every sub-folder is walked; each folder gives at most folderLimit of its
    // own pictures, so a large archive is taken whole.
    everyFolder,
};

struct Found {
    std::string path;
    // The path below the folder that was named, with '/' between names
    // ("2019/a.jpg"); a file named directly has its own name.
    std::string relative;
};

struct Listing {
    std::vector<Found> files;
    // Folders that held more pictures of their own than were taken.
    std::vector<std::string> crowdedFolders;
};

// The same walk as expand() (same order, same skipped entries), keeping where
// each picture lies below the folder that was named.
Listing expandWithLayout(const std::vector<std::string>& paths, Walk walk);

}  // namespace velmora::FolderExpansion
