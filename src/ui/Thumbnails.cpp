#include "ui/Thumbnails.h"

#include <map>
#include <memory>
#include <mutex>

#include <QPainter>
#include <QPainterPath>

#include "ui/BitmapImage.h"

namespace velmora {

namespace {

struct Registry {
    std::mutex mutex;
    // Weak pointers: being listed here does not keep a picture alive.
    std::map<qulonglong, std::weak_ptr<const Bitmap>> pictures;
};

Registry& registry() {
    static Registry shared;
    return shared;
}

}  // namespace

QString Thumbnails::url(const QVariant& thumb) const {
    // A variant holding another type yields an empty address.
    if (thumb.metaType() != QMetaType::fromType<BitmapRef>()) return {};
    return urlFor(thumb.value<BitmapRef>());
}

QString Thumbnails::urlFor(const BitmapRef& thumb) {
    if (!thumb.valid()) return {};
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    // Forget pictures that have gone away, then remember this one.
    for (auto it = r.pictures.begin(); it != r.pictures.end();)
        it = it->second.expired() ? r.pictures.erase(it) : std::next(it);
    r.pictures[thumb.serial()] = thumb.bitmap();
    return QStringLiteral("image://%1/%2").arg(QLatin1String(providerId)).arg(thumb.serial());
}

QImage Thumbnails::image(qulonglong serial) {
    std::shared_ptr<const Bitmap> bitmap;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        const auto it = r.pictures.find(serial);
        // Taking a strong reference under the lock keeps the bitmap alive for the wrapping below;
        // it stays null if the picture is gone.
        if (it != r.pictures.end()) bitmap = it->second.lock();
    }
    return BitmapImage::wrap(std::move(bitmap));
}

ThumbnailProvider::ThumbnailProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage Thumbnails::rowImage(const QImage& picture, QSize side) {
    if (picture.isNull() || side.isEmpty()) return {};
    const QImage cover = picture.scaled(side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage out(side, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const double radius = std::min(side.width(), side.height()) * rowCornerRatio;
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(side)), radius, radius);
    painter.setClipPath(shape);
    // The scaled picture covers the row and its overhang is cut evenly: 400 × 300 into 100 × 100
    // becomes 133 × 100, drawn at x = -16.5.
    painter.drawImage(QPointF((side.width() - cover.width()) / 2.0, (side.height() - cover.height()) / 2.0), cover);
    return out;
}

QImage ThumbnailProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
    bool ok = false;
    const qulonglong serial = id.toULongLong(&ok);
    QImage image = ok ? Thumbnails::image(serial) : QImage();
    // Without a usable requested size the picture goes out whole, with square corners.
    if (!image.isNull() && requestedSize.isValid() && !requestedSize.isEmpty())
        image = Thumbnails::rowImage(image, requestedSize);
    if (size) *size = image.size();
    return image;
}

}  // namespace velmora
