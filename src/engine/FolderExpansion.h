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
    // A named folder gives at most folderLimit of its own pictures; its
    // sub-folders are not walked.
    ownPictures,
};

struct Found {
    std::string path;
    // The path below the folder that was named, with '/' between names
    // ("2019/a.jpg"); a file named directly has its own name.
    std::string relative;
};

// A folder that held more pictures of its own than were taken.
struct Crowded {
    std::string folder;
    std::size_t left = 0;  // its pictures that were not taken
    friend bool operator==(const Crowded&, const Crowded&) = default;
};

struct Listing {
    std::vector<Found> files;
    // Only the walks that take whole folders (everyFolder, ownPictures)
    // count what they leave.
    std::vector<Crowded> crowdedFolders;
};

// The same walk as expand() (same order, same skipped entries), keeping where
// each picture lies below the folder that was named. A file reached twice
// (named twice, named and inside a named folder, in overlapping folders) is
// listed once, where it is first reached. The folders in `skipped` and
// everything below them are never walked (the folder copies are saved in).
Listing expandWithLayout(const std::vector<std::string>& paths, Walk walk,
                         const std::vector<std::string>& skipped = {});

}  // namespace velmora::FolderExpansion
