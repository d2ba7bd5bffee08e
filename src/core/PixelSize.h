// Core value types: plain values, copied and compared by value; no I/O, no
// threads, no exceptions except where a function says so.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

namespace velmora {

// The integer size of a picture or frame, in pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    friend bool operator==(const PixelSize&, const PixelSize&) = default;

    // "4000 × 3000" (U+00D7 between blanks).
    std::string text() const;
};

// Keyed encoding {"width": w, "height": h}; decoding requires both keys as
// integers and throws nlohmann::json::exception otherwise.
void to_json(nlohmann::json& j, const PixelSize& size);
void from_json(const nlohmann::json& j, PixelSize& size);

// A rectangle in picture coordinates (origin at the bottom-left, y up).
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace velmora
