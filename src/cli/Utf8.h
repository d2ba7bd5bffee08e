// Checking UTF-8 in file names, which on Linux are bytes of any kind.
#pragma once

#include <cstddef>
#include <string_view>

namespace velmora::cli {

// The length in bytes (1 to 4) of the well-formed UTF-8 character starting at
// text[at], or 0 when none starts there (a stray byte, a cut-short,
// overlong or surrogate form, or a value past U+10FFFF).
std::size_t utf8CharacterLength(std::string_view text, std::size_t at);

bool isUtf8(std::string_view text);

}  // namespace velmora::cli
