// BitmapContext: a bitmap being drawn into, piece by piece. 8 bits per
// component, four components per pixel, rows of width × 4 bytes, starting
// zeroed. Coordinates: origin at the top-left, y down.
//
// Errors: creation gives nothing when the size is absurd or memory is short;
// nothing else fails. Threads: one context is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/PixelSize.h"
#include "imaging/Bitmap.h"
#include "imaging/Imaging.h"

namespace velmora {

class Image;

class BitmapContext {
public:
    // A context of width × height pixels whose fourth component is `alpha`
    // (premultipliedLast, last or noneSkipLast), labelled `colorSpace`.
    static std::optional<BitmapContext> create(std::int64_t width, std::int64_t height, ColorSpace colorSpace,
                                               AlphaKind alpha);

    std::int64_t width() const { return bitmap_.width; }
    std::int64_t height() const { return bitmap_.height; }
    const ColorSpace& colorSpace() const { return bitmap_.colorSpace; }
    AlphaKind alpha() const { return bitmap_.alpha; }

    // Copy blending without interpolation: the pixels of `bitmap` replace
    // those of the context at (x, y); parts outside the context are left
    // out. When the alpha kinds differ each pixel is converted (premultiplied
    // or not; an ignored fourth byte counts as opaque). Colour space labels
    // are not compared: the caller renders in the context's colour space.
    void draw(const Bitmap& bitmap, std::int64_t x, std::int64_t y);

    // Renders `rect` of a working-form image (Imaging::renderInto) straight
    // into the context with its top-left corner at (x, y): the same pixels
    // as drawing Imaging::render(image, rect, colorSpace(), alpha()), without
    // a bitmap of the rectangle in between. False when rendering fails.
    bool drawRendered(const Image& image, Rect rect, std::int64_t x, std::int64_t y);

    // Renders every rectangle of `rects` at its own place in one pass
    // (Imaging::renderRectsInto).
    Imaging::RenderOutcome drawRendered(const Image& image, const std::vector<Rect>& rects,
                                        const Imaging::RectsWatch& watch);

    // The finished bitmap. Hands over the pixels without copying: afterwards
    // the context is spent (0 × 0) and a second snapshot gives nothing.
    std::optional<Bitmap> snapshot();

private:
    explicit BitmapContext(Bitmap bitmap) : bitmap_(std::move(bitmap)) {}
    Bitmap bitmap_;
    bool spent_ = false;
};

}  // namespace velmora
