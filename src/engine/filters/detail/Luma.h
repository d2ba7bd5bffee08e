// Luma of the working form's encoded RGB (Rec. 709 weights), shared by the
// sharpening and tone filters, with vectorised row helpers.
#pragma once

#include <cstddef>

namespace velmora::Filters::detail {

inline constexpr float kLumaRed = 0.2126f;
inline constexpr float kLumaGreen = 0.7152f;
inline constexpr float kLumaBlue = 0.0722f;

// One luma value per RGB pixel.
void lumaRow3(const float* rgb, float* luma, std::size_t pixels);

// Two values per RGBA pixel: luma × alpha, alpha.
void lumaAlphaRow(const float* rgba, float* out, std::size_t pixels);

// out[3x + c] = rgb[3x + c] + add[x] for the three colour bands (out may be rgb).
void addToEachBand3(float* out, const float* rgb, const float* add, std::size_t pixels);

}  // namespace velmora::Filters::detail
