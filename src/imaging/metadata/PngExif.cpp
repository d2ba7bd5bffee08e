/*
 * Rebuilds a PNG chunk by chunk in a new string, leaving out old Exif carriers and adding one
 * fresh "eXIf" chunk. Kept chunks are copied byte for byte with their stored CRC; only the new
 * chunk gets a computed one.
 */
#include "imaging/metadata/PngExif.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>


namespace velmora::Metadata::detail {

namespace {

constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);

std::uint32_t crc32(std::string_view bytes) {
    // Built on the first call; initialisation of a function-local static is thread-safe, and the
    // table is constant afterwards.
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::uint32_t bigEndian(const char* p) {
    // Read as unsigned, since a plain char of 0x80 or more could sign-extend and spoil the upper
    // bits.
    auto b = reinterpret_cast<const unsigned char*>(p);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

void appendBigEndian(std::string& out, std::uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}

std::string chunk(std::string_view type, std::string_view data) {
    std::string out;
    // The length field counts the data alone, while the CRC covers type and data but not the
    // length.
    appendBigEndian(out, std::uint32_t(data.size()));
    std::string typeAndData(type);
    typeAndData += data;
    out += typeAndData;
    appendBigEndian(out, crc32(typeAndData));
    return out;
}

// Text chunks that hold an Exif profile in ImageMagick's convention.
bool isExifTextProfile(std::string_view type, std::string_view data) {
    if (type != "tEXt" && type != "zTXt" && type != "iTXt") return false;
    std::string_view keyword = data.substr(0, data.find('\0'));
    return keyword == "Raw profile type exif" || keyword == "Raw profile type APP1";
}

}  // namespace

std::optional<std::string> withPngExif(std::string_view file, const std::string& tiffBlock) {
    try {
        if (file.size() < signature.size() || file.substr(0, 8) != signature) return std::nullopt;

        std::string out(signature);
        // An empty block counts as already inserted, so the loop only drops chunks.
        bool inserted = tiffBlock.empty();
        bool ended = false;
        std::size_t pos = signature.size();
        while (!ended) {
            // Length, type and CRC take 4 bytes each, so 12 is the smallest chunk. A file that
            // runs out before IEND fails here.
            if (file.size() - pos < 12) return std::nullopt;
            std::uint32_t length = bigEndian(file.data() + pos);
            // Subtracting from the remaining size avoids the overflow that adding 12 to a huge
            // length could cause. With 100 bytes left, a length of 88 is the largest accepted.
            if (length > file.size() - pos - 12) return std::nullopt;
            std::string_view type(file.data() + pos + 4, 4);
            std::string_view data(file.data() + pos + 8, length);
            std::string_view whole(file.data() + pos, std::size_t(length) + 12);
            pos += whole.size();

            // The first IDAT triggers the insertion; IEND is the fallback when no IDAT came before
            // it.
            if (!inserted && (type == "IDAT" || type == "IEND")) {
                out += chunk("eXIf", tiffBlock);
                inserted = true;
            }
            if (type == "eXIf" || isExifTextProfile(type, data)) continue;
            out += whole;
            // Stops after IEND is copied, so bytes behind it do not reach the result.
            ended = type == "IEND";
        }
        return out;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace velmora::Metadata::detail
