// A bounded cursor over the bytes of an ncnn .bin file, reading the weight
// blocks in the order the layers ask for them. Never reads past the end;
// every short or malformed block throws NcnnFormatError with the byte offset.
// Internal to the reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velmora::ncnn {

class WeightReader {
public:
    WeightReader(std::span<const std::uint8_t> bytes, std::string file) : bytes_(bytes), file_(std::move(file)) {}

    // A block led by a 4-byte tag: 0 means `count` fp32 values follow; the
    // fp16 tag means `count` half values follow, padded to 4 bytes. Sets
    // `wasHalf` accordingly.
    std::vector<float> taggedBlock(std::size_t count, const std::string& what, bool& wasHalf);
    // `count` fp32 values with no tag (biases, PReLU slopes).
    std::vector<float> rawFloats(std::size_t count, const std::string& what);

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return bytes_.size() - offset_; }

private:
    std::span<const std::uint8_t> take(std::size_t size, const std::string& what);
    [[noreturn]] void fail(const std::string& what, const std::string& problem) const;

    std::span<const std::uint8_t> bytes_;
    std::string file_;
    std::size_t offset_ = 0;
};

}  // namespace velmora::ncnn
