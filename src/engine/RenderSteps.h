// The steps that make a picture's pixels, shared by the whole render
// (Enhancer::render) and the watched one (RenderSession), so that how a
// tile's pixels are made is written once. Internal to the engine.
//
// Coordinates: output pixels unless said otherwise. Errors: EnhanceError
// (cancelled when the stop token asks, engine when pixels cannot be made).
// Threads: pure functions of their arguments; the canvas belongs to the
// caller.
#pragma once

#include <functional>
#include <stop_token>

#include "core/EnhanceSettings.h"
#include "core/OutputPlan.h"
#include "core/SizeMath.h"
#include "core/Tile.h"
#include "engine/FramePlacement.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace velmora::RenderSteps {

// The side of the rectangles a whole picture is drawn in.
inline constexpr int rectSide = Tiling::outputRectSide;

// Raises EnhanceError::cancelled when a stop was asked for.
void checkStop(const std::stop_token& stop);

// A picture of `size`, all zero, labelled `space` (sRGB when that cannot be
// made). Raises EnhanceError::engine when memory is short.
Bitmap blankCanvas(PixelSize size, const ColorSpace& space, AlphaKind alpha);

// The picture of the Lanczos path: the Lanczos enlargement of the prepared
// picture (or the prepared picture itself when nothing is enlarged),
// sharpened.
Image lanczosPicture(const Image& enlarged, const EnhanceSettings& settings, const OutputPlan& plan);

// The frame of `tile` cut from the prepared picture (input pixels), its
// colour only, with the edge pixels repeated outside the picture; origin
// (0, 0), as the upscaler takes it.
Image cutFrame(const Image& prepared, const Tile& tile);

// The model's output for a tile, placed on the output grid, mixed with the
// Lanczos enlargement `enlarged` by the AI detail and sharpened, at its place
// in the output.
Image tilePicture(const FramePlacement::Placed& placed, const Image& enlarged, const EnhanceSettings& settings,
                  const OutputPlan& plan);

// Draws `target` of `image` into the canvas at the same place; nothing for
// an empty target.
void drawRect(const Image& image, const Rect& target, Bitmap& canvas);

// Draws all of `image` into the canvas, rectangle by rectangle in one pass;
// `progress` (optional) gets the fraction of rectangles complete. The stop
// token is polled before and between libvips' tiles.
void drawWhole(const Image& image, Bitmap& canvas, const std::stop_token& stop,
               const std::function<void(double)>& progress = {});

}  // namespace velmora::RenderSteps
