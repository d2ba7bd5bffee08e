// Placing a finished file into a folder without ever overwriting anything:
// hidden temporary files beside the target, and moves that refuse to replace
// an existing name.
//
// Conventions:
// - Errors: file-system failures throw std::system_error carrying the errno
//   value; its code().message() is the system's own text (strerror).
// - Threads: no shared state; any thread. Races with other processes are
//   safe: a name that appears meanwhile is never replaced.
// - Ownership: the caller owns the descriptor of a TempFile and removes the
//   temporary file itself if it does not place it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::FilePlacement {

// A freshly created, empty, hidden file ".vlm-<random><suffix>" in a folder,
// open for writing.
struct TempFile {
    int fd = -1;
    std::filesystem::path path;
};

// A fresh hidden file name ".vlm-<random><suffix>" (not created), for
// writers that create their file exclusively themselves.
std::string hiddenName(std::string_view suffix);

// Creates a TempFile in `folder` (exclusive create, mode 0666 less the umask).
TempFile createHidden(const std::filesystem::path& folder, std::string_view suffix);

// The n-th candidate for a wanted file name: the name itself for n = 1, else
// the stem, a space, n and the extension ("a b.jpg" → "a b 2.jpg",
// "archive.tar.gz" → "archive.tar 2.gz", "notes" → "notes 2").
std::string candidateName(const std::string& wanted, int n);

// Renames `from` to `to` (same file system) unless `to` exists. Returns
// false, with `from` untouched, when `to` exists.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `from` into `folder` under the first free candidate of `wanted` and
// returns the path it now has. `from` must be on the same file system.
std::filesystem::path placeUnderFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                         const std::string& wanted);

}  // namespace velmora::FilePlacement
