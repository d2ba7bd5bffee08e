// A deterministic picture with the ingredients of a photograph: smooth sky
// and ground gradients, soft and hard edges, a lit ball, thin lines, fine
// texture and sensor-like grain. Quantised to 8 bits like a decoded photo.
#pragma once

#include "model/network/RgbImage.h"

#include <cstdint>

namespace velmora::bench {

RgbImage photoLike(std::int64_t width, std::int64_t height, std::uint32_t seed = 1);

}  // namespace velmora::bench
