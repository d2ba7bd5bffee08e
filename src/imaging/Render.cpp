// Imaging::render: one rectangle of a lazy image to an 8-bit RGBA bitmap.
#include <algorithm>
#include <cstring>

#include "imaging/Image.h"
#include "imaging/Imaging.h"
#include "imaging/detail/BitmapLimits.h"
#include "imaging/detail/PixelRect.h"
#include "imaging/detail/ThreadHandOver.h"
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

// The part of `image` inside `area`.
VImage partOf(const Image& image, const PixelRect& area) {
    VImage part = image.vips();
    if (area.width != image.width() || area.height != image.height())
        part = part.extract_area(int(area.x - image.originX()), int(area.y - image.originY()), int(area.width),
                                 int(area.height));
    return part;
}

std::vector<double> outsideColour(AlphaKind alpha) {
    return alpha == AlphaKind::noneSkipLast ? std::vector<double>{0, 0, 0, 255} : std::vector<double>{0, 0, 0, 0};
}

// The bytes of `wanted`: the image's pixels (`part`, its part inside
// `area`) where it has them, the outside colour elsewhere. `area` is
// wanted ∩ the image's extent, not empty.
VImage bytesOf(const VImage& part, const PixelRect& wanted, const PixelRect& area, AlphaKind alpha) {
    VImage pixels = toBytes(part, alpha);
    if (area != wanted) {
        pixels = pixels.embed(int(area.x - wanted.x), int(area.y - wanted.y), int(wanted.width), int(wanted.height),
                              VImage::option()
                                  ->set("extend", VIPS_EXTEND_BACKGROUND)
                                  ->set("background", outsideColour(alpha)));
    }
    if (pixels.width() != wanted.width || pixels.height() != wanted.height || pixels.bands() != 4 ||
        pixels.format() != VIPS_FORMAT_UCHAR)
        throw vips::VError("unexpected pixel layout");
    return pixels;
}

PixelRect extentOf(const Image& image) {
    return image.isEmpty() ? PixelRect{}
                           : PixelRect{image.originX(), image.originY(), image.width(), image.height()};
}

// Where renderInto's worker threads put their tiles: the rectangle's pixel
// (0, 0) lands at (x, y) of the target.
struct IntoTarget {
    Bitmap* target;
    std::int64_t x, y;
};

void* noSequence(VipsImage*, void*, void*) {
    static int unused;
    return &unused;
}

int noStop(void*, void*, void*) { return 0; }

// Hands each row of a computed tile that lies inside the target to
// `store(targetRow, tileRow, pixelCount)`; tiles never overlap, so the
// threads write disjoint bytes of the target.
template <typename Store>
int storeRows(VipsRegion* region, const IntoTarget& into, Store store) {
    detail::ThreadHandOver::receive();
    Bitmap& t = *into.target;
    const VipsRect& r = region->valid;
    const std::int64_t x0 = std::max<std::int64_t>(0, into.x + r.left);
    const std::int64_t x1 = std::min<std::int64_t>(t.width, into.x + r.left + r.width);
    if (x0 < x1) {
        for (int row = 0; row < r.height; ++row) {
            const std::int64_t ty = into.y + r.top + row;
            if (ty < 0 || ty >= t.height) continue;
            store(t.row(ty) + x0 * 4, VIPS_REGION_ADDR(region, int(x0 - into.x), r.top + row), x1 - x0);
        }
    }
    detail::ThreadHandOver::publish();
    return 0;
}

// Copies one computed tile of bytes.
int storeTile(VipsRegion* region, void*, void* a, void*, gboolean*) {
    return storeRows(region, *static_cast<const IntoTarget*>(a), [](std::uint8_t* d, const VipsPel* s, std::int64_t n) {
        std::memcpy(d, s, std::size_t(n) * 4);
    });
}

// Opaque pictures in the working form (float, 3 or 4 bands) skip libvips'
// own conversion to bytes: the workers convert each computed tile straight
// into the target, with the same arithmetic (scaled and offset in double,
// rounded to float, clipped, truncated), so the bytes are the same.
inline std::uint8_t toByte(float v) {
    const float f = float(double(v) * 255.0 + 0.5);
    return f >= 255.0f ? 255 : f > 0.0f ? std::uint8_t(f) : 0;
}

template <int Bands>
int storeFloatTile(VipsRegion* region, void*, void* a, void*, gboolean*) {
    return storeRows(region, *static_cast<const IntoTarget*>(a), [](std::uint8_t* d, const VipsPel* pel, std::int64_t n) {
        const auto* s = reinterpret_cast<const float*>(pel);
        for (std::int64_t i = 0; i < n; ++i, s += Bands, d += 4) {
            d[0] = toByte(s[0]);
            d[1] = toByte(s[1]);
            d[2] = toByte(s[2]);
            d[3] = 255;
        }
    });
}

bool convertsWhileStoring(const VImage& part, AlphaKind alpha) {
    return alpha == AlphaKind::noneSkipLast && part.format() == VIPS_FORMAT_FLOAT &&
           (part.bands() == 3 || part.bands() == 4);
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

        const PixelRect area = detail::intersect(*wanted, extentOf(image));
        if (area.isEmpty()) {
            out.pixels.assign(bytes, 0);
            if (alpha == AlphaKind::noneSkipLast)
                for (std::size_t i = 3; i < bytes; i += 4) out.pixels[i] = 255;
            return out;
        }

        const VImage pixels = bytesOf(partOf(image, area), *wanted, area, alpha);
        // libvips writes straight into the bitmap's own buffer, which must
        // therefore match the pixels exactly.
        out.pixels.resize(bytes);
        VipsImage* target = vips_image_new_from_memory(out.pixels.data(), bytes, int(out.width), int(out.height), 4,
                                                       VIPS_FORMAT_UCHAR);
        if (!target) throw vips::VError();
        const VImage owner(target);
        if (vips_image_write(pixels.get_image(), target) != 0) throw vips::VError();
        return out;
    });
}

bool renderInto(const Image& image, Rect rect, Bitmap& target, std::int64_t x, std::int64_t y) {
    initialize();
    if (image.isBroken()) return false;
    const auto wanted = detail::outward(rect);
    if (!wanted || wanted->isEmpty() || !detail::bitmapSizeIsSane(wanted->width, wanted->height)) return false;
    if (target.width <= 0 || target.height <= 0 || target.rowBytes < target.width * 4 ||
        std::int64_t(target.pixels.size()) < target.rowBytes * target.height)
        return false;

    return detail::guarded([&]() -> std::optional<bool> {
               const PixelRect area = detail::intersect(*wanted, extentOf(image));
               VImage pixels;
               VipsGenerateFn store = storeTile;
               if (area.isEmpty()) {
                   pixels = VImage::black(int(wanted->width), int(wanted->height))
                                .new_from_image(outsideColour(target.alpha))
                                .cast(VIPS_FORMAT_UCHAR);
               } else if (const VImage part = partOf(image, area);
                          area == *wanted && convertsWhileStoring(part, target.alpha)) {
                   pixels = part;
                   store = part.bands() == 3 ? storeFloatTile<3> : storeFloatTile<4>;
               } else {
                   pixels = bytesOf(part, *wanted, area, target.alpha);
               }
               IntoTarget into{&target, x, y};
               detail::ThreadHandOver::publish();  // `into` and the target go to the workers
               const int failed = vips_sink(pixels.get_image(), noSequence, store, noStop, &into, nullptr);
               detail::ThreadHandOver::receive();  // the workers' tiles are in the target now
               if (failed != 0) throw vips::VError();
               return true;
           })
        .value_or(false);
}

}  // namespace velmora::Imaging
