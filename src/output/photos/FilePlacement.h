// Placing a finished file into a folder without ever overwriting anything:
// hidden temporary files beside the target, and moves that refuse to replace
// an existing name. The one routine behind delivery into a folder and the
// picture library.
//
// Conventions:
// - Errors: file-system failures throw std::system_error carrying the errno
//   value; its code().message() is the system's own text (strerror). No free
//   name is EEXIST.
// - Threads: no shared state; any thread. Races with other processes are
//   safe: a name that appears meanwhile is never replaced.
// - Ownership: the caller owns the descriptor of a TempFile and removes the
//   temporary file itself if it does not place it (TemporaryFiles::forget
//   then too).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velmora {

// How the finished file is moved to its name without replacing anything.
// Each method falls back to the next where the file system lacks it.
enum class MoveMethod {
    renameNoReplace,    // renameat2 with RENAME_NOREPLACE
    linkThenUnlink,     // a hard link to the name (fails if taken), then the old name removed
    reserveThenRename,  // the name created exclusively, then replaced by a rename (no hard links)
};

namespace FilePlacement {

// A freshly created, empty, hidden file ".vlm-<UUID><suffix>" in a folder,
// open for reading and writing, locked and recorded in TemporaryFiles.
struct TempFile {
    int fd = -1;
    std::filesystem::path path;
};

// A fresh hidden file name ".vlm-<UUID><suffix>" (not created), for
// writers that create their file exclusively themselves.
std::string hiddenName(std::string_view suffix);

// Creates a TempFile in `folder` (exclusive create, mode 0666 less the umask).
TempFile createHidden(const std::filesystem::path& folder, std::string_view suffix);

// The n-th candidate for a wanted file name: the name itself for n = 1, else
// the stem, a space, n and the extension ("a b.jpg" → "a b 2.jpg",
// "archive.tar.gz" → "archive.tar 2.gz", "notes" → "notes 2"). The stem is
// shortened on a UTF-8 character boundary so that the name has at most
// maxBytes bytes.
std::string candidateName(const std::string& wanted, std::int64_t n, std::size_t maxBytes = 255);

// Renames `from` to `to` (same file system) unless `to` exists. Returns
// false, with `from` untouched, when `to` exists. Runs under a
// TemporaryFiles::MoveGuard: a termination signal takes effect before or
// after it.
bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                   MoveMethod method = MoveMethod::renameNoReplace);

struct PlaceOptions {
    // Moves tried before giving up (each lost to another saver taking the
    // name between the look and the move).
    int maxAttempts = 50;
    // Numbered names looked at in one search: that many taken names in one
    // folder means something else is going on.
    std::int64_t maxNames = 10000;
    // The first method tried (tests choose the fall-backs directly).
    MoveMethod moveMethod = MoveMethod::renameNoReplace;
    // A name never to take even when free (the source of the picture).
    std::function<bool(const std::filesystem::path&)> avoid;
    // Called with each target path just before the move into it.
    std::function<void(const std::string& target)> beforeMove;
};

// Moves `from` into `folder` under the first free name of nameFor(1),
// nameFor(2), … (each given the folder's longest name, pathconf
// _PC_NAME_MAX) and returns the path it now has; then syncs the folder, so
// that the new name survives a power cut. A name is free when nothing is
// there, a dangling symbolic link included; any other error looking at it
// fails the move. `from` must be on the same file system.
std::filesystem::path placeUnderFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                         const std::function<std::string(std::int64_t n, std::size_t maxBytes)>& nameFor,
                                         const PlaceOptions& options = {});

// The same with candidateName(wanted, n).
std::filesystem::path placeUnderFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                         const std::string& wanted, const PlaceOptions& options = {});

// Flushes a folder's entries (new and renamed names) to the disk; false when
// the folder could not be opened or synced.
bool syncFolder(const std::filesystem::path& folder);

}  // namespace FilePlacement
}  // namespace velmora
