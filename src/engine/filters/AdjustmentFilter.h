// One automatic adjustment: a filter name and its parameters, keyed by the
// image framework's parameter names ("inputRadius", "inputPoint0", …).
// Numbers are numbers; points are lists of two numbers (x, y). A plain value.
// Conventions of the filters: see WorkingImage.h.
#pragma once

#include "core/PropertyValue.h"

#include <string>

namespace velmora {

struct AdjustmentFilter {
    std::string name;
    PropertyDictionary parameters;

    friend bool operator==(const AdjustmentFilter&, const AdjustmentFilter&) = default;
};

namespace FilterNames {
inline constexpr const char* toneCurve = "CIToneCurve";
inline constexpr const char* vibrance = "CIVibrance";
inline constexpr const char* highlightShadowAdjust = "CIHighlightShadowAdjust";
}  // namespace FilterNames

}  // namespace velmora
