// Helpers shared by the metadata and image destination tests: a temporary
// folder, synthetic bitmaps, an independent reader (exiftool) and a full
// property dictionary of the kind a camera file gives.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include <vips/vips8>

#include "core/PropertyValue.h"
#include "imaging/Bitmap.h"
#include "imaging/Imaging.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace velmora::fixtures {

using support::TempFolder;
using support::readFile;

// A picture whose colour varies across it; alpha, when asked for, is 0 in the
// left half and 255 in the right half.
inline Bitmap gradientBitmap(int width, int height, AlphaKind alpha = AlphaKind::noneSkipLast,
                             std::int64_t rowPadding = 0) {
    Bitmap b;
    b.width = width;
    b.height = height;
    // Padding makes a row longer than its pixels: width 10 with rowPadding 8 gives 48 bytes, of
    // which the loop fills 40.
    b.rowBytes = width * 4 + rowPadding;
    b.alpha = alpha;
    b.pixels.assign(std::size_t(b.rowBytes * height), 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = b.row(y) + x * 4;
            // Integer division puts the middle column of an odd width on the opaque side: at width
            // 5, columns 0 and 1 get 0 and columns 2 to 4 get 255.
            std::uint8_t a = alpha == AlphaKind::noneSkipLast ? 255 : (x < width / 2 ? 0 : 255);
            // Red runs from 40 at the left edge to 200 at the right, green from 60 at the top to
            // 180 at the bottom. The max keeps a picture one pixel wide or high from dividing by
            // zero.
            p[0] = std::uint8_t(40 + 160 * x / std::max(1, width - 1));
            p[1] = std::uint8_t(60 + 120 * y / std::max(1, height - 1));
            p[2] = 120;
            if (alpha == AlphaKind::premultipliedLast)
                for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(p[c] * a / 255);
            // For premultiplied alpha the colours are already scaled here: a is 0 or 255, so they
            // became black or stayed exactly as they were.
            p[3] = alpha == AlphaKind::noneSkipLast ? 255 : a;
        }
    }
    return b;
}

// Runs exiftool on a file: one JSON object with group-qualified names
// ("IFD0:Software", "GPS:GPSLatitude", …) and plain numbers (-n).
inline nlohmann::json exiftool(const std::string& path) {
    std::string command = "exiftool -j -n -G1 -a '" + path + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    // Failures give a null JSON value rather than an exception, so a caller has to check for the
    // tags it expects.
    if (!pipe) return {};
    std::string output;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    ::pclose(pipe);
    // With exceptions off, empty or broken output, as when exiftool is not installed, comes back
    // as a discarded value and ends as null below.
    auto parsed = nlohmann::json::parse(output, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty()) return {};
    return parsed[0];
}

