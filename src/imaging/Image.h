// Image: a lazy picture handle over a libvips image, placed in picture
// coordinates (origin at the top-left, y down). A plain value: copying is
// cheap (libvips images are shared, immutable recipes); pixels are computed
// only when something renders them (Imaging::render).
//
// Engine images hold the working form described in imaging/Imaging.h:
// RGB or RGBA, float, 0–1, straight alpha.
//
// Operations never throw. An image is one of:
// - normal: a libvips image placed at an integer origin;
// - empty: no pixels (a crop outside the picture); renders as transparent;
// - broken: an operation on it failed; rendering it gives nothing, so the
//   failure reaches the caller of Imaging::render instead of a wrong picture.
#pragma once

#include <cstdint>
#include <optional>

#include <vips/vips8>

#include "core/PixelSize.h"
#include "imaging/Bitmap.h"

namespace velmora {

class Image {
public:
    // An empty image.
    Image() = default;
    // Takes a working-form libvips image with its top-left pixel at
    // (originX, originY).
    explicit Image(vips::VImage image, std::int64_t originX = 0, std::int64_t originY = 0);

    // The pixels of a bitmap in working form (premultiplied alpha undone, an
    // ignored fourth byte dropped), origin (0, 0). The colour space label is
    // not kept. Nothing for an empty or malformed bitmap.
    static std::optional<Image> fromBitmap(const Bitmap& bitmap);

    // An opaque picture over 8-bit RGB pixels, rows of size.width × 3 bytes,
    // origin (0, 0), in working form. The pixels are read where they are, not
    // copied: they must outlive the image and everything made from it.
    // Broken for a null buffer or an absurd size.
    static Image fromRgb8(const std::uint8_t* rgb, PixelSize size);

    // A broken image (see above): what failed operations give.
    static Image broken();

    bool isEmpty() const { return !broken_ && image_.is_null(); }
    bool isBroken() const { return broken_; }
    // The libvips image; a null handle when the image is empty or broken.
    const vips::VImage& vips() const { return image_; }

    // Origin and size in pixels; (0, 0, 0, 0) for an empty or broken image.
    Rect extent() const;
    std::int64_t originX() const { return x_; }
    std::int64_t originY() const { return y_; }
    std::int64_t width() const;
    std::int64_t height() const;
    bool hasAlpha() const;

    // The part of the image inside `rect` (rounded outwards to whole pixels),
    // keeping its place; empty when they do not overlap.
    Image crop(Rect rect) const;
    // The same pixels with the origin moved by (dx, dy).
    Image translated(std::int64_t dx, std::int64_t dy) const;
    // Scaled about the coordinate origin by sx and sy (> 0): Lanczos-3 when
    // shrinking, libvips' own interpolation when enlarging. The new size is
    // the old one times the factor, rounded; alpha is handled premultiplied
    // so that see-through parts do not bleed colour.
    Image scaled(double sx, double sy) const;
    // The pixels of any rectangle (rounded outwards), also outside the
    // extent, with the edge pixels repeated outwards: the image clamped to
    // its extent and cropped to `rect`.
    Image clampedCrop(Rect rect) const;
    // The colour bands only (an opaque picture); unchanged without alpha.
    Image withoutAlpha() const;
    // The same pixels computed now and held in memory, read as often as
    // needed without being computed again, at the same place. Broken when
    // they cannot be computed; empty and broken images stay as they are.
    Image computedNow() const;

private:
    vips::VImage image_;
    std::int64_t x_ = 0;
    std::int64_t y_ = 0;
    bool broken_ = false;
};

}  // namespace velmora
