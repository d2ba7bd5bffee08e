// Dissolve ("CIDissolveTransition"): source × (1 − t) + target × t, band by
// band (alpha included). Conventions: see WorkingImage.h.
#pragma once

#include <vips/vips8>

namespace velmora::Filters {

// Both pictures in the working form with the same size and band count; t is
// clamped to 0–1 (0 gives the source itself, 1 the target itself).
vips::VImage dissolve(const vips::VImage& source, const vips::VImage& target, double t);

}  // namespace velmora::Filters
