#include "imaging/detail/BitmapLimits.h"

#include <unistd.h>

namespace velmora::detail {

namespace {

constexpr std::int64_t maxSide = std::int64_t(1) << 20;
constexpr std::int64_t maxBytes = std::int64_t(1) << 34;

// The machine's physical memory in bytes, or maxBytes when unknown. A bitmap
// larger than all of it can never be filled: on Linux the allocation itself
// would often succeed (memory is promised lazily) and the process would be
// killed while writing it, so such sizes are refused up front.
std::int64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return maxBytes;
    return std::int64_t(pages) * std::int64_t(pageSize);
}

}  // namespace

bool bitmapSizeIsSane(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0 || width > maxSide || height > maxSide) return false;
    const std::int64_t bytes = width * height * 4;
    return bytes <= maxBytes && bytes <= physicalMemory();
}

}  // namespace velmora::detail
