// The records of `velmora-cli --json`: one JSON object per line on standard
// output. File names on Linux are bytes, not text: a name that is not UTF-8
// (a Latin-1 name from an old camera card) is written with its invalid
// bytes replaced by U+FFFD under its own key, and losslessly as base64 under
// the key + "_bytes" ("input" and "input_bytes"). Every line is valid JSON.
//
// Writing never throws. With SIGPIPE ignored (Interrupts does that), a
// reader that has gone (`--json | head -1`) shows as a failed write: later
// records are dropped quietly and the caller goes on.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::cli {

std::string base64(std::string_view bytes);
// The bytes of base64 text; nothing when it holds a character outside the
// alphabet. Padding ends the text.
std::optional<std::string> fromBase64(std::string_view text);

// Sets record[key] to a file name or path, as described above.
void putName(nlohmann::ordered_json& record, const std::string& key, const std::string& name);

// The record as one line of JSON (no newline); invalid UTF-8 in any text of
// it is replaced by U+FFFD.
std::string jsonLine(const nlohmann::ordered_json& record);

// Writes whole lines to a descriptor (standard output by default).
class RecordWriter {
public:
    explicit RecordWriter(int fd = 1) : fd_(fd) {}
    // False once the reader has gone or writing failed; later records are
    // dropped.
    bool write(const nlohmann::ordered_json& record);
    bool readerGone() const { return gone_; }

private:
    int fd_;
    bool gone_ = false;
};

}  // namespace velmora::cli
