/*
 * Builds QImages that point into a bitmap's own buffer. The whole-picture form calls the region
 * form, which checks the buffer, clips the region and hands the image a heap-held reference that
 * releaseBitmap drops with the last copy of the image.
 */
#include "ui/BitmapImage.h"

namespace velmora::BitmapImage {

namespace {
// Deletes the reference, not the bitmap, which lives on while others hold it.
void releaseBitmap(void* holder) { delete static_cast<std::shared_ptr<const Bitmap>*>(holder); }
}  // namespace

QImage::Format formatOf(const Bitmap& bitmap) {
    switch (bitmap.alpha) {
    case AlphaKind::premultipliedLast: return QImage::Format_RGBA8888_Premultiplied;
    case AlphaKind::last: return QImage::Format_RGBA8888;
    case AlphaKind::noneSkipLast: break;
    }
    return QImage::Format_RGBX8888;
}

QImage wrap(std::shared_ptr<const Bitmap> bitmap) {
    if (!bitmap) return {};
    // The size is read before the move below empties the pointer.
    const QRect all(0, 0, int(bitmap->width), int(bitmap->height));
    return wrap(std::move(bitmap), all);
}

QImage wrap(std::shared_ptr<const Bitmap> bitmap, QRect region) {
    if (!bitmap || bitmap->width <= 0 || bitmap->height <= 0) return {};
    // A bitmap whose buffer is shorter than its rows claim is not drawn.
    if (bitmap->rowBytes < bitmap->width * 4 ||
        std::int64_t(bitmap->pixels.size()) < bitmap->rowBytes * bitmap->height)
        return {};
    region &= QRect(0, 0, int(bitmap->width), int(bitmap->height));
    if (region.isEmpty()) return {};
    // With 400 bytes a row, a region at (10, 2) starts at 2 × 400 + 10 × 4 = byte 840.
    const uchar* first = bitmap->pixels.data() + std::int64_t(region.y()) * bitmap->rowBytes +
                         std::int64_t(region.x()) * 4;
    const QImage::Format format = formatOf(*bitmap);
    // The stride stays that of the full bitmap, however narrow the region is.
    const qsizetype rowBytes = qsizetype(bitmap->rowBytes);
    auto* holder = new std::shared_ptr<const Bitmap>(std::move(bitmap));
    return QImage(first, region.width(), region.height(), rowBytes, format, releaseBitmap, holder);
}

}  // namespace velmora::BitmapImage
