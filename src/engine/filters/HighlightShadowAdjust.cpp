/*
 * Multiplies the colour of each pixel by a gain derived from the brightness around it. The picture
 * is reduced to a luma plane, that plane is smoothed into a base, and a point kernel then reads
 * the rows of picture and base side by side. The base therefore has to keep the picture's width
 * and height, even when it was blurred at a reduced size.
 */
#include "engine/filters/HighlightShadowAdjust.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/Luma.h"
#include "engine/filters/detail/PointKernel.h"
#include "engine/filters/detail/Resample.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {
namespace {

using namespace detail;

// Radii up to this are blurred at full size; larger ones on a copy reduced so
// that the remaining standard deviation is 3–6 pixels.
constexpr double kDirectRadius = 6.0;
constexpr int kCacheTile = 32;

// Luma (opaque) or alpha-weighted luma and alpha (with alpha).
vips::VImage lumaOf(const vips::VImage& image) {
    const int bands = image.bands();
    // With alpha, both bands go through the same blur, and dividing one by the other afterwards
    // gives a mean in which transparent pixels carry no weight.
    const int outBands = bands == 4 ? 2 : 1;
    return applyPointKernel({image}, {image.width(), image.height(), outBands},
                            [bands](const float* const* rows, float* out, int width) {
                                if (bands == 4)
                                    lumaAlphaRow(rows[0], out, std::size_t(width));
                                else
                                    lumaRow3(rows[0], out, std::size_t(width));
                            });
}

vips::VImage smoothBase(const vips::VImage& luma, double radius) {
    if (radius <= 0) return luma;
    // The reduction factor, at most the picture's shorter side.
    const int k = std::min(int(std::floor(radius / 3.0)), std::min(luma.width(), luma.height()));
    // A radius of 20 gives k = 6 and leaves a blur of 20 / 6 ≈ 3.3 on the small copy. Past the
    // radius test, k below 2 means that the shorter side is a single pixel, so there is nothing to
    // reduce.
    if (radius <= kDirectRadius || k < 2) return gaussianBlur(luma, radius);
    vips::VImage small = luma.shrink(k, k);
    small = gaussianBlur(small, radius / k);
    // The reduced base is tiny; keep it for the life of the pipeline so that
    // every output area reuses it instead of reducing the picture again.
    const int tiles = ((small.width() + kCacheTile - 1) / kCacheTile) * ((small.height() + kCacheTile - 1) / kCacheTile);
    // The limit covers the whole reduced picture with four tiles to spare: 100 × 50 pixels take 4
    // × 2 = 8 tiles, so 12 are allowed and none has to be dropped and computed again.
    small = small.tilecache(vips::VImage::option()
                                ->set("tile_width", kCacheTile)
                                ->set("tile_height", kCacheTile)
                                ->set("max_tiles", tiles + 4)
                                ->set("threaded", true)
                                ->set("persistent", true));
    // The full size is passed explicitly because it cannot be derived from the small copy when k
    // does not divide it, and the base must line up with the picture.
    return resample(small, double(k), double(k), luma.width(), luma.height(), ResampleKernel::triangle);
}

}  // namespace

vips::VImage highlightShadowAdjust(const vips::VImage& image, double radius, double shadowAmount,
                                   double highlightAmount) {
    constexpr std::string_view name = "highlight and shadow adjustment";
    requireWorkingForm(image, name);
    if (!std::isfinite(radius) || !std::isfinite(shadowAmount) || !std::isfinite(highlightAmount))
        fail(name, "a parameter is not a number");
    shadowAmount = std::clamp(shadowAmount, -1.0, 1.0);
    highlightAmount = std::clamp(highlightAmount, 0.0, 1.0);
    // Tested after clamping, so a highlightAmount of 1.5 with no shadow change also returns the
    // input itself.
    if (shadowAmount == 0 && highlightAmount == 1) return image;
    // Cutting the radius to the longer side also keeps the conversion to int in smoothBase within
    // range.
    radius = std::min(radius, double(std::max(image.width(), image.height())));

    const float lift = float(1.5 * shadowAmount);
    const float hold = float(1.5 * (1.0 - highlightAmount));
    const int bands = image.bands();
    return guarded(name, [&] {
        vips::VImage base = smoothBase(lumaOf(image), radius);
        return applyPointKernel(
            {image, base}, {image.width(), image.height(), bands},
            [lift, hold, bands](const float* const* rows, float* out, int width) {
                const float* in = rows[0];
                const float* b = rows[1];
                for (int x = 0; x < width; ++x) {
                    float level;
                    if (bands == 4) {
                        const float a = b[2 * x + 1];
                        // Where the blurred alpha is practically zero the quotient has no meaning,
                        // so a middle level stands in for it.
                        level = a > 1e-6f ? b[2 * x] / a : 0.5f;
                    } else {
                        level = b[x];
                    }
                    // Keeps both level and dark within 0–1, so that neither term of the gain
                    // changes its sign.
                    level = std::clamp(level, 0.0f, 1.0f);
                    const float dark = 1.0f - level;
                    // With lift 1.5, hold 0 and level 0.2 the gain is 1 + 1.5 × 0.64 = 1.96. With
                    // lift −1.5 and level 0 the sum is −0.5, and the lower bound of zero prevents
                    // negated colours.
                    const float gain = std::max(0.0f, 1.0f + lift * dark * dark - hold * level * dark);
                    const float* p = in + std::ptrdiff_t(x) * bands;
                    float* o = out + std::ptrdiff_t(x) * bands;
                    o[0] = p[0] * gain;
                    o[1] = p[1] * gain;
                    o[2] = p[2] * gain;
                    if (bands == 4) o[3] = p[3];
                }
            });
    });
}

}  // namespace velmora::Filters
