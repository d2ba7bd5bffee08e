// Automatic adjustments (the image framework's auto-adjustment filters, with
// enhancement on and red-eye correction off): a small copy of the picture is
// analysed and gives an ordered list of filters, which are then applied to
// the full picture. Conventions: see WorkingImage.h.
//
// The list holds, in this order and each only when the picture needs it:
// - "CIVibrance" ("inputAmount"): for dull colours;
// - "CIToneCurve" ("inputPoint0" … "inputPoint4", each (x, y)): black and
//   white points from the 0.5 % and 99.5 % luma percentiles, and a midtone
//   correction when the median luma is far from the middle;
// - "CIHighlightShadowAdjust" ("inputRadius", "inputShadowAmount",
//   "inputHighlightAmount"): for large dark or bright areas. The radius is
//   chosen for the analysed copy (1 % of its longest side).
// A picture that needs nothing gives an empty list.
#pragma once

#include "engine/filters/AdjustmentFilter.h"

#include <vips/vips8>

#include <vector>

namespace velmora::Filters {

inline constexpr int kAnalysisSize = 1024;

struct AnalysisCopy {
    vips::VImage image;  // the picture itself when it is small enough
    double scale = 1.0;  // g: copy size ÷ picture size (1 when not reduced)
};

// The picture reduced (high-quality downsampling) so that its longest side is
// at most `longestSide`; scale = longestSide ÷ longest side when reduced.
AnalysisCopy analysisCopy(const vips::VImage& image, int longestSide = kAnalysisSize);

// Analyses the copy (computes its pixels; a larger picture is reduced first)
// and gives the filters it needs, in the order to apply them.
std::vector<AdjustmentFilter> autoAdjustmentFilters(const vips::VImage& analysisImage);

// Applies one filter of that list to `image` (lazy). For
// "CIHighlightShadowAdjust", when analysisScale < 1 and "inputRadius" holds a
// number, the radius is divided by analysisScale first (it was chosen for the
// small copy). A filter that gives no output (an unknown name, unusable
// parameters) gives `image` unchanged; missing parameters take the
// framework's defaults.
vips::VImage applyFilter(const vips::VImage& image, const AdjustmentFilter& filter, double analysisScale);

// True when applyFilter knows the filter and can use its parameters.
bool canApply(const AdjustmentFilter& filter);

}  // namespace velmora::Filters
