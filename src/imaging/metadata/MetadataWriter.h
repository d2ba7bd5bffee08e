// Writing the property dictionary into a picture's metadata: the inverse of
// Metadata::read, so that what is written reads back under the same keys.
// "{Exif}", "{TIFF}" and "{GPS}" become the Exif block, "{IPTC}" an IPTC-IIM
// record (or its XMP equivalents where IIM has no place), "{ExifAux}" the XMP
// "aux" namespace. Top-level "Orientation", "DPIWidth" and "DPIHeight" fill the
// main directory's orientation and resolution when "{TIFF}" does not give
// them. Other keys are ignored. The file's existing Exif, IPTC and XMP are
// replaced as a whole; its colour profile and pixels are kept. PNG files get
// their Exif in the standard "eXIf" chunk.
//
// Failures are results, never exceptions: every function reports false or an
// empty result when exiv2 cannot do it. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/PropertyValue.h"

namespace velmora::Metadata {

// Rewrites the metadata of an encoded file in place (JPEG, PNG, TIFF, WebP;
// not HEIC). False when the file cannot be opened or written.
bool write(const std::string& path, const PropertyDictionary& properties);

// The same edit on a whole encoded file held in memory: the edited file, or
// nothing when exiv2 cannot edit it.
std::optional<std::string> rewrite(std::string_view file, const PropertyDictionary& properties);

// The same edit on the head of a JPEG as it is being encoded: `head` runs from
// the start of the file through its first start-of-scan header, the last
// `scanHeaderLength` bytes. Returns the edited head, which ends with the same
// scan header, so that it followed by the rest of the encoder's output is
// the file `write` would make. Nothing when exiv2 cannot edit it.
std::optional<std::string> rewriteJpegHead(std::string_view head, std::size_t scanHeaderLength,
                                           const PropertyDictionary& properties);

// A little-endian TIFF-structured Exif block (starting "II*\0") for
// containers that carry Exif as a blob (HEIC); empty when there is no Exif.
std::string exifBlock(const PropertyDictionary& properties);

// An XMP packet with the "{ExifAux}" entries and the "{IPTC}" entries in
// their XMP form, for containers without IPTC-IIM (HEIC); empty when there is
// nothing to say.
std::string xmpPacket(const PropertyDictionary& properties);

// Horizontal and vertical resolution in dots per inch from top-level
// "DPIWidth"/"DPIHeight" (numbers or numeric texts), else from "{TIFF}"
// "XResolution"/"YResolution" and "ResolutionUnit" (2 inches, 3 centimetres).
std::optional<std::pair<double, double>> dotsPerInch(const PropertyDictionary& properties);

}  // namespace velmora::Metadata
