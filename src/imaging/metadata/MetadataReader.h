// Reading a picture file's metadata into the property dictionary's nested
// blocks: "{Exif}", "{TIFF}", "{GPS}", "{IPTC}" and "{ExifAux}", with the codec
// service's key strings (see MetadataTags.h for every key). Texts are UTF-8
// texts, rationals and integers are numbers, multi-valued entries are lists;
// GPS positions are positive decimal degrees with their reference letters.
//
// Reading never fails: a missing, unreadable or damaged file gives an empty
// dictionary, and a malformed entry is left out. Never throws. Safe to call
// from any thread.
#pragma once

#include <string>

#include "core/PropertyValue.h"

namespace velmora::Metadata {

// JPEG, PNG, TIFF, WebP, HEIC/AVIF and the camera raw formats exiv2 reads.
PropertyDictionary read(const std::string& path);

}  // namespace velmora::Metadata
