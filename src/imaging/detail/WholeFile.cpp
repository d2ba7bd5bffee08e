#include "imaging/detail/WholeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace velmora::detail::WholeFile {

bool isInputFile(const std::string& path, std::uint64_t maxBytes) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= maxBytes;
}

std::optional<std::string> read(const std::string& path, std::uint64_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    // Sized from the file (one byte more, so that the end shows as a read
    // of nothing), grown if the file grows while it is read, up to the limit.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || std::uint64_t(info.st_size) > maxBytes) {
        ::close(fd);
        return std::nullopt;
    }
    std::string bytes(std::size_t(info.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maxBytes) {
                ::close(fd);
                return std::nullopt;
            }
            bytes.resize(std::size_t(std::min<std::uint64_t>(std::uint64_t(bytes.size()) * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        filled += std::size_t(n);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    auto p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

bool replaceContents(const std::string& path, const void* data, std::size_t size) {
    // Written over the old bytes, then cut to length, rather than truncated
    // first: ext4 starts writing a file back on close when it was truncated
    // to nothing and rewritten (a tenth of a second for a 12 MB copy).
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = writeAll(fd, data, size) && ::ftruncate(fd, off_t(size)) == 0;
    return ::close(fd) == 0 && written;
}

}  // namespace velmora::detail::WholeFile
