/*
 * Smooths a picture over a small window in which neighbours count less the more their colour
 * differs from the centre, with optional sharpening afterwards. For each requested area the kernel
 * copies the padded input into separate planes, and a vector row function reads those planes and
 * writes interleaved pixels to a scratch row, which is then copied to the output. The kernel
 * object holds only values fixed at construction, while working memory comes from the scratch
 * passed to each generate call.
 */
#include "engine/filters/NoiseReduction.h"

#include "engine/filters/UnsharpMask.h"
#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/RegionOp.h"
#include "engine/filters/detail/Simd.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {
namespace {

using namespace detail;

constexpr int kRadius = 2;
constexpr int kSide = 2 * kRadius + 1;
constexpr double kSpatialSigma = 1.5;
constexpr double kRangeFactor = 2.0;

// The input of one bilateralRow call. Between rows only the plane pointers move; the other fields
// stay as set. The width must be at least kLanes, because the last chunk steps back from the row's
// end, and the fourth plane is set only when there are four bands.
struct RowJob {
    const float* planes[4];   // colour planes, then alpha; pixel (−2, −2) of the window
    std::size_t planeStride;  // floats between rows of a plane
    int bands;                // 3 or 4
    int width;                // output pixels in the row
    const float* spatial;     // kSide × kSide
    float invThreshold2;      // 1 / (3 T²): d² is summed over three channels
    float* out;               // interleaved output row
};

VELMORA_SIMD_CLONES
void bilateralRow(const RowJob& job) {
    const std::size_t stride = job.planeStride;
    const bool alpha = job.bands == 4;
    float lanes[4][kLanes];
    // If kLanes were 8, a width of 19 would be handled in chunks starting at 0, 8 and 11.
    // Recomputing the overlap gives the same values, since the planes are only read.
    for (int x0 = 0; x0 < job.width; x0 += int(kLanes)) {
        // The last chunk may overlap the previous one; its pixels are recomputed.
        const int x = std::min(x0, job.width - int(kLanes));
        // The plane pointers address the window's top left corner, so the centre lies kRadius rows
        // down and kRadius columns to the right.
        const std::size_t centre = std::size_t(kRadius) * stride + std::size_t(x + kRadius);
        const Vec r0 = VELMORA_VLOAD(job.planes[0] + centre);
        const Vec g0 = VELMORA_VLOAD(job.planes[1] + centre);
        const Vec b0 = VELMORA_VLOAD(job.planes[2] + centre);
        Vec sr = Vec{}, sg = Vec{}, sb = Vec{}, sw = Vec{};
        for (int dy = 0; dy < kSide; ++dy) {
            const std::size_t row = std::size_t(dy) * stride + std::size_t(x);
            for (int dx = 0; dx < kSide; ++dx) {
                const std::size_t at = row + std::size_t(dx);
                const Vec r = VELMORA_VLOAD(job.planes[0] + at);
                const Vec g = VELMORA_VLOAD(job.planes[1] + at);
                const Vec b = VELMORA_VLOAD(job.planes[2] + at);
                const Vec dr = r - r0, dg = g - g0, db = b - b0;
                Vec t = 1.0f - (dr * dr + dg * dg + db * db) * job.invThreshold2;
                // Must happen before squaring: a very different neighbour with t = −2 would
                // otherwise get a weight of 4 instead of none.
                t = t > 0.0f ? t : Vec{};
                Vec w = job.spatial[dy * kSide + dx] * t * t;
                // Weighting by alpha makes the sums a mean over visible colour.
                if (alpha) w *= VELMORA_VLOAD(job.planes[3] + at);
                sr += w * r;
                sg += w * g;
                sb += w * b;
                sw += w;
            }
        }
        // Where no neighbour counts (all transparent), keep the centre.
        const auto none = sw < 1e-6f;
        // Both sides of a vector selection are computed, so the divisor is set to one in lanes
        // without weight to avoid dividing by zero there. Without alpha this does not arise: the
        // centre has distance 0 and spatial weight 1, so the sum is at least 1.
        const Vec one = Vec{} + 1.0f;
        const Vec inv = one / (none ? one : sw);
        const Vec r = none ? r0 : sr * inv;
        const Vec g = none ? g0 : sg * inv;
        const Vec b = none ? b0 : sb * inv;
        VELMORA_VSTORE(lanes[0], r);
        VELMORA_VSTORE(lanes[1], g);
        VELMORA_VSTORE(lanes[2], b);
        // Alpha is taken from the centre and not averaged, so the picture's outline stays as it
        // was.
        if (alpha) VELMORA_VSTORE(lanes[3], VELMORA_VLOAD(job.planes[3] + centre));
        float* o = job.out + std::ptrdiff_t(x) * job.bands;
        // Turns the separate channel lanes back into interleaved pixels.
        for (std::size_t i = 0; i < kLanes; ++i)
            for (int c = 0; c < job.bands; ++c) o[std::ptrdiff_t(i) * job.bands + c] = lanes[c][i];
    }
}

class BilateralKernel final : public RegionKernel {
public:
    BilateralKernel(int width, int height, int bands, double noiseLevel)
        : width_(width), height_(height), bands_(bands) {
        const double threshold = kRangeFactor * noiseLevel;
        // A noise level of 0.05 gives T = 0.1 and a factor of about 33.3. A neighbour off by 0.1
        // in all three channels sums to 0.03, which brings its weight to zero. The level must be
        // above zero here; noiseReduction returns earlier otherwise.
        invThreshold2_ = float(1.0 / (3.0 * threshold * threshold));
        // The weights are not normalised, since bilateralRow divides by their sum: the centre gets
        // 1 and a corner exp(−8 / 4.5) ≈ 0.17.
        for (int dy = -kRadius; dy <= kRadius; ++dy)
            for (int dx = -kRadius; dx <= kRadius; ++dx)
                spatial_[(dy + kRadius) * kSide + dx + kRadius] =
                    float(std::exp(-(dx * dx + dy * dy) / (2 * kSpatialSigma * kSpatialSigma)));
    }

