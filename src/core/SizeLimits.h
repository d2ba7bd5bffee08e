// SizeLimits: the largest output size planning allows.
#pragma once

#include <cstdint>

namespace velmora {

// The limits of one planning call. Every caller passes the standard value.
struct SizeLimits {
    std::int64_t maxPixels = 120'000'000;
    std::int64_t maxSide = 16'384;

    static constexpr SizeLimits standard() { return {}; }
    friend bool operator==(const SizeLimits&, const SizeLimits&) = default;
};

}  // namespace velmora
