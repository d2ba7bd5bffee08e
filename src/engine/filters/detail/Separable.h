// Separable filtering over one output area: a horizontal pass over the source
// rows the area needs, into scratch slot 0, then a vertical pass into the
// destination. Used by the resampler and by the blurs of the sharpening and
// tone filters. Slots 0 and 1 of the Scratch belong to these passes.
#pragma once

#include "engine/filters/detail/RegionOp.h"
#include "engine/filters/detail/ResampleTable.h"

#include <cstddef>

namespace velmora::Filters::detail {

// dst[i] = Σ_k weights[k] · sources[k][i] for i < n.
void weightedSum(float* dst, const float* const* sources, const float* weights, int taps, std::size_t n);

// Output columns [x0, x0 + count) of one row, `bands` interleaved, from a
// source row whose first float is source column `sourceX0`.
void horizontalPass(const ResampleTable& h, int bands, int x0, int count, const float* source, int sourceX0,
                    float* dst, Scratch& scratch);

// The source area (columns and rows) that output area `out` reads.
VipsRect separableSourceArea(const ResampleTable& h, const ResampleTable& v, const VipsRect& out);

// Runs both passes for `out`. rowSource(y) gives source row y, starting at
// column separableSourceArea(...).left, valid until the next call.
template <class RowSource>
void runSeparable(const ResampleTable& h, const ResampleTable& v, int bands, const VipsRect& out,
                  RowSource&& rowSource, float* dst, std::ptrdiff_t dstStride, Scratch& scratch) {
    const VipsRect source = separableSourceArea(h, v, out);
    const std::size_t rowFloats = std::size_t(out.width) * std::size_t(bands);
    float* rows = scratch.buffer(0, std::size_t(source.height) * rowFloats);
    for (int y = 0; y < source.height; ++y)
        horizontalPass(h, bands, out.left, out.width, rowSource(source.top + y), source.left, rows + std::size_t(y) * rowFloats,
                       scratch);
    auto& pointers = scratch.pointers();
    pointers.resize(std::size_t(v.taps));
    for (int y = out.top; y < out.top + out.height; ++y) {
        const int first = v.start[std::size_t(y)] - source.top;
        for (int k = 0; k < v.taps; ++k) pointers[std::size_t(k)] = rows + std::size_t(first + k) * rowFloats;
        weightedSum(dst + std::ptrdiff_t(y - out.top) * dstStride, pointers.data(), v.weightsAt(y), v.taps, rowFloats);
    }
}

}  // namespace velmora::Filters::detail
