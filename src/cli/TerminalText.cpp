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
