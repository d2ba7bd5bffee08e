// Names shown on a terminal: control characters (C0, DEL and C1, and the
// bidirectional marks, embeddings, overrides and isolates) and bytes that
// are not UTF-8 are written as \xNN (each byte), and a backslash as \\, so that a
// file name can neither move the cursor, change colours nor pass for
// another name.
#pragma once

#include <string>
#include <string_view>

namespace velmora::cli {

std::string terminalText(std::string_view text);

}  // namespace velmora::cli
