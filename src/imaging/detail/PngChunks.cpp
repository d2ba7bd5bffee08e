#include "imaging/detail/PngChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmora::detail::PngChunks {

namespace {

constexpr std::uint64_t kSignatureSize = 8;
constexpr std::uint64_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::uint32_t kLargestChunk = 0x7fffffffu;

std::uint32_t bigEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

bool readFully(int fd, unsigned char* out, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, out, size, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        size -= std::size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

bool fitFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    bool fits = ::fstat(fd, &info) == 0;
    const std::uint64_t fileSize = fits ? std::uint64_t(info.st_size) : 0;
    std::uint64_t offset = kSignatureSize;
    while (fits && offset + 8 <= fileSize) {
        unsigned char header[8];
        if (!readFully(fd, header, sizeof header, off_t(offset))) {
            fits = false;
            break;
        }
        const std::uint32_t length = bigEndian(header);
        // Picture data is streamed, not buffered whole: a file cut short
        // inside it is a truncated file, which the loader reports.
        const bool pictureData = std::memcmp(header + 4, "IDAT", 4) == 0;
        if (length > kLargestChunk || (!pictureData && offset + kChunkOverhead + length > fileSize)) {
            fits = false;
            break;
        }
        if (std::memcmp(header + 4, "IEND", 4) == 0) break;
        offset += kChunkOverhead + length;
    }
    ::close(fd);
    return fits;
}

}  // namespace velmora::detail::PngChunks
