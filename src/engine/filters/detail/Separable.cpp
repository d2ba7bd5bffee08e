/*
 * Applies resample tables to interleaved float rows. horizontalPass splits the requested columns
 * into edge columns, computed one by one, and the table's periodic interior, where columns with
 * equal weights are computed together in vector loops. The vertical direction needs only
 * weightedSum, since a whole output row shares one set of weights. separableSourceArea tells the
 * caller which source pixels to supply, and its left column is the origin that horizontalPass
 * expects as sourceX0.
 */
#include "engine/filters/detail/Separable.h"

#include "engine/filters/detail/Simd.h"

#include <algorithm>
#include <cstring>

namespace velmora::Filters::detail {
namespace {

// Handles 16 floats per round, then the rest one at a time: n = 35 takes two rounds and three
// single steps. The vector part starts from tap 0 instead of from zero, so taps must be at least
// 1.
VELMORA_SIMD_CLONES
void weightedSumImpl(float* dst, const float* const* sources, const float* weights, int taps, std::size_t n) {
    std::size_t i = 0;
    for (; i + 2 * kLanes <= n; i += 2 * kLanes) {
        Vec a = weights[0] * VELMORA_VLOAD(sources[0] + i);
        Vec b = weights[0] * VELMORA_VLOAD(sources[0] + i + kLanes);
        for (int k = 1; k < taps; ++k) {
            a += weights[k] * VELMORA_VLOAD(sources[k] + i);
            b += weights[k] * VELMORA_VLOAD(sources[k] + i + kLanes);
        }
        VELMORA_VSTORE(dst + i, a);
        VELMORA_VSTORE(dst + i + kLanes, b);
    }
    for (; i < n; ++i) {
        float a = 0;
        for (int k = 0; k < taps; ++k) a += weights[k] * sources[k][i];
        dst[i] = a;
    }
}

// Output columns [x0, x1): each its own weights (edges, or no period).
template <int Bands>
void eachColumn(const ResampleTable& h, int bands, int x0, int x1, int outX0, const float* source, int sourceX0,
                float* dst) {
    const int nb = Bands > 0 ? Bands : bands;
    for (int x = x0; x < x1; ++x) {
        const float* w = h.weightsAt(x);
        // source points at column sourceX0, not at column 0: with start 12, sourceX0 10 and 3
        // bands, the first tap lies 6 floats in.
        const float* s = source + std::ptrdiff_t(h.start[std::size_t(x)] - sourceX0) * nb;
        float acc[Bands > 0 ? Bands : 16] = {};
        if constexpr (Bands > 0) {
            for (int k = 0; k < h.taps; ++k)
                for (int c = 0; c < Bands; ++c) acc[c] += w[k] * s[k * Bands + c];
            std::memcpy(dst + std::ptrdiff_t(x - outX0) * Bands, acc, sizeof(float) * Bands);
        } else {
            float* d = dst + std::ptrdiff_t(x - outX0) * nb;
            for (int c = 0; c < nb; ++c) {
                float a = 0;
                for (int k = 0; k < h.taps; ++k) a += w[k] * s[k * nb + c];
                d[c] = a;
            }
        }
    }
}

void columns(const ResampleTable& h, int bands, int x0, int x1, int outX0, const float* source, int sourceX0,
             float* dst) {
    if (x0 >= x1) return;
    switch (bands) {
        case 1: eachColumn<1>(h, bands, x0, x1, outX0, source, sourceX0, dst); break;
        case 2: eachColumn<2>(h, bands, x0, x1, outX0, source, sourceX0, dst); break;
        case 3: eachColumn<3>(h, bands, x0, x1, outX0, source, sourceX0, dst); break;
        case 4: eachColumn<4>(h, bands, x0, x1, outX0, source, sourceX0, dst); break;
        default: eachColumn<0>(h, bands, x0, x1, outX0, source, sourceX0, dst); break;
    }
}

// Pixel j of `phase` (bands floats each) goes to dst + j × step.
template <int Bands>
void scatterPixels(float* dst, std::ptrdiff_t step, const float* phase, int bands, int n) {
    const int nb = Bands > 0 ? Bands : bands;
    for (int j = 0; j < n; ++j)
        for (int c = 0; c < nb; ++c) dst[std::ptrdiff_t(j) * step + c] = phase[std::ptrdiff_t(j) * nb + c];
}

void scatter(float* dst, std::ptrdiff_t step, const float* phase, int bands, int n) {
    switch (bands) {
        case 1: scatterPixels<1>(dst, step, phase, bands, n); break;
        case 2: scatterPixels<2>(dst, step, phase, bands, n); break;
        case 3: scatterPixels<3>(dst, step, phase, bands, n); break;
        case 4: scatterPixels<4>(dst, step, phase, bands, n); break;
        default: scatterPixels<0>(dst, step, phase, bands, n); break;
    }
}

}  // namespace

void weightedSum(float* dst, const float* const* sources, const float* weights, int taps, std::size_t n) {
    weightedSumImpl(dst, sources, weights, taps, n);
}

// Looking at the first and last outputs is enough because start never decreases along an axis and
// the tap count is constant. The area must be at least one pixel each way, as endSource reads the
// entry of the last output.
VipsRect separableSourceArea(const ResampleTable& h, const ResampleTable& v, const VipsRect& out) {
    const int left = h.firstSource(out.left);
    const int right = h.endSource(out.left + out.width);
    const int top = v.firstSource(out.top);
    const int bottom = v.endSource(out.top + out.height);
    return VipsRect{left, top, right - left, bottom - top};
}

void horizontalPass(const ResampleTable& h, int bands, int x0, int count, const float* source, int sourceX0,
                    float* dst, Scratch& scratch) {
    const int x1 = x0 + count;
    if (h.period <= 0) {
        columns(h, bands, x0, x1, x0, source, sourceX0, dst);
        return;
    }
    // Bounding ie below by ib keeps the three ranges in order even when the interior lies outside
    // the request. For columns 0 to 9 and interior [5, 95), columns 0 to 4 are edges and 5 to 9
    // are interior.
    const int ib = std::clamp(h.interiorBegin, x0, x1);
    const int ie = std::clamp(h.interiorEnd, ib, x1);
    columns(h, bands, x0, ib, x0, source, sourceX0, dst);
    columns(h, bands, ie, x1, x0, source, sourceX0, dst);
    if (ib >= ie) return;

    const float* taps[64];
    const float** pointers = taps;
    std::vector<const float*> many;
    if (h.taps > 64) {
        many.resize(std::size_t(h.taps));
        pointers = many.data();
    }
    const int period = h.period;
    for (int p = 0; p < period; ++p) {
        // Columns first, first + period, … share their weights and read
        // sources one pixel apart.
        const int first = ib + p;
        if (first >= ie) continue;
        // Rounded up: with ib = 5, ie = 12 and period 3, the phases get columns 5, 8, 11, then 6,
        // 9, then 7, 10.
        const int n = (ie - first + period - 1) / period;
        const float* s = source + std::ptrdiff_t(h.start[std::size_t(first)] - sourceX0) * bands;
        // Tap k reads the same row shifted by k pixels, so one weighted sum over consecutive
        // floats yields all columns of the phase.
        for (int k = 0; k < h.taps; ++k) pointers[k] = s + std::ptrdiff_t(k) * bands;
        const std::size_t floats = std::size_t(n) * std::size_t(bands);
        // With period 1 the outputs are adjacent, so the sum can go straight to dst without a
        // detour through scratch.
        if (period == 1) {
            weightedSumImpl(dst + std::ptrdiff_t(first - x0) * bands, pointers, h.weightsAt(first), h.taps, floats);
            continue;
        }
        // Slot 1, because dst itself lies in slot 0 when runSeparable is the caller. The sums come
        // out packed and are then spread period pixels apart.
        float* phase = scratch.buffer(1, floats);
        weightedSumImpl(phase, pointers, h.weightsAt(first), h.taps, floats);
        scatter(dst + std::ptrdiff_t(first - x0) * bands, std::ptrdiff_t(period) * bands, phase, bands, n);
    }
}

}  // namespace velmora::Filters::detail
