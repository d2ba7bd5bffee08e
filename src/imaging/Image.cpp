/*
 * Holds a libvips image together with an integer position and derives new images from it. Pixels
 * come in as 8-bit RGB or as a Bitmap and become floats from 0 to 1, in three bands or in four
 * with straight alpha. The geometric methods leave the current image alone and extend libvips'
 * lazy pipeline; computedNow runs it. Their failures travel as values: a broken image has no
 * pixels and stays broken through later steps, whereas an empty image is a valid result.
 */
#include "imaging/Image.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/Imaging.h"
#include "imaging/detail/PixelRect.h"
#include "imaging/detail/VipsGuard.h"

namespace velmora {

using detail::PixelRect;

namespace {

bool fitsInt(std::int64_t v) { return v >= -detail::maxCoordinate && v <= detail::maxCoordinate; }

}  // namespace

Image::Image(vips::VImage image, std::int64_t originX, std::int64_t originY)
    : image_(std::move(image)), x_(originX), y_(originY) {
    // Checking here covers callers that pass an origin they have not range-checked, such as the
    // sums in translated.
    if (!fitsInt(x_) || !fitsInt(y_)) *this = broken();
}

Image Image::fromRgb8(const std::uint8_t* rgb, PixelSize size) {
    Imaging::initialize();
    if (!rgb || size.width <= 0 || size.height <= 0 || size.width > detail::maxCoordinate ||
        size.height > detail::maxCoordinate)
        return broken();
    const auto w = int(size.width), h = int(size.height);
    // libvips refers to rgb without copying it, and the steps below are lazy. The buffer must
    // therefore stay alive and unchanged until the pixels have been computed, for example by
    // computedNow.
    VipsImage* raw = vips_image_new_from_memory(rgb, std::size_t(w) * std::size_t(h) * 3, w, h, 3, VIPS_FORMAT_UCHAR);
    if (!raw) {
        vips_error_clear();
        return broken();
    }
    vips::VImage pixels(raw);
    const auto image = detail::guarded([&] { return Image(pixels.cast(VIPS_FORMAT_FLOAT) * (1.0 / 255.0)); });
    return image ? *image : broken();
}

Image Image::computedNow() const {
    if (isEmpty() || isBroken()) return *this;
    // Runs the pending pipeline into memory, so later steps read stored pixels instead of
    // repeating the work.
    VipsImage* memory = vips_image_copy_memory(image_.get_image());
    if (!memory) {
        vips_error_clear();
        return broken();
    }
    return Image(vips::VImage(memory), x_, y_);
}

Image Image::broken() {
    Image image;
    image.broken_ = true;
    return image;
}

std::optional<Image> Image::fromBitmap(const Bitmap& bitmap) {
    Imaging::initialize();
    const std::int64_t w = bitmap.width, h = bitmap.height;
    if (w <= 0 || h <= 0 || w > detail::maxCoordinate || h > detail::maxCoordinate) return std::nullopt;
    if (bitmap.rowBytes < w * 4 || std::int64_t(bitmap.pixels.size()) < bitmap.rowBytes * (h - 1) + w * 4)
        return std::nullopt;
    return detail::guarded([&]() -> Image {
        const std::size_t packedRow = std::size_t(w) * 4;
        VipsImage* raw = nullptr;
        // libvips takes rows without gaps. A width of 5 with rowBytes 32 has 20 bytes of pixels
        // per row, so 12 are dropped from each. Both branches make libvips copy the data, so
        // neither the bitmap nor packed has to outlive this call.
        if (bitmap.rowBytes == std::int64_t(packedRow)) {
            raw = vips_image_new_from_memory_copy(bitmap.pixels.data(), packedRow * std::size_t(h), int(w), int(h), 4,
                                                  VIPS_FORMAT_UCHAR);
        } else {
            std::vector<std::uint8_t> packed(packedRow * std::size_t(h));
            for (std::int64_t y = 0; y < h; ++y)
                std::copy_n(bitmap.row(y), packedRow, packed.data() + std::size_t(y) * packedRow);
            raw = vips_image_new_from_memory_copy(packed.data(), packed.size(), int(w), int(h), 4, VIPS_FORMAT_UCHAR);
        }
        if (!raw) throw vips::VError();
        vips::VImage pixels(raw);
        pixels = pixels.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                     .cast(VIPS_FORMAT_FLOAT)
                     .linear(1.0 / 255.0, 0.0);
        // Brings the three kinds to one form. The ignored byte is dropped, since hasAlpha would
        // take a fourth band for alpha, and premultiplied colour is divided by its alpha. Alpha
        // was scaled to 0 to 1 above, hence max_alpha 1.0.
        switch (bitmap.alpha) {
        case AlphaKind::noneSkipLast:
            pixels = pixels.extract_band(0, vips::VImage::option()->set("n", 3));
            break;
        case AlphaKind::premultipliedLast:
            pixels = pixels.unpremultiply(vips::VImage::option()->set("max_alpha", 1.0));
            break;
        case AlphaKind::last:
            break;
        }
        return Image(pixels);
    });
}

Rect Image::extent() const {
    if (image_.is_null()) return {};
    return {double(x_), double(y_), double(image_.width()), double(image_.height())};
}

std::int64_t Image::width() const { return image_.is_null() ? 0 : image_.width(); }
std::int64_t Image::height() const { return image_.is_null() ? 0 : image_.height(); }
bool Image::hasAlpha() const { return !image_.is_null() && image_.bands() == 4; }

Image Image::crop(Rect rect) const {
    if (image_.is_null()) return *this;
    const auto wanted = detail::outward(rect);
    if (!wanted) return broken();
    // What lies outside the picture is cut off, not filled. An image 100 wide at x = 10, cropped
    // to the columns from 0 up to 50, leaves 40 columns, extracted from offset 0 and still placed
    // at x = 10.
    const PixelRect area = detail::intersect(*wanted, PixelRect{x_, y_, width(), height()});
    if (area.isEmpty()) return Image();
    if (area.x == x_ && area.y == y_ && area.width == width() && area.height == height()) return *this;
    auto result = detail::guarded([&] {
        return Image(image_.extract_area(int(area.x - x_), int(area.y - y_), int(area.width), int(area.height)), area.x,
                     area.y);
    });
    return result ? *result : broken();
}

Image Image::translated(std::int64_t dx, std::int64_t dy) const {
    if (image_.is_null()) return *this;
    // Bounding the offsets first keeps the additions below from overflowing; the constructor then
    // checks the sums.
    if (!fitsInt(dx) || !fitsInt(dy)) return broken();
    return Image(image_, x_ + dx, y_ + dy);
}

Image Image::scaled(double sx, double sy) const {
    if (!std::isfinite(sx) || !std::isfinite(sy) || sx <= 0 || sy <= 0) return broken();
    if (image_.is_null()) return *this;
    // The target size is settled before the factors: 101 columns at 0.5 become 51, as halves round
    // away from zero, and hscale is then 51 / 101 instead of 0.5.
    const double newWidth = std::round(double(width()) * sx), newHeight = std::round(double(height()) * sy);
    const double newX = std::round(double(x_) * sx), newY = std::round(double(y_) * sy);
    if (newWidth < 1 || newHeight < 1) return Image();
    if (newWidth > double(detail::maxCoordinate) || newHeight > double(detail::maxCoordinate) ||
        std::abs(newX) > double(detail::maxCoordinate) || std::abs(newY) > double(detail::maxCoordinate))
        return broken();
    auto result = detail::guarded([&] {
        using vips::VImage;
        const bool alpha = hasAlpha();
        // Lanczos mixes neighbours, so colour is weighted by alpha first; otherwise the hidden
        // colour of transparent pixels would bleed into visible edges.
        VImage in = alpha ? image_.premultiply(VImage::option()->set("max_alpha", 1.0)) : image_;
        // Exact factors for the rounded target size; gap 0 keeps libvips from
        // box-shrinking first, so shrinking is pure Lanczos-3.
        const double hscale = newWidth / double(width()), vscale = newHeight / double(height());
        VImage out = in.resize(hscale, VImage::option()
                                           ->set("vscale", vscale)
                                           ->set("kernel", VIPS_KERNEL_LANCZOS3)
                                           ->set("gap", 0.0));
        if (alpha) out = out.unpremultiply(VImage::option()->set("max_alpha", 1.0));
        if (out.width() != int(newWidth) || out.height() != int(newHeight)) {
            // libvips rounds its own way for some factors: settle on ours.
            out = out.embed(0, 0, int(newWidth), int(newHeight), VImage::option()->set("extend", VIPS_EXTEND_COPY));
        }
        return Image(out, std::int64_t(newX), std::int64_t(newY));
    });
    return result ? *result : broken();
}

namespace {

// One axis of a clamped crop: the run of source pixels [start, start + length)
// that the wanted run [from, from + count) repeats, and where that source run
// lands in the result. libvips' embed needs the source to overlap the result,
// so a wanted run wholly beyond the picture takes just its nearest edge pixel.
struct ClampedAxis {
    std::int64_t start = 0, length = 0, offset = 0;
};

// For a picture covering 0 to 99, wanting 30 from -10 gives start 0, length 20, offset 10, and
// wanting 30 from 120 gives just the last column, start 99. Both size and count must be at least
// 1.
ClampedAxis clampAxis(std::int64_t origin, std::int64_t size, std::int64_t from, std::int64_t count) {
    const std::int64_t start = std::max(origin, from), end = std::min(origin + size, from + count);
    if (start < end) return {start - origin, end - start, start - from};
    if (from + count <= origin) return {0, 1, 0};
    return {size - 1, 1, 0};
}

}  // namespace

// Unlike crop, the result has the full wanted size: places beyond the picture repeat its nearest
// edge pixel.
Image Image::clampedCrop(Rect rect) const {
    if (image_.is_null()) return *this;
    const auto wanted = detail::outward(rect);
    if (!wanted || wanted->isEmpty()) return wanted ? Image() : broken();
    if (wanted->x == x_ && wanted->y == y_ && wanted->width == width() && wanted->height == height()) return *this;
    const ClampedAxis h = clampAxis(x_, width(), wanted->x, wanted->width);
    const ClampedAxis v = clampAxis(y_, height(), wanted->y, wanted->height);
    auto result = detail::guarded([&] {
        using vips::VImage;
        VImage source = image_;
        // Trimming first does not change which pixels get repeated: on a side where the wanted
        // area runs past the picture, the trimmed run still ends at the picture's own edge, and
        // that is what embed extends.
        if (h.length != width() || v.length != height())
            source = source.extract_area(int(h.start), int(v.start), int(h.length), int(v.length));
        if (h.offset != 0 || v.offset != 0 || h.length != wanted->width || v.length != wanted->height)
            source = source.embed(int(h.offset), int(v.offset), int(wanted->width), int(wanted->height),
                                  VImage::option()->set("extend", VIPS_EXTEND_COPY));
        return Image(source, wanted->x, wanted->y);
    });
    return result ? *result : broken();
}

// Drops the alpha band without blending. Colour is stored straight, so half-transparent pixels
// keep their full colour.
Image Image::withoutAlpha() const {
    if (!hasAlpha()) return *this;
    auto result = detail::guarded([&] {
        return Image(image_.extract_band(0, vips::VImage::option()->set("n", 3)), x_, y_);
    });
    return result ? *result : broken();
}

}  // namespace velmora
