// The separable resampling operation behind lanczosScale and the smooth base
// of the highlight–shadow adjustment: any band count; with 4 bands the fourth
// is alpha (colour resampled premultiplied, then divided; alpha and colour
// clamped to 0–1). Throws vips::VError.
#pragma once

#include "engine/filters/detail/ResampleTable.h"

#include <vips/vips8>

namespace velmora::Filters::detail {

// Output pixel centre (x, y) reads the source at ((x + 0.5) / sx − 0.5 +
// shiftX, (y + 0.5) / sy − 0.5 + shiftY).
vips::VImage resample(const vips::VImage& image, double sx, double sy, int outputWidth, int outputHeight,
                      ResampleKernel kernel, double shiftX = 0, double shiftY = 0);

// The image behind a small, thread-safe tile cache, unless its pixels are in
// memory already. Neighbourhood operations ask for overlapping areas (each
// output tile needs a margin around it); behind the cache the work upstream
// is done once per pixel instead of once per overlapping request. The cache
// holds three rows of 128 × 128 tiles across the picture and is emptied when
// each render ends.
vips::VImage cachedForNeighbourhoods(const vips::VImage& image);

// A Gaussian blur of standard deviation sigma > 0 over all bands alike.
vips::VImage gaussianBlur(const vips::VImage& image, double sigma);

}  // namespace velmora::Filters::detail
