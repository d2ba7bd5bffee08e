// Lanczos-3 resampling ("CILanczosScaleTransform"): vertical scale `scale`,
// horizontal scale `scale × aspectRatio`, output exactly `outputSize`. Output
// pixel centre (x, y) samples the source at ((x + 0.5) / sx − 0.5,
// (y + 0.5) / sy − 0.5); source pixels beyond the edges repeat the edge. When
// enlarging, each output pixel weighs 6 × 6 source pixels by
// L(t) = sinc(t)·sinc(t/3); when shrinking, the kernel is widened by 1 / scale
// (antialiasing). Separable: a horizontal pass, then a vertical one, as our
// own libvips operation. With alpha, colour is resampled premultiplied and
// divided again afterwards; alpha is clamped to 0–1. Conventions: see
// WorkingImage.h.
#pragma once

#include "core/PixelSize.h"

#include <vips/vips8>

namespace velmora::Filters {

// scale and aspectRatio > 0 and finite, each axis' scale within 10⁻⁴–10⁴;
// outputSize at least 1 × 1 and at most 100,000 pixels a side.
vips::VImage lanczosScale(const vips::VImage& image, double scale, double aspectRatio, PixelSize outputSize);

// The same resampling of a piece placed at a fractional position: output
// pixel centre (x, y) samples the source at ((x + 0.5) / sx − 0.5 + shiftX,
// (y + 0.5) / sy − 0.5 + shiftY). Same limits; shifts finite.
vips::VImage lanczosPlace(const vips::VImage& image, double sx, double sy, double shiftX, double shiftY,
                          PixelSize outputSize);

}  // namespace velmora::Filters
