// A finished picture in memory: 8 bits per component, four components per
// pixel (red, green, blue, then alpha or an ignored byte), rows of rowBytes.
// A plain value that owns its pixels; moving is cheap, copying copies them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/PixelBuffer.h"

namespace velmora {

// The colour space pixels are encoded in: an ICC profile, or sRGB when empty.
struct ColorSpace {
    std::string iccProfile;  // raw ICC bytes; empty means sRGB

    static ColorSpace sRGB() { return {}; }
    bool isSRGB() const { return iccProfile.empty(); }
    friend bool operator==(const ColorSpace&, const ColorSpace&) = default;
};

// What the fourth byte of each pixel holds.
enum class AlphaKind {
    noneSkipLast,       // ignored byte (opaque picture)
    premultipliedLast,  // alpha, colour premultiplied by it
    last,               // alpha, colour not premultiplied
};

struct Bitmap {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t rowBytes = 0;  // at least width * 4
    PixelBuffer pixels;  // height * rowBytes bytes
    ColorSpace colorSpace;
    AlphaKind alpha = AlphaKind::noneSkipLast;

    bool hasAlpha() const { return alpha != AlphaKind::noneSkipLast; }
    std::uint8_t* row(std::int64_t y) { return pixels.data() + y * rowBytes; }
    const std::uint8_t* row(std::int64_t y) const { return pixels.data() + y * rowBytes; }
};

}  // namespace velmora
