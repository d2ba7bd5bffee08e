// A shared, read-only picture handed from the application model to the views.
// The application model keeps the engine's Bitmap (no QtGui here); the user-interface
// layer turns it into a texture or a QImage once per new handle. Each handle
// made has its own `serial`; copies share it. Two handles are equal when they
// share the same pixels under the same serial: a render that finishes the
// picture it first published as its stand-in publishes the same pixels under
// a new handle, and views that cache by handle or serial take them again.
#pragma once

#include <QMetaType>
#include <QtGlobal>

#include <memory>

#include "imaging/Bitmap.h"

namespace velmora {

class BitmapRef {
    Q_GADGET
    Q_PROPERTY(bool valid READ valid)
    Q_PROPERTY(int width READ width)
    Q_PROPERTY(int height READ height)
    Q_PROPERTY(qulonglong serial READ serial)

public:
    BitmapRef() = default;
    explicit BitmapRef(std::shared_ptr<const Bitmap> bitmap);

    bool valid() const { return bitmap_ != nullptr; }
    int width() const { return bitmap_ ? int(bitmap_->width) : 0; }
    int height() const { return bitmap_ ? int(bitmap_->height) : 0; }
    // 0 for no picture; otherwise unique for the life of the process.
    qulonglong serial() const { return serial_; }

    const std::shared_ptr<const Bitmap>& bitmap() const { return bitmap_; }

    friend bool operator==(const BitmapRef& a, const BitmapRef& b) {
        return a.bitmap_ == b.bitmap_ && a.serial_ == b.serial_;
    }

private:
    std::shared_ptr<const Bitmap> bitmap_;
    qulonglong serial_ = 0;
};

}  // namespace velmora

Q_DECLARE_METATYPE(velmora::BitmapRef)
