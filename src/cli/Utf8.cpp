/*
 * Decodes UTF-8 strictly, one character at a time; the whole-text check advances by each decoded
 * length and stops at the first 0.
 */
#include "cli/Utf8.h"

#include <cstdint>

namespace velmora::cli {

// The lead byte is read before any bounds check, so at must be below text.size().
std::size_t utf8CharacterLength(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    const std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    // Keeps the lead byte's payload bits: for length 2 the mask is 0x7F >> 2 = 0x1F.
    std::uint32_t value = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(text[at + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the 0x80 minimum for two bytes, so it is refused.
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

bool isUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8CharacterLength(text, at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

}  // namespace velmora::cli
