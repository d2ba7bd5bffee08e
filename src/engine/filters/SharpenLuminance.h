// Luminance sharpening ("CISharpenLuminance"): sharpens the luma only. With
// Y = 0.2126 R + 0.7152 G + 0.0722 B and B the Gaussian blur of Y (standard
// deviation `radius`), every colour band gets sharpness × (Y − B) added, so
// that luma gains detail while the colour differences R − Y, B − Y (hue and
// saturation) stay as they were. Alpha is kept; transparent pixels do not
// count in the blur. Conventions: see WorkingImage.h.
#pragma once

#include <vips/vips8>

namespace velmora::Filters {

// The render pipeline's parameters: sharpness = sharpen × 1.1, radius =
// min(scale, 4) × 0.5 + 1.
double sharpenSharpnessFor(double sharpen);
double sharpenRadiusFor(double scale);

// sharpness 0 or radius ≤ 0 gives the image unchanged.
vips::VImage sharpenLuminance(const vips::VImage& image, double sharpness, double radius);

}  // namespace velmora::Filters