// Runs exiftool to write tags into a file in place; true on success.
inline bool exiftoolWrite(const std::string& path, const std::string& arguments) {
    // `arguments` reaches the shell unquoted, so one string can carry several tags, and a value
    // with spaces must bring its own quotes. -overwrite_original keeps exiftool from leaving a
    // backup copy beside the file.
    std::string command = "exiftool -q -overwrite_original " + arguments + " '" + path + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// The bytes of an ICC profile that libvips finds by name; an empty string when it cannot load it.
inline std::string vipsProfile(const char* name) {
    Imaging::initialize();
    VipsBlob* blob = nullptr;
    if (vips_profile_load(name, &blob, nullptr) != 0) return {};
    std::size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    // Copied before the unref below, because `data` points into memory the blob owns.
    std::string bytes(static_cast<const char*>(data), size);
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
}

// A small plain JPEG made by libvips, with no metadata of ours.
inline void writePlainJpeg(const std::string& path, int width = 32, int height = 24) {
    Imaging::initialize();
    // Black times 1 plus 128 is an even mid grey in three bands. linear() yields floats, hence the
    // cast back to 8 bits before saving.
    vips::VImage::black(width, height, vips::VImage::option()->set("bands", 3))
        .linear(1.0, 128.0)
        .cast(VIPS_FORMAT_UCHAR)
        .jpegsave(path.c_str());
}


// The metadata a camera file typically carries, in the codec service's form.
inline PropertyDictionary cameraProperties() {
    // The times agree across the dictionaries: 17:30:00 at +01:00 is 16:30 UTC, which the GPS
    // TimeStamp and the IPTC TimeCreated match. Change them together. OffsetTime differs because
    // it belongs to the TIFF DateTime, not to the capture time.
    PropertyDictionary exif{
        {"DateTimeOriginal", "2026:06:10 17:30:00"},
        {"DateTimeDigitized", "2026:06:10 17:30:00"},
        {"OffsetTimeOriginal", "+01:00"},
        {"OffsetTimeDigitized", "+01:00"},
        {"OffsetTime", "+02:00"},
        {"ExposureTime", 0.004},
        {"FNumber", 2.8},
        {"ISOSpeedRatings", PropertyList{200}},
        {"FocalLength", 35.0},
        {"ExposureBiasValue", -0.5},
        {"Flash", 16},
        {"LensModel", "Velmora 35mm F2.8"},
        {"BodySerialNumber", "B-12345"},
        {"ExifVersion", PropertyList{2, 3, 2}},
        {"UserComment", "Grüße aus Zürich"},
        {"PixelXDimension", 4000},
        {"PixelYDimension", 3000},
    };
    PropertyDictionary tiff{
        {"Make", "Velmora Camera Co."},
        {"Model", "VC-1"},
        {"Orientation", 1},
        {"DateTime", "2026:06:11 09:00:00"},
        {"Artist", "Ada Example"},
        {"Copyright", "© 2026 Ada Example"},
        {"XResolution", 300},
        {"YResolution", 300},
        {"ResolutionUnit", 2},
        {"Software", "Velmora"},
    };
    // Coordinates are unsigned and the Ref entries carry the direction: 33.8688 with "S" means
    // -33.8688. AltitudeRef 1 likewise puts the 12.5 metres below sea level.
    PropertyDictionary gps{
        {"GPSVersion", PropertyList{2, 3, 0, 0}},
        {"Latitude", 33.8688},
        {"LatitudeRef", "S"},
        {"Longitude", 151.2093},
        {"LongitudeRef", "E"},
        {"Altitude", 12.5},
        {"AltitudeRef", 1},
        {"TimeStamp", "16:30:05.25"},
        {"DateStamp", "2026:06:10"},
        {"ImgDirection", 123.5},
        {"ImgDirectionRef", "T"},
        {"Speed", 4.0},
        {"SpeedRef", "K"},
        {"ProcessingMethod", "GPS"},
    };
    PropertyDictionary iptc{
        {"ObjectName", "Harbour at dusk"},
        {"Keywords", PropertyList{"harbour", "dusk", "Sydney"}},
        {"Caption/Abstract", "Boats in the harbour."},
        {"By-line", "Ada Example"},
        {"CopyrightNotice", "© 2026 Ada Example"},
        {"City", "Sydney"},
        {"Country/PrimaryLocationName", "Australia"},
        {"DateCreated", "20260610"},
        {"TimeCreated", "173000+0100"},
    };
    // LensModel repeats the Exif value, while SerialNumber differs from BodySerialNumber, so a
    // result shows which of the two it came from. -1/3 has no exact binary form, so compare it
    // with a tolerance.
    PropertyDictionary aux{
        {"LensInfo", PropertyList{35, 35, 2.8, 2.8}},
        {"LensModel", "Velmora 35mm F2.8"},
        {"SerialNumber", "SN-998877"},
        {"LensSerialNumber", "L-4242"},
        {"ImageNumber", 1234},
        {"OwnerName", "Ada Example"},
        {"Firmware", "1.0.2"},
        {"FlashCompensation", -1.0 / 3.0},
    };
    return PropertyDictionary{
        {"{Exif}", exif}, {"{TIFF}", tiff}, {"{GPS}", gps}, {"{IPTC}", iptc}, {"{ExifAux}", aux},
    };
}

}  // namespace velmora::fixtures
