// The table that ties the codec service's property keys ("{Exif}" /
// "DateTimeOriginal", "{GPS}" / "Latitude", …) to the tags of the file's
// Exif, IPTC and XMP blocks, with the form each value takes in the property
// dictionary. The reader and the writer both go through this one table, so
// whatever the writer stores reads back under the same key in the same form.
// Constant data; no state, safe from any thread.
#pragma once

#include <span>

namespace velmora::Metadata {

// How a tag's value appears in the property dictionary.
enum class TagForm {
    text,           // a text (Exif ASCII, XMP text)
    number,         // a number; several values give a list of numbers
    numberList,     // always a list of numbers
    version,        // Exif "0232" ↔ [2, 3, 2]
    byteList,       // undefined bytes ↔ list of numbers (ComponentsConfiguration)
    comment,        // Exif comment with its character-set prefix ↔ text
    gpsCoordinate,  // degrees, minutes, seconds ↔ positive decimal degrees
    gpsTime,        // hours, minutes, seconds ↔ "HH:mm:ss.SS"
    rationalText,   // XMP "24/1 70/1 28/10 28/10" ↔ list of numbers
    iptcText,       // one text, or a list of texts when the dataset repeats
    iptcList,       // always a list of texts
    iptcDate,       // IPTC date ↔ "yyyyMMdd"
    iptcTime,       // IPTC time ↔ "HHmmss±HHmm"
};

struct TagEntry {
    const char* block;  // "{Exif}", "{TIFF}", "{GPS}", "{IPTC}", "{ExifAux}"
    const char* key;    // the property key inside the block
    const char* tag;    // the exiv2 key of the file's tag ("Exif.Photo.FNumber")
    TagForm form;
};

// Every key the metadata layer reads and writes, block by block.
std::span<const TagEntry> tagTable();

}  // namespace velmora::Metadata
