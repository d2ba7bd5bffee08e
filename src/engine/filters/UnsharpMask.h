// Unsharp mask ("CIUnsharpMask"): image + intensity × (image − Gaussian blur
// of the image with standard deviation `radius`), on the colour bands; alpha
// is kept, and the blur weighs colour by alpha so that transparent pixels do
// not darken or tint visible edges. Conventions: see WorkingImage.h.
#pragma once

#include <vips/vips8>

namespace velmora::Filters {

// The radius the render pipeline uses for an effective scale: scale × 0.45 + 0.5.
double unsharpRadiusFor(double effectiveScale);
inline constexpr double kUnsharpIntensity = 0.3;

// radius ≤ 0 or intensity 0 gives the image unchanged.
vips::VImage unsharpMask(const vips::VImage& image, double radius, double intensity);

}  // namespace velmora::Filters
