/*
 * Collects pixels in one owned bitmap and finally gives it away. create allocates the bitmap, draw
 * copies a finished picture into it with clipping and alpha conversion, and the drawRendered
 * overloads let Imaging write into it directly. snapshot ends the sequence: it moves the pixels
 * out and sets spent_, after which draw does nothing and the other calls report failure.
 */
#include "imaging/BitmapContext.h"

#include "imaging/Image.h"
#include "imaging/Imaging.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/detail/BitmapLimits.h"

namespace velmora {

namespace {

// Rounds to nearest for 8-bit inputs: colour 200 at alpha 128 is (25600 + 127) / 255, which gives
// 100.
inline std::uint8_t mulDiv255(unsigned a, unsigned b) { return std::uint8_t((a * b + 127) / 255); }

// One pixel from the source's alpha kind to the destination's.
inline void convertPixel(const std::uint8_t* s, std::uint8_t* d, AlphaKind from, AlphaKind to) {
    const unsigned a = from == AlphaKind::noneSkipLast ? 255 : s[3];
    if (to == AlphaKind::noneSkipLast) {
        // Copying onto an opaque picture keeps the colour the pixel shows.
        if (from == AlphaKind::last) {
            for (int c = 0; c < 3; ++c) d[c] = mulDiv255(s[c], a);
        } else {
            std::memcpy(d, s, 3);
        }
        d[3] = 255;
        return;
    }
    if (to == AlphaKind::premultipliedLast) {
        if (from == AlphaKind::last) {
            for (int c = 0; c < 3; ++c) d[c] = mulDiv255(s[c], a);
        } else {
            std::memcpy(d, s, 3);
        }
    } else {  // straight alpha
        if (from == AlphaKind::premultipliedLast) {
            // Adding a / 2 rounds to nearest: 100 at alpha 128 becomes 199. The cap handles a
            // colour larger than its alpha, and at alpha 0 there is no colour to recover, so the
            // result is 0 and no division takes place.
            for (int c = 0; c < 3; ++c)
                d[c] = a == 0 ? 0 : std::uint8_t(std::min(255u, (s[c] * 255u + a / 2) / a));
        } else {
            std::memcpy(d, s, 3);
        }
    }
    d[3] = std::uint8_t(a);
}

}  // namespace

std::optional<BitmapContext> BitmapContext::create(std::int64_t width, std::int64_t height, ColorSpace colorSpace,
                                                   AlphaKind alpha) {
    if (!detail::bitmapSizeIsSane(width, height)) return std::nullopt;
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowBytes = width * 4;
    bitmap.colorSpace = std::move(colorSpace);
    bitmap.alpha = alpha;
    try {
        bitmap.pixels.resize(std::size_t(bitmap.rowBytes) * std::size_t(height));  // zeroed storage
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
    return BitmapContext(std::move(bitmap));
}

void BitmapContext::draw(const Bitmap& bitmap, std::int64_t x, std::int64_t y) {
    if (spent_ || bitmap.width <= 0 || bitmap.height <= 0 || bitmap.rowBytes < bitmap.width * 4) return;
    // The last row needs no padding after its pixels: width 10, height 3 and rowBytes 64 require
    // 168 bytes, not 192.
    if (std::int64_t(bitmap.pixels.size()) < bitmap.rowBytes * (bitmap.height - 1) + bitmap.width * 4) return;
    // Clips in context coordinates. A bitmap 10 wide drawn at x = -3 fills columns 0 to 6 of a
    // wide enough context, and the source pointer below skips 3 pixels, or 12 bytes.
    const std::int64_t x0 = std::max<std::int64_t>(0, x), y0 = std::max<std::int64_t>(0, y);
    const std::int64_t x1 = std::min(bitmap_.width, x + bitmap.width);
    const std::int64_t y1 = std::min(bitmap_.height, y + bitmap.height);
    if (x0 >= x1 || y0 >= y1) return;
    const std::size_t count = std::size_t(x1 - x0);
    const bool sameKind = bitmap.alpha == bitmap_.alpha;
    for (std::int64_t row = y0; row < y1; ++row) {
        const std::uint8_t* s = bitmap.row(row - y) + (x0 - x) * 4;
        std::uint8_t* d = bitmap_.row(row) + x0 * 4;
        if (sameKind) {
            std::memcpy(d, s, count * 4);
        } else {
            for (std::size_t i = 0; i < count; ++i) convertPixel(s + i * 4, d + i * 4, bitmap.alpha, bitmap_.alpha);
        }
    }
}

bool BitmapContext::drawRendered(const Image& image, Rect rect, std::int64_t x, std::int64_t y) {
    if (spent_) return false;
    return Imaging::renderInto(image, rect, bitmap_, x, y);
}

Imaging::RenderOutcome BitmapContext::drawRendered(const Image& image, const std::vector<Rect>& rects,
                                                   const Imaging::RectsWatch& watch) {
    if (spent_) return Imaging::RenderOutcome::failed;
    return Imaging::renderRectsInto(image, rects, bitmap_, watch);
}

std::optional<Bitmap> BitmapContext::snapshot() {
    if (spent_) return std::nullopt;
    spent_ = true;
    Bitmap out = std::move(bitmap_);
    // Moving leaves the old width and height behind in bitmap_, so it is reset to 0 × 0. Colour
    // space and alpha kind are copied back so that their accessors still answer as before.
    bitmap_ = Bitmap{};
    bitmap_.colorSpace = out.colorSpace;
    bitmap_.alpha = out.alpha;
    return out;
}

}  // namespace velmora
