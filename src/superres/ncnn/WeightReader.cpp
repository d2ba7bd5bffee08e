/*
 * Turns the bytes of a weight file into vectors of floats, moving one offset forward through them
 * block by block. Both block readers get their bytes through take(), which checks the length
 * before it advances, and a tagged fp32 block is handed on to rawFloats(). Blocks carry no name or
 * count, so callers must ask for them in file order with the right counts.
 */
#include "superres/ncnn/WeightReader.h"

#include "superres/ncnn/Half.h"
#include "superres/ncnn/NcnnFormatError.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>

namespace velmora::ncnn {
namespace {

constexpr std::uint32_t kTagFloat32 = 0;
constexpr std::uint32_t kTagFloat16 = 0x01306B47;

// Little-endian loads from bytes already bounds-checked by the caller.
std::uint32_t loadU32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

std::uint16_t loadU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

void WeightReader::fail(const std::string& what, const std::string& problem) const {
    throw NcnnFormatError(file_ + " at byte " + std::to_string(offset_) + " (" + what + "): " + problem);
}

std::span<const std::uint8_t> WeightReader::take(std::size_t size, const std::string& what) {
    // Compared with what is left rather than as offset_ + size, which could wrap around for a huge
    // size.
    if (size > remaining()) {
        fail(what, "the file ends early (" + std::to_string(size) + " bytes needed, " +
                       std::to_string(remaining()) + " left)");
    }
    const std::span<const std::uint8_t> block = bytes_.subspan(offset_, size);
    offset_ += size;
    return block;
}

std::vector<float> WeightReader::taggedBlock(std::size_t count, const std::string& what, bool& wasHalf) {
    const std::size_t tagOffset = offset_;
    const std::uint32_t tag = loadU32(take(4, what).data());
    // Keeps count * 2 + 3 and count * 4 from wrapping to a small size that take() would accept.
    if (count > std::numeric_limits<std::size_t>::max() / 8) fail(what, "the block is too large");
    std::vector<float> values;
    if (tag == kTagFloat16) {
        // Three halves fill 6 bytes, and (6 + 3) / 4 * 4 = 8 are consumed; four halves take
        // exactly 8.
        const std::size_t size = (count * 2 + 3) / 4 * 4;  // padded to 4 bytes
        const std::span<const std::uint8_t> block = take(size, what);
        values.resize(count);
        for (std::size_t i = 0; i < count; ++i) values[i] = halfToFloat(loadU16(block.data() + 2 * i));
        wasHalf = true;
    } else if (tag == kTagFloat32) {
        values = rawFloats(count, what);
        wasHalf = false;
        return values;
    } else {
        // Rewound so that the message gives the position of the tag, not of the byte after it.
        offset_ = tagOffset;
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(tag));
        fail(what, std::string("unsupported weight encoding ") + hex + " (only fp32 and fp16 are read)");
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i])) fail(what, "weight " + std::to_string(i) + " is not a finite number");
    }
    return values;
}

std::vector<float> WeightReader::rawFloats(std::size_t count, const std::string& what) {
    if (count > std::numeric_limits<std::size_t>::max() / 8) fail(what, "the block is too large");
    const std::size_t start = offset_;
    const std::span<const std::uint8_t> block = take(count * 4, what);
    std::vector<float> values(count);
    for (std::size_t i = 0; i < count; ++i) {
        values[i] = std::bit_cast<float>(loadU32(block.data() + 4 * i));
        if (!std::isfinite(values[i])) {
            // fail() reports offset_, so it is moved back to the bad value: index 3 of a block
            // starting at byte 100 gives 112.
            offset_ = start + 4 * i;
            fail(what, "value " + std::to_string(i) + " is not a finite number");
        }
    }
    return values;
}

}  // namespace velmora::ncnn
