/*
 * Reads the device class, the data space and the description out of the raw bytes of an ICC
 * profile. The header is checked first, then the tag table is searched for the description, whose
 * own type decides which of two decoders turns it into UTF-8. Header failures give no result at
 * all, while an unusable description just leaves that field empty. Offsets within the description
 * tag are relative to the tag's start.
 */
#include "imaging/codec/IccProfile.h"

#include <cstdint>

namespace velmora::IccProfile {

namespace {

class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}
    // Subtracts instead of adding, so that a huge offset or count cannot wrap around and pass:
    // with 100 bytes, offset 90 and count 20 fail because 20 > 10.
    bool has(std::size_t offset, std::size_t count) const {
        return offset <= bytes_.size() && count <= bytes_.size() - offset;
    }
    // Big-endian, and without a range check of its own: callers establish the range first.
    std::uint32_t u32(std::size_t offset) const {
        return std::uint32_t(byte(offset)) << 24 | std::uint32_t(byte(offset + 1)) << 16 |
               std::uint32_t(byte(offset + 2)) << 8 | std::uint32_t(byte(offset + 3));
    }
    std::uint16_t u16(std::size_t offset) const {
        return std::uint16_t(std::uint16_t(byte(offset)) << 8 | byte(offset + 1));
    }
    std::string text(std::size_t offset, std::size_t count) const { return std::string(bytes_.substr(offset, count)); }

private:
    std::uint8_t byte(std::size_t offset) const { return std::uint8_t(bytes_[offset]); }
    std::string_view bytes_;
};

// U+00E9 takes the two-byte branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Version 2 'desc' (textDescriptionType): an ASCII string with its length.
std::string asciiDescription(const Reader& r, std::size_t tag, std::size_t tagSize) {
    if (tagSize < 12 || !r.has(tag, 12)) return {};
    const std::uint32_t count = r.u32(tag + 8);
    if (count == 0 || count > tagSize - 12 || !r.has(tag + 12, count)) return {};
    std::string text = r.text(tag + 12, count);
    // The count may cover a terminator and padding, so the text ends at the first NUL.
    if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
    return text;
}

// Version 4 'desc' (multiLocalizedUnicodeType): UTF-16BE records; English
// is preferred, else the first record.
std::string unicodeDescription(const Reader& r, std::size_t tag, std::size_t tagSize) {
    if (tagSize < 16 || !r.has(tag, 16)) return {};
    const std::uint32_t records = r.u32(tag + 8);
    const std::uint32_t recordSize = r.u32(tag + 12);
    if (records == 0 || recordSize < 12) return {};
    std::size_t chosen = 0;
    bool found = false;
    // The cap bounds the work when the file claims a huge number of records.
    for (std::uint32_t i = 0; i < records && i < 256; ++i) {
        const std::size_t rec = tag + 16 + std::size_t(i) * recordSize;
        if (!r.has(rec, 12) || rec + 12 > tag + tagSize) break;
        const bool english = r.text(rec, 2) == "en";
        // The first record is kept as a fallback until an English one replaces it.
        if (!found || english) {
            chosen = rec;
            found = true;
        }
        if (english) break;
    }
    if (!found) return {};
    const std::uint32_t length = r.u32(chosen + 4);
    const std::uint32_t offset = r.u32(chosen + 8);
    if (offset > tagSize || length > tagSize - offset || !r.has(tag + offset, length)) return {};
    std::string out;
    const std::size_t start = tag + offset;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
        std::uint32_t cp = r.u16(start + i);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < length) {
            const std::uint32_t low = r.u16(start + i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600; the extra step
                // skips the low half.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // Just the unpaired high half is replaced; the unit after it is decoded on its own
                // in the next round.
                cp = 0xFFFD;
            }
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = 0xFFFD;
        }
        if (cp == 0) break;
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace

std::optional<IccProfileInfo> inspect(std::string_view bytes) {
    const Reader r(bytes);
    if (!r.has(0, 132)) return std::nullopt;
    const std::uint32_t declared = r.u32(0);
    if (declared < 132 || declared > bytes.size() || r.text(36, 4) != "acsp") return std::nullopt;
    IccProfileInfo info;
    info.deviceClass = r.text(12, 4);
    info.dataSpace = r.text(16, 4);
    const std::uint32_t tags = r.u32(128);
    // Every entry takes 12 bytes after the 132 of header and count, so a declared size of 156
    // allows two tags; this also keeps the unchecked reads in the loop within the bytes.
    if (tags > (declared - 132) / 12) return std::nullopt;
    for (std::uint32_t i = 0; i < tags; ++i) {
        const std::size_t entry = 132 + std::size_t(i) * 12;
        if (r.text(entry, 4) != "desc") continue;
        const std::uint32_t offset = r.u32(entry + 4);
        const std::uint32_t size = r.u32(entry + 8);
        if (offset > declared || size > declared - offset || size < 8) break;
        const std::string type = r.text(offset, 4);
        if (type == "desc") info.description = asciiDescription(r, offset, size);
        else if (type == "mluc") info.description = unicodeDescription(r, offset, size);
        break;
    }
    return info;
}

}  // namespace velmora::IccProfile
