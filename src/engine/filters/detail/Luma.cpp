/*
 * Computes luma rows and adds a per-pixel value back to the colour bands. The three-band functions
 * work in blocks of eight pixels and finish the rest one by one, with the same arithmetic in both
 * loops.
 */
#include "engine/filters/detail/Luma.h"

#include "engine/filters/detail/Simd.h"

namespace velmora::Filters::detail {

VELMORA_SIMD_CLONES
void lumaRow3(const float* rgb, float* luma, std::size_t pixels) {
    std::size_t x = 0;
    for (; x + kLanes <= pixels; x += kLanes) {
        const Vec a = VELMORA_VLOAD(rgb + 3 * x);
        const Vec b = VELMORA_VLOAD(rgb + 3 * x + kLanes);
        const Vec c = VELMORA_VLOAD(rgb + 3 * x + 2 * kLanes);
        VELMORA_DEINTERLEAVE3(a, b, c, r, g, bl);
        VELMORA_VSTORE(luma + x, kLumaRed * r + kLumaGreen * g + kLumaBlue * bl);
    }
    for (; x < pixels; ++x)
        luma[x] = kLumaRed * rgb[3 * x] + kLumaGreen * rgb[3 * x + 1] + kLumaBlue * rgb[3 * x + 2];
}

void lumaAlphaRow(const float* rgba, float* out, std::size_t pixels) {
    for (std::size_t x = 0; x < pixels; ++x) {
        const float* p = rgba + 4 * x;
        const float a = p[3];
        // Weighting by alpha makes transparent pixels count for nothing in a later sum: white at
        // alpha 0.25 gives (0.25, 0.25).
        out[2 * x] = (kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2]) * a;
        out[2 * x + 1] = a;
    }
}

VELMORA_SIMD_CLONES
void addToEachBand3(float* out, const float* rgb, const float* add, std::size_t pixels) {
    // In-place use works because a block of rgb is loaded before the same block of out is stored.
    // add must not overlap out, which advances three times as fast.
    std::size_t x = 0;
    for (; x + kLanes <= pixels; x += kLanes) {
        const Vec d = VELMORA_VLOAD(add + x);
        // The three shuffles repeat each of the eight values three times, across 24 floats. Pixel
        // 2 straddles the first two vectors: its red and green end the first, its blue starts the
        // second.
        VELMORA_VSTORE(out + 3 * x, VELMORA_VLOAD(rgb + 3 * x) + __builtin_shufflevector(d, d, 0, 0, 0, 1, 1, 1, 2, 2));
        VELMORA_VSTORE(out + 3 * x + kLanes,
                       VELMORA_VLOAD(rgb + 3 * x + kLanes) + __builtin_shufflevector(d, d, 2, 3, 3, 3, 4, 4, 4, 5));
        VELMORA_VSTORE(out + 3 * x + 2 * kLanes,
                       VELMORA_VLOAD(rgb + 3 * x + 2 * kLanes) + __builtin_shufflevector(d, d, 5, 5, 6, 6, 6, 7, 7, 7));
    }
    for (; x < pixels; ++x)
        for (int c = 0; c < 3; ++c) out[3 * x + std::size_t(c)] = rgb[3 * x + std::size_t(c)] + add[x];
}

}  // namespace velmora::Filters::detail
