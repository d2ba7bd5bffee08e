// Thumbnails of the photo list for Image items: "image://thumbs/<serial>".
//
// Asked for a size (an Image's sourceSize), the provider gives the picture as
// a row shows it: filling that square, the overflow cut away, with corners
// rounded by 6/44 of its side. Without a size it gives the picture as it is.
//
// A row asks Thumbnails.url(thumb) for its picture's address; that registers
// the picture (weakly: the list keeps it alive) under its serial, and the
// image provider, which Qt may call on a loader thread, finds it there. A
// picture that has gone away gives a null image.
//
// Threads: url() on the main thread, the provider on any; the registry is
// guarded by a mutex.
#pragma once

#include <QObject>
#include <QQuickImageProvider>
#include <QString>
#include <QtQml/qqml.h>

#include "app/BitmapRef.h"

namespace velmora {

class Thumbnails : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    static constexpr const char* providerId = "thumbs";

    using QObject::QObject;

    // The address of a thumbnail; empty for no picture.
    Q_INVOKABLE QString url(const QVariant& thumb) const;
    static QString urlFor(const BitmapRef& thumb);

    // The registered picture with that serial, as an image; null when gone.
    static QImage image(qulonglong serial);
    // The picture filling `side`, centred, with rounded corners.
    static QImage rowImage(const QImage& picture, QSize side);

    static constexpr double rowCornerRatio = 6.0 / 44.0;
};

class ThumbnailProvider : public QQuickImageProvider {
public:
    ThumbnailProvider();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;
};

}  // namespace velmora
