// Highlight–shadow adjustment ("CIHighlightShadowAdjust"): lifts shadows and
// holds back highlights according to the local brightness b, the luma blurred
// with a Gaussian of standard deviation `radius` (the pixel's own luma when
// radius ≤ 0). Each colour band is multiplied by
//   1 + 1.5 × shadowAmount × (1 − b)² − 1.5 × (1 − highlightAmount) × b × (1 − b),
// so local contrast is kept and hues do not shift. shadowAmount 0 and
// highlightAmount 1 change nothing. Alpha is kept. Large radii are blurred on
// a reduced copy of the luma, so the cost does not grow with the radius.
// Conventions: see WorkingImage.h.
#pragma once

#include <vips/vips8>

namespace velmora::Filters {

// shadowAmount in −1…1, highlightAmount in 0…1 (both clamped).
vips::VImage highlightShadowAdjust(const vips::VImage& image, double radius, double shadowAmount,
                                   double highlightAmount);

}  // namespace velmora::Filters
