// A frame upscaler enlarges frames of one fixed size by a fixed whole-number
// factor. One upscaler belongs to one render and is used by it frame after
// frame, never by two threads at once. Failures are EnhanceError::engine.
#pragma once

#include <cstdint>

#include "imaging/Image.h"

namespace velmora {

// How a render hands a picture to the model: the whole picture as one frame,
// or overlapping tiles whose margins hold the neighbouring picture.
enum class FrameMode { wholeFrame, tiled };

class FrameUpscaler {
public:
    virtual ~FrameUpscaler() = default;

    // The enlargement of every frame this upscaler makes.
    virtual std::int64_t factor() const = 0;

    // Enlarges one frame whose extent is (0, 0, frame width, frame height);
    // the result has its origin at (0, 0) and is factor() times larger.
    virtual Image upscale(const Image& frame) = 0;
};

}  // namespace velmora
