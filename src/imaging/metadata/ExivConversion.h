// Internal to the metadata layer: where exiv2's Exif, IPTC and XMP data meet
// the property dictionary, both ways, through the one tag table
// (MetadataTags.h). Functions here may throw exiv2's exceptions; the public
// entry points (MetadataReader.h, MetadataWriter.h) catch them all.
#pragma once

#include <exiv2/exiv2.hpp>

#include "core/PropertyValue.h"

namespace velmora::Metadata::detail {

// Prepares exiv2 once per process (XMP toolkit with a lock, warnings
// silenced, ISO base media files enabled). Safe from any thread.
void initializeExiv2();

// The nested blocks ("{Exif}", "{TIFF}", "{GPS}", "{IPTC}", "{ExifAux}") found
// in a file's metadata; a block without entries is left out. When the file
// has no IPTC-IIM record, IPTC entries are taken from its XMP.
PropertyDictionary toProperties(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc,
                                const Exiv2::XmpData& xmp);

// Where IPTC entries go when writing: an IPTC-IIM record (JPEG, PNG, TIFF), or
// their XMP equivalents (HEIC, which has no place for IIM).
enum class IptcStorage { iim, xmp };

struct ExivData {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
};

// The inverse of toProperties. Top-level "Orientation", "DPIWidth" and
// "DPIHeight" fill the main directory's orientation and resolution when the
// "{TIFF}" block does not give them. Unknown keys and values of the wrong
// kind are left out.
ExivData fromProperties(const PropertyDictionary& properties, IptcStorage iptcStorage);

}  // namespace velmora::Metadata::detail
