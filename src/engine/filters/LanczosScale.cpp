/*
 * Checks a scaling request and turns it into a single resampling operation with a Lanczos-3
 * kernel. The variant with an aspect ratio derives the horizontal scale and delegates with zero
 * shifts; the other applies the remaining limits, all of them before any resampling is set up.
 */
#include "engine/filters/LanczosScale.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/Resample.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {

namespace {
constexpr std::int64_t kMaxSide = 100000;
}

vips::VImage lanczosScale(const vips::VImage& image, double scale, double aspectRatio, PixelSize outputSize) {
    constexpr std::string_view name = "Lanczos scaling";
    if (!std::isfinite(scale) || !std::isfinite(aspectRatio) || scale <= 0 || aspectRatio <= 0)
        fail(name, "the scale is not a positive number");
    return lanczosPlace(image, scale * aspectRatio, scale, 0, 0, outputSize);
}

vips::VImage lanczosPlace(const vips::VImage& image, double sx, double sy, double shiftX, double shiftY,
                          PixelSize outputSize) {
    constexpr std::string_view name = "Lanczos scaling";
    requireWorkingForm(image, name);
    // Needed here as well, because the product of two finite factors can overflow to infinity or
    // vanish to zero.
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0)
        fail(name, "the scale is not a positive number");
    if (!std::isfinite(shiftX) || !std::isfinite(shiftY)) fail(name, "the position is not a number");
    if (outputSize.width < 1 || outputSize.height < 1 || outputSize.width > kMaxSide || outputSize.height > kMaxSide)
        fail(name, "the output size " + outputSize.text() + " is not possible");
    if (sx < 1e-4 || sy < 1e-4 || sx > 1e4 || sy > 1e4) fail(name, "the scale is out of range");
    // Weights to compute: outputs × kernel width. Sensible requests need a few
    // million at most; a tiny scale with a large output would need billions.
    const double weights = double(outputSize.width) * std::ceil(6.0 / std::min(sx, 1.0)) +
                           double(outputSize.height) * std::ceil(6.0 / std::min(sy, 1.0));
    // At scale 0.5 an output column needs 12 weights, so 4000 columns cost 48,000. Near the
    // smallest scale it needs about 60,000, and the same 4000 columns exceed the limit.
    if (weights > 2e8) fail(name, "the scale does not fit the output size " + outputSize.text());
    return guarded(name, [&] {
        // The size check above keeps both sides at 100,000 or less, so narrowing them to int loses
        // nothing.
        return detail::resample(detail::cachedForNeighbourhoods(image), sx, sy, int(outputSize.width),
                                int(outputSize.height), detail::ResampleKernel::lanczos3, shiftX, shiftY);
    });
}

}  // namespace velmora::Filters
