// A frame upscaler enlarges frames of one fixed size by a fixed whole-number
// factor. One upscaler belongs to one render and is used by it frame after
// frame, never by two threads at once. Failures are EnhanceError::engine.
// A frame is stopped part-way only where the caller asks for it
// (upscaleOrStop); render() lets every frame it starts finish.
#pragma once

#include <cstdint>
#include <stop_token>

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

    // The same, given up as soon as `stop` is requested
    // (EnhanceError::cancelled) where the upscaler can stop inside a frame;
    // otherwise the frame is finished.
    virtual Image upscaleOrStop(const Image& frame, std::stop_token stop) {
        (void)stop;
        return upscale(frame);
    }
};

}  // namespace velmora
