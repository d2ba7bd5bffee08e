// Internal to the metadata layer: the standard "eXIf" chunk of PNG files.
// exiv2 0.27 stores a PNG's Exif as a "Raw profile type exif" text chunk,
// which many readers ignore; the writer puts it in an "eXIf" chunk instead.
// Never throws; safe from any thread (on different files).
#pragma once

#include <string>

namespace velmora::Metadata::detail {

// Rewrites the PNG file at path with tiffBlock (a TIFF-structured Exif block,
// "II*\0" or "MM\0*") as its only Exif: earlier "eXIf" chunks and Exif text
// profiles are dropped, the new chunk goes before the image data. An empty
// block only drops. False when the file is not a well-formed PNG or cannot
// be rewritten.
bool replacePngExif(const std::string& path, const std::string& tiffBlock);

}  // namespace velmora::Metadata::detail
