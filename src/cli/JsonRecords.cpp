/*
 * Turns records into single lines of JSON text and sends them to a descriptor, carrying names that
 * are not UTF-8 as base64 beside their readable form. putName fills a record, jsonLine serialises
 * it, and RecordWriter::write adds the newline and loops until the whole line is out. The first
 * failed write sets a flag that makes later calls return at once.
 */
#include "cli/JsonRecords.h"

#include "cli/Utf8.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace velmora::cli {

namespace {

constexpr char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64(std::string_view bytes) {
    const char* digits = base64Alphabet;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 3; ++k)
            v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        // A group of n bytes gives n + 1 digits, then padding: the single byte 0x4D becomes v =
        // 0x4D0000, digits 19 and 16, so "TQ==".
        for (std::size_t k = 0; k < 4; ++k) out += k <= n ? digits[(v >> (18 - 6 * k)) & 63] : '=';
    }
    return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        const char* at = std::strchr(base64Alphabet, c);
        // strchr also finds the terminating zero, so a NUL in the text needs its own test.
        if (!at || c == '\0') return std::nullopt;
        buffer = (buffer << 6) | std::uint32_t(at - base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

void putName(nlohmann::ordered_json& record, const std::string& key, const std::string& name) {
    record[key] = name;
    if (!isUtf8(name)) record[key + "_bytes"] = base64(name);
}

std::string jsonLine(const nlohmann::ordered_json& record) {
    return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool RecordWriter::write(const nlohmann::ordered_json& record) {
    if (gone_) return false;
    const std::string line = jsonLine(record) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            gone_ = true;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

}  // namespace velmora::cli
