// ImageSource: a picture file opened for reading, the codec side of the
// imaging layer. Opening reads headers only; pixels are decoded when asked.
// Files are never written.
//
// Errors: every operation gives nothing on failure; no library exception
// leaves. Threads: a source may be used from several threads at once.
// A plain value: copies share the opened file.
//
// Formats: JPEG, PNG, HEIF/HEIC/AVIF, TIFF, WebP, GIF and BMP through
// libvips (judged by content), camera raw (DNG, CR2, CR3, NEF, ARW, ORF, RAF,
// RW2) through LibRaw (judged by the extension, or by content when no other
// loader takes the file).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/PixelSize.h"
#include "core/PropertyValue.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace velmora {

class ImageSource {
public:
    // Nothing when the file cannot be read or no allowed decoder takes it.
    static std::optional<ImageSource> open(const std::string& path);

    const std::string& path() const;

    // Number of images in the file (pages, frames); at least 1.
    std::size_t count() const;

    // The property dictionary of image `index` (only 0 is offered):
    // "PixelWidth", "PixelHeight" (as stored, before orientation),
    // "Orientation" (1–8), "HasAlpha" (0 or 1), "Depth" (bits per
    // component), "ColorModel" ("RGB", "Gray", "CMYK" or "Lab"), "DPIWidth"
    // and "DPIHeight" when the file states a resolution, "ProfileName" when it
    // embeds a named ICC profile, and the nested blocks "{Exif}", "{TIFF}",
    // "{GPS}", "{IPTC}", "{ExifAux}" read by Metadata::read.
    // A HEIF file's container turns its picture while decoding, so its
    // "Orientation" is 1; its "{TIFF}" block keeps what the file says.
    std::optional<PropertyDictionary> properties(std::size_t index) const;

    // Width and height of image 0 as stored (before orientation), from the
    // header alone: what "PixelWidth" and "PixelHeight" say, without
    // reading the metadata.
    PixelSize pixelSize() const;

    // Image 0 in working form (imaging/Imaging.h), turned upright by its
    // orientation when asked (HEIF is always turned by its container, never
    // again by Exif), in colorSpace(). The whole picture is decoded once
    // here to prove the file is intact: a truncated or damaged file gives
    // nothing rather than a partly grey picture. The decoded pixels are kept
    // by libvips (in memory, or in a temporary file for very large pictures)
    // for as long as the image lives.
    std::optional<Image> decode(bool applyOrientation) const;

    // The colour space decode() gives its values in: the picture's own RGB
    // ICC profile when pictures can be rendered into it, else sRGB. Read from
    // the header only.
    ColorSpace colorSpace() const;

    // Image 0 made small at once: upright, sRGB, longest side at most
    // maxSide (never enlarged), 8-bit RGBA with premultiplied alpha when the
    // picture has alpha (else an opaque fourth byte).
    std::optional<Bitmap> thumbnail(int maxSide) const;

    struct State;  // internal to the implementation

private:
    explicit ImageSource(std::shared_ptr<const State> state) : state_(std::move(state)) {}
    std::shared_ptr<const State> state_;
};

}  // namespace velmora
