// Turns the files and folders a user names into the list of files to open.
// Pure file-system reads on the calling thread; never throws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::FolderExpansion {

inline constexpr std::size_t folderLimit = 1000;

// Each folder is replaced, at its place, by the pictures inside it (any depth,
// hidden files and folders skipped, symbolic links to folders not followed,
// names in a stable order); a folder's walk stops once the output holds
// folderLimit entries. Anything else is kept unchanged: whether it is a
// picture is decided when it is opened.
std::vector<std::string> expand(const std::vector<std::string>& paths);

}  // namespace velmora::FolderExpansion
