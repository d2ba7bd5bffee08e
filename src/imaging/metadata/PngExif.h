// Internal to the metadata layer: the standard "eXIf" chunk of PNG files.
// exiv2 0.27 stores a PNG's Exif as a "Raw profile type exif" text chunk,
// which many readers ignore; the writer puts it in an "eXIf" chunk instead.
// Never throws; safe from any thread (on different files).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::Metadata::detail {

// The PNG file `file` with tiffBlock (a TIFF-structured Exif block, "II*\0"
// or "MM\0*") as its only Exif: earlier "eXIf" chunks and Exif text profiles
// are dropped, the new chunk goes before the image data. An empty block only
// drops. Nothing when `file` is not a well-formed PNG.
std::optional<std::string> withPngExif(std::string_view file, const std::string& tiffBlock);

}  // namespace velmora::Metadata::detail
