// Noise reduction ("CINoiseReduction"): an edge-preserving smoothing that
// removes grain whose amplitude is below the noise level and leaves edges
// alone. Conventions: see WorkingImage.h.
#pragma once

#include <vips/vips8>

namespace velmora::Filters {

// The noise level for a denoise strength (0–1): denoise × 0.1 + 0.012.
double noiseLevelFor(double denoise);

// A 5 × 5 bilateral filter: neighbours are averaged with a Gaussian spatial
// weight (σ 1.5 pixels) times a range weight (1 − d²/T²)², where d is the RMS
// colour difference to the centre pixel and T = 2 × noiseLevel, so that
// differences beyond twice the noise level (edges) are not averaged at all.
// Transparent neighbours do not contribute colour; alpha is kept.
// sharpness > 0 adds an unsharp mask of radius 1 and that intensity
// afterwards. noiseLevel ≤ 0 gives the image unchanged.
vips::VImage noiseReduction(const vips::VImage& image, double noiseLevel, double sharpness = 0.0);

}  // namespace velmora::Filters
