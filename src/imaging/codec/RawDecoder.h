// RawDecoder: camera raw files (DNG, CR2, CR3, NEF, ARW, ORF, RAF, RW2)
// through LibRaw. LibRaw's errors and exceptions stop here: every function
// gives nothing on failure. Safe to call from any thread (each call has its
// own LibRaw instance).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <vips/vips8>

namespace velmora::RawDecoder {

// True when the file name's extension (any case) is one of the raw ones.
bool hasRawExtension(const std::string& path);

struct RawInfo {
    std::int64_t width = 0;   // of the developed picture, as stored (not turned)
    std::int64_t height = 0;
    int orientation = 1;      // 1–8, what turns it upright
};

// Reads the file's headers only.
std::optional<RawInfo> inspect(const std::string& path);

// Develops the picture: 16-bit RGB in sRGB, as stored (not turned upright).
// halfSize develops at half the width and height, much faster (thumbnails).
// Gives nothing when the raw data is damaged, missing or shorter than the
// headers declare, rather than a picture filled in from nothing.
std::optional<vips::VImage> develop(const std::string& path, bool halfSize);

}  // namespace velmora::RawDecoder
