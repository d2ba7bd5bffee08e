// The hidden temporary files (".vlm-…") this process is writing, kept in one
// list so that a termination signal can remove them all before the process
// ends, and the ones a crashed run left behind can be told from ones another
// running process is still writing.
//
// Each temporary file is created exclusively and stays locked (flock) while
// its descriptor is open; a file that is not locked belongs to nobody alive.
//
// Conventions: process-wide state behind one mutex; every function may be
// called from any thread (removeAll from the thread that handles signals,
// never from a signal handler, and never while that thread holds a
// MoveGuard). Errors are errno values, never exceptions.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora::TemporaryFiles {

// Creates `path` exclusively (no symbolic link followed, mode 0666 less the
// umask), open for reading and writing and locked, and records it. The
// descriptor, or -1 with errno set (ECANCELED once removeAll has run).
int create(const std::filesystem::path& path);

// The file was moved into place or removed: it is no longer recorded.
void forget(const std::filesystem::path& path);

// Removes every recorded file and refuses new ones from then on: for a
// process about to end. Waits for a create under way, so that no file
// appears after it, and for every MoveGuard held, so that a move is never
// left half-done.
void removeAll();

// Held around the step that gives a finished file its visible name (a
// rename, a link and an unlink, or a reservation and a rename): the
// termination signals (SIGINT, SIGTERM, SIGHUP) are blocked in the calling
// thread, and removeAll, which a second signal runs just before the process
// ends, waits until the step is over. The process thus ends before the step
// or after it, never half-way through. Several threads may hold one at once.
class MoveGuard {
public:
    MoveGuard();
    ~MoveGuard();
    MoveGuard(const MoveGuard&) = delete;
    MoveGuard& operator=(const MoveGuard&) = delete;

private:
    sigset_t previousMask_{};
};

// A fresh temporary name: ".vlm-", a UUID and "." + extension ("jpg",
// "heic", "png" or "tmp").
std::string temporaryName(std::string_view extension);

// Whether `name` has exactly the form temporaryName() gives: nothing else
// that begins with ".vlm-" is ever taken for one (a user's own file, or the
// copy of a source named so).
bool isTemporaryName(std::string_view name);

// Removes the entries of `folder` with a temporary name that are regular
// files, older than maxAge and not locked by any process: what a crashed run
// left. Runs once per folder and process; later calls for the same folder do
// nothing.
void removeStale(const std::filesystem::path& folder, std::chrono::seconds maxAge = std::chrono::hours(24));

}  // namespace velmora::TemporaryFiles
