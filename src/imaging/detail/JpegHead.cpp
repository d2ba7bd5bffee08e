/*
 * Hops from marker to marker by the declared segment lengths, without looking inside the segments,
 * until the first scan header ends, the bytes run out or the pattern breaks.
 */
#include "imaging/detail/JpegHead.h"

#include <cstdint>

namespace velmora::detail::JpegHead {

namespace {

constexpr std::uint8_t markerByte = 0xFF;
constexpr std::uint8_t startOfImage = 0xD8;
constexpr std::uint8_t endOfImage = 0xD9;
constexpr std::uint8_t startOfScan = 0xDA;

// Markers without a length field: TEM and the restart markers.
bool standsAlone(std::uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7); }

}  // namespace

Scan scan(std::string_view bytes) {
    using Result = Scan::Result;
    // Plain char may be signed; without the cast 0xFF could compare as -1.
    auto at = [&](std::size_t i) { return std::uint8_t(bytes[i]); };
    if (bytes.size() < 2) return {};
    if (at(0) != markerByte || at(1) != startOfImage) return {Result::malformed};

    std::size_t pos = 2;
    while (true) {
        if (pos + 2 > bytes.size()) return {};
        if (at(pos) != markerByte) return {Result::malformed};
        const std::uint8_t marker = at(pos + 1);
        if (marker == markerByte) {  // fill byte before a marker
            // One byte only: the second 0xFF may itself begin the marker.
            ++pos;
            continue;
        }
        if (standsAlone(marker)) {
            pos += 2;
            continue;
        }
        if (marker == startOfImage || marker == endOfImage || marker == 0x00) return {Result::malformed};
        if (pos + 4 > bytes.size()) return {};
        const std::size_t length = std::size_t(at(pos + 2)) << 8 | at(pos + 3);
        if (length < 2) return {Result::malformed};
        // The length counts its own two bytes but not the marker: at pos 2, length bytes 00 10
        // give 16, so end is 20.
        const std::size_t end = pos + 2 + length;
        if (marker == startOfScan) {
            if (end > bytes.size()) return {};
            return {Result::complete, end, 2 + length};
        }
        // May land past the buffer; the next pass then returns incomplete before reading there.
        pos = end;
    }
}

}  // namespace velmora::detail::JpegHead
