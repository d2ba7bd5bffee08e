// Imaging::render: one rectangle of a lazy image to an 8-bit RGBA bitmap.
#include "imaging/Image.h"
#include "imaging/Imaging.h"
#include "imaging/detail/BitmapLimits.h"
#include "imaging/detail/PixelRect.h"
#include "imaging/detail/VipsGuard.h"

namespace velmora::Imaging {

using detail::PixelRect;
using vips::VImage;

namespace {

// RGB or RGBA from any band count a working-form image may have.
VImage asRGBOrRGBA(const VImage& in) {
    switch (in.bands()) {
    case 1: return VImage::bandjoin({in, in, in});
    case 2: {
        VImage grey = in.extract_band(0);
        return VImage::bandjoin({grey, grey, grey, in.extract_band(1)});
    }
    case 3:
    case 4: return in;
    default: return in.extract_band(0, VImage::option()->set("n", 4));
    }
}

// Straight 0–1 float pixels to the bitmap's byte layout: clamped, rounded,
// premultiplied or given an opaque fourth byte as the alpha kind asks.
VImage toBytes(const VImage& in, AlphaKind alpha) {
    VImage pixels = asRGBOrRGBA(in);
    const bool hasAlpha = pixels.bands() == 4;
    if (alpha == AlphaKind::noneSkipLast && hasAlpha) pixels = pixels.extract_band(0, VImage::option()->set("n", 3));
    // cast truncates and clips: +0.5 makes it round to nearest.
    VImage bytes = pixels.linear(255.0, 0.5).cast(VIPS_FORMAT_UCHAR);
    if (alpha == AlphaKind::premultipliedLast && hasAlpha)
        bytes = bytes.premultiply(VImage::option()->set("max_alpha", 255.0)).linear(1.0, 0.5).cast(VIPS_FORMAT_UCHAR);
    if (bytes.bands() == 3) bytes = bytes.bandjoin_const({255.0});
    return bytes;
}

std::vector<double> outsideColour(AlphaKind alpha) {
    return alpha == AlphaKind::noneSkipLast ? std::vector<double>{0, 0, 0, 255} : std::vector<double>{0, 0, 0, 0};
}

}  // namespace

std::optional<Bitmap> render(const Image& image, Rect rect, const ColorSpace& colorSpace, AlphaKind alpha) {
    initialize();
    if (image.isBroken()) return std::nullopt;
    const auto wanted = detail::outward(rect);
    if (!wanted || wanted->isEmpty() || !detail::bitmapSizeIsSane(wanted->width, wanted->height)) return std::nullopt;

    return detail::guarded([&]() -> std::optional<Bitmap> {
        Bitmap out;
        out.width = wanted->width;
        out.height = wanted->height;
        out.rowBytes = wanted->width * 4;
        out.colorSpace = colorSpace;
        out.alpha = alpha;
        const std::size_t bytes = std::size_t(out.rowBytes) * std::size_t(out.height);

        const PixelRect area = image.isEmpty()
                                   ? PixelRect{}
                                   : detail::intersect(*wanted, PixelRect{image.originX(), image.originY(),
                                                                          image.width(), image.height()});
        if (area.isEmpty()) {
            out.pixels.assign(bytes, 0);
            if (alpha == AlphaKind::noneSkipLast)
                for (std::size_t i = 3; i < bytes; i += 4) out.pixels[i] = 255;
            return out;
        }

        VImage part = image.vips();
        if (area.width != image.width() || area.height != image.height())
            part = part.extract_area(int(area.x - image.originX()), int(area.y - image.originY()), int(area.width),
                                     int(area.height));
        VImage pixels = toBytes(part, alpha);
        if (area.x != wanted->x || area.y != wanted->y || area.width != wanted->width ||
            area.height != wanted->height) {
            pixels = pixels.embed(int(area.x - wanted->x), int(area.y - wanted->y), int(wanted->width),
                                  int(wanted->height),
                                  VImage::option()
                                      ->set("extend", VIPS_EXTEND_BACKGROUND)
                                      ->set("background", outsideColour(alpha)));
        }

        // libvips writes straight into the bitmap's own buffer, which must
        // therefore match the pixels exactly.
        if (pixels.width() != out.width || pixels.height() != out.height || pixels.bands() != 4 ||
            pixels.format() != VIPS_FORMAT_UCHAR)
            throw vips::VError("unexpected pixel layout");
        out.pixels.resize(bytes);
        VipsImage* target = vips_image_new_from_memory(out.pixels.data(), bytes, int(out.width), int(out.height), 4,
                                                       VIPS_FORMAT_UCHAR);
        if (!target) throw vips::VError();
        const VImage owner(target);
        if (vips_image_write(pixels.get_image(), target) != 0) throw vips::VError();
        return out;
    });
}

}  // namespace velmora::Imaging
