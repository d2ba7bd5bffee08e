// Tone curve ("CIToneCurve"): a smooth, monotone curve through five points
// (monotone cubic interpolation), applied to each colour band alike; alpha is
// kept. Inputs outside 0–1 are taken at the nearest end. Conventions: see
// WorkingImage.h.
#pragma once

#include <vips/vips8>

#include <array>
#include <utility>

namespace velmora::Filters {

using CurvePoint = std::pair<double, double>;  // (input, output)
using CurvePoints = std::array<CurvePoint, 5>;

// The identity: (0, 0), (0.25, 0.25), (0.5, 0.5), (0.75, 0.75), (1, 1).
CurvePoints identityCurve();

// Points must have finite coordinates and strictly increasing inputs.
bool validCurve(const CurvePoints& points);

// The curve's value at x (x clamped to the first and last inputs).
double evaluateCurve(const CurvePoints& points, double x);

vips::VImage toneCurve(const vips::VImage& image, const CurvePoints& points);

}  // namespace velmora::Filters
