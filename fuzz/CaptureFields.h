// The capture target's input layout, shared with the regression tests that
// replay its findings: the bytes split at line feeds into, in order,
//   0 DateTimeOriginal   1 OffsetTimeOriginal   2 Latitude    3 LatitudeRef
//   4 Longitude          5 LongitudeRef         6 Altitude    7 AltitudeRef
//   8 DateTimeDigitized  9 OffsetTimeDigitized  10 TIFF DateTime  11 OffsetTime
// A GPS number line that reads whole as a number (strtod: "nan", "inf",
// "1e999", hexadecimal) becomes a number entry, otherwise a text entry, so
// that mistyped entries are reached too; missing lines are missing keys.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/PropertyKeys.h"
#include "core/PropertyValue.h"

namespace velmora::fuzz {

struct CaptureFields {
    std::vector<std::string> lines;

    CaptureFields(const std::uint8_t* data, std::size_t size) : lines(1) {
        for (std::size_t i = 0; i < size; ++i) {
            if (data[i] == '\n') lines.emplace_back();
            else lines.back().push_back(static_cast<char>(data[i]));
        }
    }

    std::optional<std::string> line(std::size_t i) const {
        if (i < lines.size()) return lines[i];
        return std::nullopt;
    }

    PropertyDictionary properties() const {
        using namespace PropertyKey;
        PropertyDictionary exif, tiff, gps;
        auto put = [&](PropertyDictionary& block, const char* key, std::size_t i, bool maybeNumber) {
            if (const auto text = line(i)) block[key] = maybeNumber ? numberOrText(*text) : PropertyValue(*text);
        };
        put(exif, ExifDateTimeOriginal, 0, false);
        put(exif, ExifOffsetTimeOriginal, 1, false);
        put(gps, GPSLatitude, 2, true);
        put(gps, GPSLatitudeRef, 3, false);
        put(gps, GPSLongitude, 4, true);
        put(gps, GPSLongitudeRef, 5, false);
        put(gps, GPSAltitude, 6, true);
        put(gps, GPSAltitudeRef, 7, true);
        put(exif, ExifDateTimeDigitized, 8, false);
        put(exif, ExifOffsetTimeDigitized, 9, false);
        put(tiff, TIFFDateTime, 10, false);
        put(exif, ExifOffsetTime, 11, false);
        return {{ExifDictionary, exif}, {TIFFDictionary, tiff}, {GPSDictionary, gps}};
    }

private:
    static PropertyValue numberOrText(const std::string& text) {
        if (!text.empty()) {
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (end == text.c_str() + text.size()) return value;
        }
        return text;
    }
};

}  // namespace velmora::fuzz
