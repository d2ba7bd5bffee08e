// A deterministic picture with the ingredients of a photograph: smooth sky
// and ground gradients, soft and hard edges, a lit ball, thin lines, fine
// texture and sensor-like grain. Quantised to 8 bits like a decoded photo.
#pragma once

#include "superres/network/RgbImage.h"

#include <cstdint>

namespace velmora::bench {

RgbImage photoLike(std::int64_t width, std::int64_t height, std::uint32_t seed = 1);

// Pictures of one kind of content each, with the same grain and 8-bit
// quantisation: the calibration set of the network's 8-bit path and the
// crops its quality is checked on (with other seeds).
enum class Scene {
    landscape,  // photoLike()
    skin,       // faces: skin tones in soft light, hair, eyes, lips
    foliage,    // leaves in sun and shade
    sky,        // smooth gradients with faint clouds
    text,       // dark lettering and hard edges on light paper, and the reverse
    noise,      // a dim, very grainy shot with colour noise
    stripes,    // black and white bars one to four pixels wide, coloured bars, diagonals
    lineArt,    // thin dark lines, circles and hatching on white
    branches,   // dark bare branches against a bright sky
};
inline constexpr Scene allScenes[] = {Scene::landscape, Scene::skin,    Scene::foliage, Scene::sky,     Scene::text,
                                      Scene::noise,     Scene::stripes, Scene::lineArt, Scene::branches};
const char* toString(Scene scene);
RgbImage scene(Scene kind, std::int64_t width, std::int64_t height, std::uint32_t seed = 1);

}  // namespace velmora::bench
