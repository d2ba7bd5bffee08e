// UpscaleFactor: the enlargement the user asks for (1×, 2× or 4×).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace velmora {

// The enlargement the user asks for; the enumerator's value is its integer.
enum class UpscaleFactor : std::int64_t { x1 = 1, x2 = 2, x4 = 4 };

inline constexpr std::array<UpscaleFactor, 3> allUpscaleFactors{UpscaleFactor::x1, UpscaleFactor::x2,
                                                                  UpscaleFactor::x4};

constexpr std::int64_t intValue(UpscaleFactor f) { return static_cast<std::int64_t>(f); }

// Accepts exactly 1, 2 and 4.
std::optional<UpscaleFactor> upscaleFactorFromInt(std::int64_t value);

// "Same size", "2×", "4×".
std::string label(UpscaleFactor f);

}  // namespace velmora
