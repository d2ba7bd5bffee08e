#include "cli/TerminalText.h"

#include <cstdio>

#include "cli/Utf8.h"

namespace velmora::cli {

namespace {

void escape(std::string& out, unsigned char byte) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
    out += buffer;
}

// U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069.
bool isBidiControl(std::string_view c) {
    if (c == "\xD8\x9C") return true;
    if (c.size() != 3 || static_cast<unsigned char>(c[0]) != 0xE2) return false;
    const auto b1 = static_cast<unsigned char>(c[1]), b2 = static_cast<unsigned char>(c[2]);
    if (b1 == 0x80) return b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE);
    return b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9;
}

}  // namespace

std::string terminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8CharacterLength(text, i);
        if (length == 0 || c < 0x20 || c == 0x7F) {
            escape(out, c);
            ++i;
        } else if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (isBidiControl(text.substr(i, length))) {
            // Marks, embeddings, overrides and isolates reorder what follows
            // them on the terminal: a name could show as another one.
            for (std::size_t k = 0; k < length; ++k) escape(out, static_cast<unsigned char>(text[i + k]));
            i += length;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080 to U+009F: the C1 controls (CSI among them).
            escape(out, c);
            escape(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

}  // namespace velmora::cli
