// OutputPlan: the sizes size planning settles for one picture.
#pragma once

#include <cstdint>

#include "core/PixelSize.h"

namespace velmora {

// The result of size planning for one picture.
struct OutputPlan {
    PixelSize input;             // each side at least 1
    PixelSize output;            // the size that will be made
    std::int64_t requested = 1;  // 1, 2 or 4
    double effectiveScale = 1;   // between 1 and requested
    bool limited = false;        // the limits forced a scale below the request

    friend bool operator==(const OutputPlan&, const OutputPlan&) = default;
};

}  // namespace velmora
