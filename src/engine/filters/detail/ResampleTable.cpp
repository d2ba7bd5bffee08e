/*
 * Builds the weight tables that the resampling and blur passes read: for each output position,
 * which source pixels to mix and in what proportion. makeResampleTable and makeGaussianTable
 * choose a position mapping, a kernel and a tap count and hand them to build. It evaluates the
 * kernel around each position, has placeWeights normalise and fold the result into a row of fixed
 * width, then finds the stretch that needs no folding and checks whether its weights can be shared
 * periodically.
 */
#include "engine/filters/detail/ResampleTable.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace velmora::Filters::detail {
namespace {

double triangle(double t) {
    t = std::fabs(t);
    return t < 1 ? 1 - t : 0;
}

// Fills position x from the raw weights of source indices first … first+n−1,
// folding indices outside [0, sourceLength) onto the edges.
void placeWeights(ResampleTable& table, int x, int first, const std::vector<double>& raw, std::vector<double>& folded) {
    const int n = table.sourceLength;
    const int taps = table.taps;
    // taps never exceeds n, so the upper bound is not negative. With n = 10, taps = 6 and first =
    // -2 the window starts at 0: raw indices -2, -1 and 0 all add to slot 0, indices 1 to 3 go to
    // slots 1 to 3, and slots 4 and 5 stay zero.
    const int start = std::clamp(first, 0, n - taps);
    table.start[std::size_t(x)] = start;
    float* w = table.weights.data() + std::size_t(x) * std::size_t(taps);
    std::fill(w, w + taps, 0.0f);
    double sum = 0;
    for (double v : raw) sum += v;
    if (std::fabs(sum) < 1e-12) {  // cannot happen for the kernels here; keep the nearest pixel
        const int nearest = std::clamp(first + int(raw.size()) / 2, 0, n - 1);
        w[nearest - start] = 1.0f;
        return;
    }
    folded.assign(std::size_t(taps), 0.0);
    for (std::size_t k = 0; k < raw.size(); ++k) {
        const int index = std::clamp(first + int(k), 0, n - 1);
        // Folding moves weight but drops none, so dividing by the sum of the raw weights leaves
        // the row summing to 1, up to rounding.
        folded[std::size_t(index - start)] += raw[k] / sum;
    }
    for (int k = 0; k < taps; ++k) w[k] = float(folded[std::size_t(k)]);
}

// The shared builder: u(x) is the source position of output x, kernel(t) the
// weight of a source pixel at distance t, support its half-width.
ResampleTable build(int sourceLength, int outputLength, const std::function<double(int)>& u,
                    const std::function<double(double)>& kernel, double support, int rawTaps, int period) {
    ResampleTable table;
    table.sourceLength = sourceLength;
    table.outputLength = outputLength;
    table.taps = std::min(rawTaps, sourceLength);
    table.start.assign(std::size_t(outputLength), 0);
    table.weights.assign(std::size_t(outputLength) * std::size_t(table.taps), 0.0f);

    std::vector<double> raw(static_cast<std::size_t>(rawTaps));
    std::vector<double> folded;
    int interiorBegin = outputLength;
    int interiorEnd = outputLength;
    for (int x = 0; x < outputLength; ++x) {
        const double centre = u(x);
        // The first whole index strictly above centre - support. When enlarging by 2 with Lanczos,
        // x = 4 has centre 1.75 and first -1, while x = 5 has centre 2.25 and first 0 and so
        // begins the interior.
        const int first = int(std::floor(centre - support)) + 1;
        for (int k = 0; k < rawTaps; ++k) raw[std::size_t(k)] = kernel(centre - double(first + k));
        placeWeights(table, x, first, raw, folded);
        const bool inside = first >= 0 && first + rawTaps <= sourceLength;
        if (inside && interiorBegin == outputLength) interiorBegin = x;
        if (!inside && interiorBegin != outputLength && interiorEnd == outputLength) interiorEnd = x;
    }
    table.interiorBegin = interiorBegin;
    table.interiorEnd = std::max(interiorBegin, interiorEnd);
    if (rawTaps > sourceLength) table.interiorBegin = table.interiorEnd = 0;

    // Make the interior exactly periodic: copy each phase's weights from its
    // first occurrence (they agree up to rounding by construction).
    bool periodic = period > 0 && table.interiorEnd - table.interiorBegin > period;
    // Sharing weights is only valid if the window moves by exactly one source pixel per period.
    // One mismatch leaves table.period at 0, and horizontalPass then computes each column on its
    // own.
    for (int x = table.interiorBegin + period; periodic && x < table.interiorEnd; ++x)
        periodic = table.start[std::size_t(x)] == table.start[std::size_t(x - period)] + 1;
    if (periodic) {
        table.period = period;
        for (int x = table.interiorBegin + period; x < table.interiorEnd; ++x) {
            const int phaseX = table.interiorBegin + (x - table.interiorBegin) % period;
            std::copy_n(table.weightsAt(phaseX), table.taps,
                        table.weights.data() + std::size_t(x) * std::size_t(table.taps));
        }
    }
    return table;
}

}  // namespace

double lanczos3(double t) {
    t = std::fabs(t);
    if (t < 1e-12) return 1.0;
    if (t >= 3.0) return 0.0;
    const double pt = std::numbers::pi * t;
    return 3.0 * std::sin(pt) * std::sin(pt / 3.0) / (pt * pt);
}

ResampleTable makeResampleTable(int sourceLength, int outputLength, double scale, ResampleKernel kernel,
                                double shift) {
    const double baseSupport = kernel == ResampleKernel::lanczos3 ? 3.0 : 1.0;
    const std::function<double(double)> base = kernel == ResampleKernel::lanczos3 ? lanczos3 : triangle;
    // When shrinking, the kernel must span more source pixels: scale 0.5 gives support 6 and 12
    // taps for Lanczos, and the kernel is evaluated at half the distance.
    const double widen = scale < 1.0 ? scale : 1.0;
    const double support = baseSupport / widen;
    // The small subtraction keeps rounding noise just above a whole number from adding a tap.
    const int rawTaps = int(std::ceil(2.0 * support - 1e-9));

    // Integer enlargement factors repeat their weights every `scale` outputs.
    int period = 0;
    const double rounded = std::round(scale);
    if (scale >= 1.0 && rounded <= 16 && std::fabs(scale - rounded) < 1e-12) period = int(rounded);

    return build(
        sourceLength, outputLength, [scale, shift](int x) { return (double(x) + 0.5) / scale - 0.5 + shift; },
        [&base, widen](double t) { return base(t * widen); }, support, rawTaps, period);
}

ResampleTable makeGaussianTable(int length, double sigma) {
    const int radius = std::max(1, int(std::ceil(2.5 * sigma)));
    const double twoSigma2 = 2.0 * sigma * sigma;
    // The extra half pixel of support makes first come out as x - radius, so the 2 * radius + 1
    // taps lie centred on x; sigma 1 gives radius 3 and 7 taps. The period is 1 because unfolded
    // positions all have the same weights.
    return build(
        length, length, [](int x) { return double(x); },
        [twoSigma2, radius](double t) { return std::fabs(t) <= radius ? std::exp(-t * t / twoSigma2) : 0.0; },
        double(radius) + 0.5, 2 * radius + 1, 1);
}

}  // namespace velmora::Filters::detail
