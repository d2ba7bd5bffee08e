#include "imaging/detail/PngChunks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::detail::PngChunks {

namespace {

constexpr std::uint64_t kSignatureSize = 8;
constexpr std::uint64_t kChunkOverhead = 12;  // length, type, CRC
constexpr std::uint32_t kLargestChunk = 0x7fffffffu;

std::uint32_t bigEndian(const unsigned char* bytes) {
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8 |
           std::uint32_t(bytes[3]);
}

bool isLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Chunk headers, read through a block so that a file of many small chunks
// costs one read per block, not one per chunk.
class HeaderReader {
public:
    explicit HeaderReader(int fd) : fd_(fd), block_(64 * 1024) {}

    // The 8 bytes at offset; nullptr when they cannot be read.
    const unsigned char* at(std::uint64_t offset) {
        if (offset < start_ || offset + 8 > start_ + size_) {
            start_ = offset;
            size_ = 0;
            while (size_ < 8) {
                const ssize_t n = ::pread(fd_, block_.data() + size_, block_.size() - size_, off_t(start_ + size_));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return nullptr;
                size_ += std::uint64_t(n);
            }
            ++reads_;
        }
        return block_.data() + (offset - start_);
    }
    std::uint64_t reads() const { return reads_; }

private:
    int fd_;
    std::vector<unsigned char> block_;
    std::uint64_t start_ = 0;
    std::uint64_t size_ = 0;
    std::uint64_t reads_ = 0;
};

}  // namespace

bool fitFile(const std::string& path, std::stop_token stop) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    struct stat info {};
    bool fits = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    const std::uint64_t fileSize = fits ? std::uint64_t(info.st_size) : 0;
    std::uint64_t offset = kSignatureSize;
    HeaderReader reader(fd);
    for (bool first = true; fits && offset + 8 <= fileSize; first = false) {
        const unsigned char* header = reader.at(offset);
        if (!header || (reader.reads() % 16 == 0 && stop.stop_requested())) {
            fits = false;
            break;
        }
        const std::uint32_t length = bigEndian(header);
        const unsigned char* type = header + 4;
        if (!isLetter(type[0]) || !isLetter(type[1]) || !isLetter(type[2]) || !isLetter(type[3]) ||
            (first && (std::memcmp(type, "IHDR", 4) != 0 || length != 13))) {
            fits = false;
            break;
        }
        // Picture data is streamed, not buffered whole: a file cut short
        // inside it is a truncated file, which the loader reports.
        const bool pictureData = std::memcmp(type, "IDAT", 4) == 0;
        if (length > kLargestChunk || (!pictureData && offset + kChunkOverhead + length > fileSize)) {
            fits = false;
            break;
        }
        if (std::memcmp(type, "IEND", 4) == 0) break;
        offset += kChunkOverhead + length;
    }
    if (offset == kSignatureSize && fileSize < kSignatureSize + 8) fits = false;  // no header at all
    ::close(fd);
    return fits && !stop.stop_requested();
}

}  // namespace velmora::detail::PngChunks
