// Weights of a one-dimensional resampling or convolution along one axis:
// for each output position, the first source index and `taps` weights that
// sum to 1. Source positions beyond the edges are folded onto the edge pixel
// (clamp-to-edge), so every index a table names lies inside the source.
//
// Positions in [interiorBegin, interiorEnd) need no folding; there, when
// `period` > 0, the weights repeat every `period` outputs and the first
// source index advances by one per period (integer enlargement, or a
// convolution with period 1). The separable passes use this to run flat,
// vectorised loops.
#pragma once

#include <vector>

namespace velmora::Filters::detail {

enum class ResampleKernel {
    lanczos3,  // sinc(t)·sinc(t/3) on |t| < 3
    triangle,  // 1 − |t| on |t| < 1 (linear interpolation when enlarging)
};

struct ResampleTable {
    int sourceLength = 0;
    int outputLength = 0;
    int taps = 0;
    std::vector<int> start;      // per output position
    std::vector<float> weights;  // outputLength × taps
    int interiorBegin = 0;
    int interiorEnd = 0;
    int period = 0;

    const float* weightsAt(int x) const { return weights.data() + std::size_t(x) * std::size_t(taps); }
    // Source indices [first, last) that outputs [begin, end) read.
    int firstSource(int begin) const { return start[std::size_t(begin)]; }
    int endSource(int end) const { return start[std::size_t(end - 1)] + taps; }
};

// Output pixel centre x maps to source position (x + 0.5) / scale − 0.5 +
// shift. When shrinking (scale < 1) the kernel is widened by 1 / scale.
// Lengths ≥ 1, scale > 0 and finite, shift finite.
ResampleTable makeResampleTable(int sourceLength, int outputLength, double scale, ResampleKernel kernel,
                                double shift = 0);

// A normalised Gaussian of standard deviation sigma > 0, cut at about
// 2.5 sigma (at least one pixel either side); output length = source length.
ResampleTable makeGaussianTable(int length, double sigma);

// The Lanczos-3 weight for a distance t in source pixels.
double lanczos3(double t);

}  // namespace velmora::Filters::detail
