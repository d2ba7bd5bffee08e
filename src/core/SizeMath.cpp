/*
 * Plans output sizes within the pixel and side limits, and cuts a picture into tiles.
 */
#include "core/SizeMath.h"

#include <algorithm>
#include <cmath>

namespace velmora {

OutputPlan SizeMath::plan(PixelSize input, UpscaleFactor factor, SizeLimits limits) {
    // At least 1, so the divisions below never meet a zero side.
    const std::int64_t w = std::max<std::int64_t>(input.width, 1);
    const std::int64_t h = std::max<std::int64_t>(input.height, 1);
    const std::int64_t f = intValue(factor);

    const double p = std::sqrt(static_cast<double>(limits.maxPixels) / static_cast<double>(w * h));
    const double s = static_cast<double>(limits.maxSide) / static_cast<double>(std::max(w, h));
    // The smallest bound wins, but never below 1, so an oversized picture is not shrunk. With the
    // standard limits, 6000 × 4000 at 4x gets min(2.236, 2.731, 4) = 2.236.
    const double e = std::max(1.0, std::min(p, std::min(s, static_cast<double>(f))));

    PixelSize out;
    if (e <= sameSizeScale) {
        // floor(w × e) can still exceed w here (16383 × 1.00006 gives 16384):
        // such a plan enlarges nothing, so it must not add a pixel either.
        out = {w, h};
    } else if (e == static_cast<double>(f)) {
        out = {w * f, h * f};
    } else {
        // Rounding down keeps within the limits: the example gives 13416 × 8944.
        out = {static_cast<std::int64_t>(std::floor(static_cast<double>(w) * e)),
               static_cast<std::int64_t>(std::floor(static_cast<double>(h) * e))};
    }
    out.width = std::max(out.width, w);
    out.height = std::max(out.height, h);

    return OutputPlan{{w, h}, out, f, e, e < static_cast<double>(f) - 1e-9};
}

std::vector<Rect> Tiling::outputRects(PixelSize size, int side) {
    std::vector<Rect> result;
    if (side <= 0 || size.width <= 0 || size.height <= 0) return result;
    // The last column and row take what is left: width 5000 at side 2048 gives 2048, 2048 and 904.
    for (std::int64_t y = 0; y < size.height; y += side)
        for (std::int64_t x = 0; x < size.width; x += side)
            result.push_back({double(x), double(y), double(std::min<std::int64_t>(size.width - x, side)),
                              double(std::min<std::int64_t>(size.height - y, side))});
    return result;
}

}  // namespace velmora
