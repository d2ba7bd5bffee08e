// Output size planning and tiling: pure functions, callable from any thread.
#pragma once

#include <vector>

#include "core/OutputPlan.h"
#include "core/SizeLimits.h"
#include "core/UpscaleFactor.h"

namespace velmora {

namespace SizeMath {
// Scales up to this one count as the picture's own size: nothing is
// resampled, and the planned output is exactly the input.
inline constexpr double sameSizeScale = 1.0001;

OutputPlan plan(PixelSize input, UpscaleFactor factor, SizeLimits limits = SizeLimits::standard());
}

namespace Tiling {
inline constexpr int frameSide = 512;
inline constexpr int margin = 32;
inline constexpr int coreStep = frameSide - 2 * margin;  // 448
inline constexpr int outputRectSide = 2048;

// Non-overlapping rectangles covering the picture, row order. side > 0.
std::vector<Rect> outputRects(PixelSize size, int side);
}  // namespace Tiling

}  // namespace velmora
