// The values a render takes and gives that carry no lazy picture: what it
// makes its upscaler with and what it hands back. Free of the imaging
// library, so that the application model can hold them.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/EngineKind.h"
#include "core/OutputPlan.h"
#include "core/PixelSize.h"
#include "imaging/Bitmap.h"

namespace velmora {

enum class FrameMode;  // engine/FrameUpscaler.h
class FrameUpscaler;

// Makes the upscaler of one render for a frame size and mode; throws
// EnhanceError.
using UpscalerFactory = std::function<std::unique_ptr<FrameUpscaler>(PixelSize frame, FrameMode mode)>;

// A finished render.
struct RenderResult {
    Bitmap image;  // exactly plan.output in size
    OutputPlan plan;
    EngineKind engine = EngineKind::none;
    std::string engineNote;
    double seconds = 0;
};

}  // namespace velmora
