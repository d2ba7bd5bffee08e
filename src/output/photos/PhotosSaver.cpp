/*
 * Adds a copy of a picture file to the Velmora folder of the picture library. save() first asks
 * refusal() whether the folder can be used, then copies the source into a hidden temporary file,
 * flushes it and moves it to a free name. Small guard objects close the descriptors and remove the
 * temporary file on every early exit. Errors leave as a Failure: denied when the folder refuses,
 * failed for other system errors.
 */
#include "output/photos/PhotosSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "output/photos/FilePlacement.h"
#include "output/photos/PictureLibrary.h"
#include "output/TemporaryFiles.h"

namespace velmora::PhotosSaver {

Failure::Failure(Kind kind, std::string payload, std::string message)
    : kind_(kind), payload_(std::move(payload)), message_(std::move(message)) {}

Failure Failure::failed(std::string description) {
    // The message is put together first, because the description is moved from in the return
    // statement.
    std::string message = "The picture could not be added to " + PictureLibrary::shownName() + ": " + description;
    return {Kind::failed, std::move(description), std::move(message)};
}

Failure Failure::denied(std::string folder, std::string reason) {
    std::string message = "Velmora cannot write to \u201C" + folder + "\u201D: " + reason + ".";
    return {Kind::denied, std::move(reason), std::move(message)};
}

namespace {

std::string systemText(int error) { return std::system_category().message(error); }

// "Permission denied" → "permission denied", for the middle of a sentence.
std::string lowerFirst(std::string text) {
    // A text that opens with two capitals, such as an acronym, is left alone.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z')))
        text[0] = char(text[0] - 'A' + 'a');
    return text;
}

Failure deniedFor(const std::filesystem::path& folder, int error) {
    return Failure::denied(PictureLibrary::shownPath(folder), lowerFirst(systemText(error)));
}

// Closes a descriptor once; remembers whether closing reported an error.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    int get() const { return fd_; }
    // 0, or the errno of a failed close.
    int close() {
        if (fd_ < 0) return 0;
        int result = ::close(fd_);
        // Cleared even when close fails: on Linux the descriptor is released anyway, and a second
        // close could hit a file that another thread has just opened under the same number.
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Removes a temporary file unless it was placed.
class TempGuard {
public:
    explicit TempGuard(std::filesystem::path path) : path_(std::move(path)) {}
    TempGuard(const TempGuard&) = delete;
    TempGuard& operator=(const TempGuard&) = delete;
    ~TempGuard() {
        if (path_.empty()) return;
        ::unlink(path_.c_str());
        TemporaryFiles::forget(path_);
    }
    void release() {
        // forget() needs the path, so it is cleared afterwards; an empty path is what tells the
        // destructor to do nothing.
        TemporaryFiles::forget(path_);
        path_.clear();
    }

private:
    std::filesystem::path path_;
};

[[noreturn]] void fail(int error) { throw Failure::failed(systemText(error)); }

// Opens the caller's file for reading; it must be a regular file. Opening
// does not block on special files (a FIFO would otherwise wait for a writer).
int openSource(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) fail(errno);
    struct stat info {};
    // Examines the open descriptor, not the path, so the file checked is the file that will be
    // read.
    if (::fstat(fd, &info) != 0) {
        // Saved first, since close may overwrite errno.
        int error = errno;
        ::close(fd);
        fail(error);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        fail(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    }
    return fd;
}

void copyAll(int from, int to) {
    std::vector<char> buffer(1 << 20);
    for (;;) {
        ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (got == 0) return;
        const char* p = buffer.data();
        // write may take less than it was offered: if 600 of 1000 bytes go out, the loop carries
        // on with the remaining 400. An interrupted call is simply repeated.
        while (got > 0) {
            ssize_t put = ::write(to, p, std::size_t(got));
            if (put < 0) {
                if (errno == EINTR) continue;
                fail(errno);
            }
            p += put;
            got -= put;
        }
    }
}

bool isPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

}  // namespace

std::optional<Failure> refusal() {
    auto folder = PictureLibrary::velmoraFolder();
    if (folder.empty()) return Failure::denied("~/Pictures/Velmora", "no home folder is known");
    std::error_code made;
    // A failure here is not final; the stat below decides. If the folder is missing after all, the
    // creation error is reported, as it says more than "no such file".
    std::filesystem::create_directories(folder, made);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) return deniedFor(folder, made ? made.value() : errno);
    if (!S_ISDIR(info.st_mode)) return deniedFor(folder, ENOTDIR);
    // Adding an entry to a folder takes both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return deniedFor(folder, errno);
    return std::nullopt;
}

bool authorize() { return !refusal(); }

std::filesystem::path save(const std::filesystem::path& fileURL, std::optional<TimePoint> /*date*/,
                           std::optional<Location> /*location*/) {
    if (auto refused = refusal()) throw *refused;
    auto folder = PictureLibrary::velmoraFolder();
    TemporaryFiles::removeStale(folder);

    // Opened before the temporary file is created, so an unreadable source leaves nothing to clean
    // up.
    Descriptor source(openSource(fileURL));

    FilePlacement::TempFile temp;
    try {
        temp = FilePlacement::createHidden(folder, ".tmp");
    } catch (const std::system_error& e) {
        // The folder can still refuse after refusal() has passed it, for example when its
        // permissions change in between; that counts as denied, not as a general failure.
        if (isPermissionError(e.code().value())) throw deniedFor(folder, e.code().value());
        fail(e.code().value());
    }
    // Declared before `copy`, so on an error the descriptor is closed first and the file unlinked
    // after.
    TempGuard guard(temp.path);
    Descriptor copy(temp.fd);

    copyAll(source.get(), copy.get());
    // Flushed before the move, so the visible name does not appear ahead of contents that are
    // still unwritten.
    if (::fsync(copy.get()) != 0) fail(errno);

    try {
        // Still open, and so locked, until it is in place: a start-up
        // clean-up elsewhere must not take it for a crashed run's file.
        auto placed = FilePlacement::placeUnderFreeName(temp.path, folder, fileURL.filename().string());
        // Reached once the file has its final name. If placing throws, the guard is still armed
        // and removes the temporary file.
        guard.release();
        copy.close();  // flushed already
        return placed;
    } catch (const std::system_error& e) {
        // Running out of free names arrives here too, as EEXIST.
        fail(e.code().value());
    }
}

}  // namespace velmora::PhotosSaver
