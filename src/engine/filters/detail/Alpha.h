// Straight-alpha helpers for the filters that weigh colour by alpha.
#pragma once

#include <cstddef>

namespace velmora::Filters::detail {

// RGBA pixels with the colour multiplied by alpha (alpha unchanged).
inline void premultiplyRow(const float* rgba, float* out, std::size_t pixels) {
    for (std::size_t x = 0; x < pixels; ++x) {
        const float a = rgba[4 * x + 3];
        out[4 * x] = rgba[4 * x] * a;
        out[4 * x + 1] = rgba[4 * x + 1] * a;
        out[4 * x + 2] = rgba[4 * x + 2] * a;
        out[4 * x + 3] = a;
    }
}

}  // namespace velmora::Filters::detail
