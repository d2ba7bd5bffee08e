// A frame as the super-resolution network sees it: red, green, blue as
// floats (nominally 0 to 1), interleaved, rows top to bottom without gaps.
// A plain value that owns its samples.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

struct RgbImage {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::vector<float> samples;  // width * height * 3

    RgbImage() = default;
    RgbImage(std::int64_t w, std::int64_t h, float value = 0.0f)
        : width(w), height(h), samples(static_cast<std::size_t>(w * h * 3), value) {}

    float* pixel(std::int64_t x, std::int64_t y) {
        return samples.data() + static_cast<std::size_t>((y * width + x) * 3);
    }
    const float* pixel(std::int64_t x, std::int64_t y) const {
        return samples.data() + static_cast<std::size_t>((y * width + x) * 3);
    }
};

}  // namespace velmora
