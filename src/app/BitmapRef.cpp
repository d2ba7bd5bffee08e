/*
 * Numbers the non-null picture handles, counting up from 1 atomically.
 */
#include "app/BitmapRef.h"

#include <atomic>

namespace velmora {

namespace {
std::atomic<qulonglong> lastSerial{0};
}

// bitmap_ is initialized first, so the test reads the member, not the moved-from parameter.
BitmapRef::BitmapRef(std::shared_ptr<const Bitmap> bitmap)
    : bitmap_(std::move(bitmap)), serial_(bitmap_ ? ++lastSerial : 0) {}

}  // namespace velmora
