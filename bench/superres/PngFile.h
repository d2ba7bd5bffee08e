// 8-bit RGB PNG files for the benchmark tools, through libpng's simplified
// interface. Failures throw std::runtime_error with the file name.
#pragma once

#include "superres/network/RgbImage.h"

#include <string>

namespace velmora::bench {

// Any PNG, converted to RGB; samples become value / 255.
RgbImage readPng(const std::string& path);
// Samples clamped to [0, 1] and rounded to 8 bits.
void writePng(const std::string& path, const RgbImage& image);

// The same for binary PPM (P6, maxval 255), the format of the test data.
RgbImage readPpm(const std::string& path);
void writePpm(const std::string& path, const RgbImage& image);

}  // namespace velmora::bench
