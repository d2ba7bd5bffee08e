#include "output/photos/FilePlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/OutputName.h"
#include "output/TemporaryFiles.h"

namespace velmora::FilePlacement {

namespace {

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

// Anything at the path, a dangling symbolic link included, takes the name.
// Any error but "no such file" (a name too long, a folder that cannot be
// searched) fails: looking further would not help.
bool nameTaken(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) == 0) return true;
    if (errno == ENOENT) return false;
    throwErrno(errno);
}

std::size_t nameLimit(const std::filesystem::path& folder) {
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    return limit > 0 ? std::size_t(limit) : 255;
}

}  // namespace

std::string hiddenName(std::string_view suffix) {
    // The form start-up clean-up recognises: an extension without its dot.
    return TemporaryFiles::temporaryName(suffix.starts_with('.') ? suffix.substr(1) : suffix);
}

TempFile createHidden(const std::filesystem::path& folder, std::string_view suffix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = folder / hiddenName(suffix);
        int fd = TemporaryFiles::create(path);
        if (fd >= 0) return {fd, std::move(path)};
        if (errno != EEXIST) throwErrno(errno);
    }
    throwErrno(EEXIST);
}

std::string candidateName(const std::string& wanted, std::int64_t n, std::size_t maxBytes) {
    std::filesystem::path name(wanted);
    std::string stem = name.stem().string();
    std::string suffix = n <= 1 ? std::string() : " " + std::to_string(n);
    suffix += name.extension().string();  // with its dot, or empty
    if (stem.size() + suffix.size() > maxBytes && maxBytes > suffix.size())
        stem = Exporter::utf8Prefix(stem, maxBytes - suffix.size());
    return stem + suffix;
}

bool moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to, MoveMethod method) {
    // A termination signal never ends the process between a link and its
    // unlink, or leaves an empty reservation under the visible name.
    TemporaryFiles::MoveGuard guard;
    if (method == MoveMethod::renameNoReplace) {
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (errno == EEXIST) return false;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throwErrno(errno);
    }
    // File systems without an atomic no-replace rename: a hard link fails
    // when the name exists, which gives the same guarantee.
    if (method != MoveMethod::reserveThenRename) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        if (errno == EEXIST) return false;
        if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) throwErrno(errno);
    }
    // Without hard links: the name reserved by an exclusive create, then
    // replaced by a rename that can only hit that reservation.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        throwErrno(errno);
    }
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    const int error = errno;
    ::unlink(to.c_str());
    throwErrno(error);
}

std::filesystem::path placeUnderFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                         const std::function<std::string(std::int64_t, std::size_t)>& nameFor,
                                         const PlaceOptions& options) {
    const std::size_t maxBytes = nameLimit(folder);
    for (int attempt = 0; attempt < options.maxAttempts; ++attempt) {
        std::filesystem::path target;
        for (std::int64_t n = 1;; ++n) {
            if (n > options.maxNames) throwErrno(EEXIST);
            target = folder / nameFor(n, maxBytes);
            if (!(options.avoid && options.avoid(target)) && !nameTaken(target)) break;
        }
        if (options.beforeMove) options.beforeMove(target.string());
        if (moveNoReplace(from, target, options.moveMethod)) {
            // The file is in place either way; a folder that cannot be
            // synced (some file systems refuse) only loses the guarantee.
            syncFolder(folder);
            return target;
        }
        // Taken since we looked: look again.
    }
    throwErrno(EEXIST);
}

std::filesystem::path placeUnderFreeName(const std::filesystem::path& from, const std::filesystem::path& folder,
                                         const std::string& wanted, const PlaceOptions& options) {
    return placeUnderFreeName(
        from, folder, [&](std::int64_t n, std::size_t maxBytes) { return candidateName(wanted, n, maxBytes); },
        options);
}

bool syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace velmora::FilePlacement
