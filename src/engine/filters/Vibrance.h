// Vibrance ("CIVibrance"): moves colours away from their luma, the less
// saturated ones more. With sat = max(R, G, B) − min(R, G, B) and Y the luma,
// each colour becomes Y + (C − Y) × f, f = 1 + amount × (1 − sat) for amount
// > 0 and 1 + amount for amount < 0 (a plain desaturation). Greys stay grey;
// alpha is kept. Conventions: see WorkingImage.h.
#pragma once

#include <vips/vips8>

namespace velmora::Filters {

// amount in −1…1 (clamped); 0 gives the image unchanged.
vips::VImage vibrance(const vips::VImage& image, double amount);

}  // namespace velmora::Filters
