/*
 * Wraps the POSIX calls that put files and folders on disk so that they last. A File is written,
 * synced and closed in turn; syncFolder() then makes the names in a folder durable, and
 * replaceFolder() swaps a finished folder into place. Failing calls mostly end in failSaving(),
 * which needs errno before another call changes it, while removeAll() drops its errors.
 */
#include "superres/store/FileOps.h"

#include "superres/store/StoreFailure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <vector>

namespace velmora::FileOps {

void failSaving(int error) {
    throw StoreFailure("the model could not be saved (" + std::string(std::strerror(error)) + ")");
}

// The source is left at -1, so the descriptor is closed by one owner.
File::File(File&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_)) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

void File::write(const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
        const ssize_t written = ::write(fd_, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            failSaving(errno);
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
}

void File::sync() {
    if (::fsync(fd_) != 0) failSaving(errno);
}

void File::close() {
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the same number again, even
    // when this close fails.
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) failSaving(errno);
}

File createNew(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) failSaving(errno);
    return File(fd, path);
}

void makeFolders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Catches a path that exists but is something other than a folder.
    if (error || !std::filesystem::is_directory(folder, error))
        throw StoreFailure("the model folder could not be created (" + folder.string() + ": " +
                           (error ? error.message() : std::string("not a folder")) + ")");
}

std::filesystem::path makeTempFolder(const std::filesystem::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "XXXXXX")).string();
    // mkdtemp writes the chosen suffix over the X's, so it needs a writable buffer that ends in
    // NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data())) failSaving(errno);
    return std::filesystem::path(buffer.data());
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) failSaving(errno);
    const int result = ::fsync(fd);
    // Kept here because close() may overwrite errno.
    const int error = errno;
    ::close(fd);
    // EINVAL means that this file system cannot flush a folder, which is no reason to fail the
    // install.
    if (result != 0 && error != EINVAL) failSaving(error);
}

bool replaceFolder(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The plain rename is tried first and refuses an existing target, so success means that there
    // was nothing to replace.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return false;
    if (errno == EEXIST) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) return true;
        // EINVAL and ENOSYS say that the flag or the call is not supported; they lead to the plain
        // renames below.
        if (errno != EINVAL && errno != ENOSYS) failSaving(errno);
    } else if (errno != EINVAL && errno != ENOSYS) {
        failSaving(errno);
    }
    // A file system without renameat2's flags.
    std::error_code error;
    // symlink_status does not follow links, so a dangling link at `to` counts as existing too.
    const bool existed = std::filesystem::exists(std::filesystem::symlink_status(to, error));
    const auto aside = std::filesystem::path(from.string() + ".old");
    if (existed && ::rename(to.c_str(), aside.c_str()) != 0) failSaving(errno);
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const int failure = errno;
        // Puts the previous folder back, as the new one could not take its place.
        if (existed) ::rename(aside.c_str(), to.c_str());
        failSaving(failure);
    }
    // Leaves the previous folder at `from`, as the exchange would: to -> from.old, from -> to,
    // from.old -> from.
    if (existed && ::rename(aside.c_str(), from.c_str()) != 0) failSaving(errno);
    return existed;
}

void removeAll(const std::filesystem::path& path) noexcept {
    std::error_code error;
    std::filesystem::remove_all(path, error);
}

}  // namespace velmora::FileOps
