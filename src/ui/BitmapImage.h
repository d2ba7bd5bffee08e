// Engine bitmaps as QImages for drawing, without copying their pixels.
//
// The QImage reads the bitmap's memory directly and keeps the bitmap alive
// through its own reference: it stays valid after the caller's BitmapRef is
// gone. The image is read-only; writing to it detaches (copies) first.
// Threads: any; the bitmap is never written after it is shared, except a
// refining preview's picture inside the regions still pending (PreviewResult).
#pragma once

#include <QImage>
#include <QRect>

#include <memory>

#include "imaging/Bitmap.h"

namespace velmora::BitmapImage {

// The QImage pixel format that reads a bitmap's bytes as they are.
QImage::Format formatOf(const Bitmap& bitmap);

// The whole picture, or the part `region` (in pixels, clipped to the
// picture) as its own image over the same memory. A null image for no
// bitmap or an empty region.
QImage wrap(std::shared_ptr<const Bitmap> bitmap);
QImage wrap(std::shared_ptr<const Bitmap> bitmap, QRect region);

}  // namespace velmora::BitmapImage
