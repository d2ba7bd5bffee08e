/*
 * Tracks this process's temporary files so that they can be removed at termination, and clears out
 * old ones that no process has locked. create() and forget() add and drop entries in one shared
 * registry, while removeAll() closes it for good and unlinks what is left. A MoveGuard holds off
 * both the termination signals and removeAll() during a move. removeStale() works from the
 * folder's contents instead, relying on the strict name test, the file's age and its lock.
 */
#include "output/TemporaryFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <ctime>
#include <mutex>
#include <set>
#include <shared_mutex>

#include "output/Uuid.h"

namespace velmora::TemporaryFiles {

namespace {

struct Registry {
    // Held shared by each MoveGuard, exclusively by removeAll.
    std::shared_mutex moving;
    // Guards the three members below. Code that needs both locks takes `moving` first, as
    // removeAll does.
    std::mutex mutex;
    std::set<std::string> files;
    std::set<std::string> cleanedFolders;
    bool closed = false;
};

Registry& registry() {
    static auto* instance = new Registry;  // never destroyed: used until _exit
    return *instance;
}

}  // namespace

int create(const std::filesystem::path& path) {
    auto& r = registry();
    // Held across the open and the insert, so removeAll either finds the new file in the list or
    // has already closed the registry; no file can slip between the two.
    std::lock_guard lock(r.mutex);
    if (r.closed) {
        errno = ECANCELED;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return -1;
    // A fresh file nobody else can have locked yet.
    ::flock(fd, LOCK_EX | LOCK_NB);
    r.files.insert(path.string());
    return fd;
}

void forget(const std::filesystem::path& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // The entry is matched by its text, so the path must be spelled just as it was for create().
    // An unknown path is ignored.
    r.files.erase(path.string());
}

void removeAll() {
    auto& r = registry();
    std::unique_lock moves(r.moving);
    std::lock_guard lock(r.mutex);
    r.closed = true;
    for (const auto& file : r.files) ::unlink(file.c_str());
    r.files.clear();
}

MoveGuard::MoveGuard() {
    sigset_t termination;
    sigemptyset(&termination);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&termination, sig);
    // Signals are blocked before the lock is taken, so a termination signal cannot interrupt this
    // thread while it holds it. The mask and the shared lock belong to the thread, so the guard
    // must be destroyed on the one that made it.
    pthread_sigmask(SIG_BLOCK, &termination, &previousMask_);
    registry().moving.lock_shared();
}

MoveGuard::~MoveGuard() {
    registry().moving.unlock_shared();
    // A signal that came meanwhile is delivered here, after the move.
    pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

namespace {

constexpr std::string_view temporaryPrefix = ".vlm-";
constexpr std::string_view temporaryExtensions[] = {"jpg", "heic", "png", "tmp"};

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

}  // namespace

std::string temporaryName(std::string_view extension) {
    return std::string(temporaryPrefix) + makeUuidString() + "." + std::string(extension);
}

bool isTemporaryName(std::string_view name) {
    if (!name.starts_with(temporaryPrefix)) return false;
    name.remove_prefix(temporaryPrefix.size());
    // 37 is the 36 UUID characters plus the dot. The length test comes first so that name[36] is
    // in range; an empty extension gets past it but matches no entry in the list.
    if (name.size() < 37 || !isUuid(name.substr(0, 36)) || name[36] != '.') return false;
    const std::string_view extension = name.substr(37);
    return std::find(std::begin(temporaryExtensions), std::end(temporaryExtensions), extension) !=
           std::end(temporaryExtensions);
}

void removeStale(const std::filesystem::path& folder, std::chrono::seconds maxAge) {
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Recorded before the scan, so a folder that cannot be opened is not tried again.
        // Normalising makes "/a/./b" and "/a/b" one entry, but symbolic links are not resolved.
        // The block ends here so that the scan does not hold up create().
        if (!r.cleanedFolders.insert(folder.lexically_normal().string()).second) return;
    }
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    // On success the stream owns dirFd and closedir closes it; just the failure path closes it by
    // hand.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return;
    }
    const std::time_t cutoff = std::time(nullptr) - std::time_t(maxAge.count());
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        struct stat info {};
        if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode) ||
            info.st_mtime > cutoff)
            continue;
        // The entry may have changed since it was examined: a link is refused, and a FIFO does not
        // block the open.
        const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        // Unlocked: its writer is gone. Removed while the lock is held, so
        // that no one can take it up meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dirFd, name.c_str(), 0);
        ::close(fd);
    }
    ::closedir(dir);
}

}  // namespace velmora::TemporaryFiles
