// Internal to the imaging layer: whole-pixel rectangles. libvips addresses
// pixels with int, so every rectangle handed to it goes through here first.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/PixelSize.h"

namespace velmora::detail {

struct PixelRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    bool operator==(const PixelRect&) const = default;
};

// Largest coordinate or side libvips can take.
inline constexpr std::int64_t maxCoordinate = std::numeric_limits<int>::max() / 2;

// The smallest whole-pixel rectangle holding r; nothing when r is not finite
// or lies beyond what libvips can address. Empty rectangles stay empty.
inline std::optional<PixelRect> outward(const Rect& r) {
    if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.width) || !std::isfinite(r.height))
        return std::nullopt;
    const double limit = double(maxCoordinate);
    const double x0 = std::floor(r.minX()), y0 = std::floor(r.minY());
    const double x1 = std::ceil(r.maxX()), y1 = std::ceil(r.maxY());
    if (std::abs(x0) > limit || std::abs(y0) > limit || std::abs(x1) > limit || std::abs(y1) > limit) return std::nullopt;
    PixelRect p{std::int64_t(x0), std::int64_t(y0), std::int64_t(x1 - x0), std::int64_t(y1 - y0)};
    if (p.width < 0) p.width = 0;
    if (p.height < 0) p.height = 0;
    if (p.width > maxCoordinate || p.height > maxCoordinate) return std::nullopt;
    return p;
}

inline PixelRect intersect(const PixelRect& a, const PixelRect& b) {
    const std::int64_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const std::int64_t x1 = std::min(a.x + a.width, b.x + b.width);
    const std::int64_t y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max<std::int64_t>(0, x1 - x0), std::max<std::int64_t>(0, y1 - y0)};
}

}  // namespace velmora::detail
