/*
 * Cuts a picture into frames for the model and works out where each enlarged frame lands. Cores
 * meet edge to edge while tiled frames reach a margin further, giving the model context around the
 * pixels that are kept. For a tile, place() puts the enlarged frame on the output grid and
 * target() names the part of it to draw; both use the same scales, so they agree.
 */
#include "engine/FramePlacement.h"

#include <algorithm>
#include <cmath>

#include "core/SizeMath.h"
#include "engine/filters/LanczosScale.h"

namespace velmora {

namespace {

constexpr double scaleTolerance = 1e-9;

// Core starts along one axis: every `step` through `anchor`, covering [0, length).
std::vector<std::int64_t> starts(std::int64_t length, std::int64_t anchor, std::int64_t step) {
    anchor = std::clamp<std::int64_t>(anchor, 0, std::max<std::int64_t>(0, length - 1));
    std::vector<std::int64_t> result;
    // Steps back from the anchor, rounding up, so the first start is at or below 0. With length
    // 1000, anchor 100 and step 400, the starts are -300, 100, 500 and 900.
    for (std::int64_t s = anchor - ((anchor + step - 1) / step) * step; s < length; s += step) result.push_back(s);
    return result;
}

}  // namespace

FrameLayout FrameLayout::of(PixelSize input) { return anchoredAt(input, 0, 0); }

FrameLayout FrameLayout::anchoredAt(PixelSize input, std::int64_t anchorX, std::int64_t anchorY, PixelSize frame) {
    FrameLayout layout;
    const std::int64_t w = input.width, h = input.height;
    if (w <= wholeFrameLimit && h <= wholeFrameLimit) {
        layout.mode = FrameMode::wholeFrame;
        // A small side is padded to the right or below: 40 × 300 gives a 64 × 300 frame, with the
        // core still 40 × 300.
        layout.frameSize = {std::max(w, smallestFrameSide), std::max(h, smallestFrameSide)};
        layout.tiles.push_back(
            Tile{{0, 0, double(w), double(h)}, {0, 0, double(layout.frameSize.width), double(layout.frameSize.height)}});
        return layout;
    }
    layout.mode = FrameMode::tiled;
    layout.frameSize = frame;
    // A frame must be larger than two margins, or the step is not positive and starts() cannot
    // advance.
    const std::int64_t stepX = frame.width - 2 * Tiling::margin, stepY = frame.height - 2 * Tiling::margin;
    for (const std::int64_t y : starts(h, anchorY, stepY)) {
        for (const std::int64_t x : starts(w, anchorX, stepX)) {
            // The core is clipped to the picture but the frame is not, so border frames keep the
            // full size and may reach outside it.
            const std::int64_t x0 = std::max<std::int64_t>(x, 0), y0 = std::max<std::int64_t>(y, 0);
            Tile t;
            t.core = {double(x0), double(y0), double(std::min(w, x + stepX) - x0), double(std::min(h, y + stepY) - y0)};
            t.frame = {double(x - Tiling::margin), double(y - Tiling::margin), double(frame.width),
                       double(frame.height)};
            layout.tiles.push_back(t);
        }
    }
    return layout;
}

FrameLayout FrameLayout::around(PixelSize input, const Rect& visible) {
    if (visible.width <= 0 || visible.height <= 0) return of(input);
    const auto x0 = std::int64_t(std::floor(visible.minX())), y0 = std::int64_t(std::floor(visible.minY()));
    const auto x1 = std::int64_t(std::ceil(visible.maxX())), y1 = std::int64_t(std::ceil(visible.maxY()));
    const auto side = [](std::int64_t length) {
        // Rounds up to a multiple of 16: 401 with margins becomes 416, and 416 stays.
        const std::int64_t wanted = (length + 2 * Tiling::margin + 15) / 16 * 16;
        return std::max(wanted, smallestCutSide);
    };
    const std::int64_t fw = side(x1 - x0), fh = side(y1 - y0);
    if (fw > largestCutSide || fh > largestCutSide) return anchoredAt(input, x0, y0);
    return anchoredAt(input, x0, y0, {fw, fh});
}

// rescale_ is computed from the scales and the factor, so it must stay declared after them.
FramePlacement::FramePlacement(PixelSize input, PixelSize output, std::int64_t factor)
    : output_(output),
      sx_(double(output.width) / double(input.width)),
      sy_(double(output.height) / double(input.height)),
      factor_(double(factor)),
      rescale_(std::fabs(sx_ / factor_ - 1) > scaleTolerance || std::fabs(sy_ / factor_ - 1) > scaleTolerance) {}

Rect FramePlacement::target(const Tile& tile) const {
    // Neighbours round the same shared edge, leaving no gap or overlap: at scale 1.5, edge 101
    // becomes 152 for both.
    const double x0 = std::round(tile.core.minX() * sx_);
    const double y0 = std::round(tile.core.minY() * sy_);
    const double x1 = std::min(double(output_.width), std::round(tile.core.maxX() * sx_));
    const double y1 = std::min(double(output_.height), std::round(tile.core.maxY() * sy_));
    return {x0, y0, std::max(0.0, x1 - x0), std::max(0.0, y1 - y0)};
}

FramePlacement::Placed FramePlacement::place(const Image& enlarged, const Tile& tile) const {
    if (!rescale_)
        return {enlarged, std::int64_t(tile.frame.minX() * factor_), std::int64_t(tile.frame.minY() * factor_)};
    // Output pixel centre X reads the enlarged frame at
    // (X + 0.5) · factor / sx − 0.5 − factor · frame.x.
    const auto x = std::int64_t(std::floor(tile.frame.minX() * sx_));
    const auto y = std::int64_t(std::floor(tile.frame.minY() * sy_));
    const auto width = std::int64_t(std::ceil(tile.frame.maxX() * sx_)) - x;
    const auto height = std::int64_t(std::ceil(tile.frame.maxY() * sy_)) - y;
    // Flooring x moved the start left, and this is that move in enlarged pixels. With frame start
    // 101, scale 1.5 and factor 2, x is 151 and the shift about -0.67.
    const double shiftX = factor_ * (double(x) / sx_ - tile.frame.minX());
    const double shiftY = factor_ * (double(y) / sy_ - tile.frame.minY());
    return {Image(Filters::lanczosPlace(enlarged.vips(), sx_ / factor_, sy_ / factor_, shiftX, shiftY, {width, height})),
            x, y};
}

}  // namespace velmora