    ImageShape shape() const override { return {width_, height_, bands_}; }
    VipsRect inputArea(std::size_t, const VipsRect& out) const override { return grow(out, kRadius, kRadius); }

    void generate(std::span<const InputView> inputs, const OutputView& out, Scratch& scratch) const override {
        const InputView& in = inputs[0];
        // Planar copy of the window, padded by the edge pixels, at least one
        // vector wide.
        const int w = std::max(out.area.width, int(kLanes));
        // If kLanes were 8, an area 3 pixels wide would be processed as 8, in planes 12 floats
        // wide.
        const int planeWidth = w + 2 * kRadius;
        const int planeRows = out.area.height + 2 * kRadius;
        const std::size_t planeSize = std::size_t(planeWidth) * std::size_t(planeRows);
        float* planes = scratch.buffer(0, planeSize * std::size_t(bands_));
        float* rowOut = scratch.buffer(1, std::size_t(w) * std::size_t(bands_));

        const int x0 = out.area.left - kRadius;
        const int y0 = out.area.top - kRadius;
        const int lastX = in.area.left + in.area.width - 1;
        const int lastY = in.area.top + in.area.height - 1;
        for (int j = 0; j < planeRows; ++j) {
            // Coordinates outside the supplied area repeat its nearest row or column. This fills
            // the window at the picture's edges and also the extra columns of a very narrow area.
            const int y = std::clamp(y0 + j, in.area.top, lastY);
            for (int i = 0; i < planeWidth; ++i) {
                const int x = std::clamp(x0 + i, in.area.left, lastX);
                const float* p = in.pixel(x, y);
                const std::size_t at = std::size_t(j) * std::size_t(planeWidth) + std::size_t(i);
                for (int c = 0; c < bands_; ++c) planes[std::size_t(c) * planeSize + at] = p[c];
            }
        }

        RowJob job{};
        job.planeStride = std::size_t(planeWidth);
        job.bands = bands_;
        job.width = w;
        job.spatial = spatial_;
        job.invThreshold2 = invThreshold2_;
        job.out = rowOut;
        for (int y = 0; y < out.area.height; ++y) {
            // Moves the window down one row; each pointer addresses the window's top row, kRadius
            // rows above the output row in the picture.
            for (int c = 0; c < bands_; ++c)
                job.planes[c] = planes + std::size_t(c) * planeSize + std::size_t(y) * std::size_t(planeWidth);
            bilateralRow(job);
            // Only the requested width is copied, because the scratch row may be wider and its
            // surplus pixels must not reach the output.
            std::copy_n(rowOut, std::size_t(out.area.width) * std::size_t(bands_), out.row(out.area.top + y));
        }
    }

private:
    int width_, height_, bands_;
    float invThreshold2_ = 0;
    float spatial_[kSide * kSide] = {};
};

}  // namespace

// Strength 0.5 gives 0.062. Strength 0 still gives 0.012, a positive level, so the filter runs
// with it.
double noiseLevelFor(double denoise) { return denoise * 0.1 + 0.012; }

vips::VImage noiseReduction(const vips::VImage& image, double noiseLevel, double sharpness) {
    constexpr std::string_view name = "noise reduction";
    requireWorkingForm(image, name);
    if (!std::isfinite(noiseLevel) || !std::isfinite(sharpness)) fail(name, "the strength is not a number");
    if (noiseLevel <= 0) return image;
    return guarded(name, [&] {
        auto kernel = std::make_shared<BilateralKernel>(image.width(), image.height(), image.bands(), noiseLevel);
        vips::VImage out = applyKernel({image}, std::move(kernel));
        // Sharpening comes second, so that it works on the smoothed picture and does not amplify
        // the grain first.
        if (sharpness > 0.001) out = unsharpMask(out, 1.0, sharpness);
        return out;
    });
}

}  // namespace velmora::Filters
