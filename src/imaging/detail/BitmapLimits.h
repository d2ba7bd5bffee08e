// Internal to the imaging layer: the largest bitmap the layer will allocate.
#pragma once

#include <cstdint>

namespace velmora::detail {

// Sides up to 1 << 20 pixels and at most 1 << 34 bytes (16 GiB): anything
// larger is a mistake, not a picture, and is refused before allocating.
// A size that passes may still fail for want of memory.
bool bitmapSizeIsSane(std::int64_t width, std::int64_t height);

}  // namespace velmora::detail
