// Internal to the imaging layer: which libvips loaders may read files, and
// how a file reaches its loader. Pictures come from anywhere, so only the
// loaders the system needs are allowed; every other loader (and everything
// libvips marks untrusted) is blocked for the whole process when the layer
// starts.
#pragma once

#include <optional>
#include <string>

namespace velmora::detail::LoaderPolicy {

// Blocks all loaders, then allows JPEG, PNG, HEIF/AVIF, TIFF, WebP, GIF and
// ImageMagick's buffer loader (used for BMP only). Called once by
// Imaging::initialize().
void apply();

struct Loader {
    std::string nickname;            // the libvips operation, e.g. "jpegload_source"
    bool fromBuffer = false;         // fed the file's bytes; otherwise a source on the file
    bool turnsUprightItself = false;  // HEIF: applies the container's irot/imir while decoding
    bool tiffLike = false;           // TIFF (camera raw files are TIFF-like)
    bool png = false;
    bool jpeg = false;
    bool imageMagick = false;
};

// The loader that takes this file by its content, or nothing when none of
// the allowed ones does. Files are always opened through a source or a
// buffer, never by name: libvips would read "name[…]" as load options and
// ImageMagick would read "prefix:name" as a format. ImageMagick is given
// only files that start with a BMP signature.
std::optional<Loader> loaderFor(const std::string& path);

}  // namespace velmora::detail::LoaderPolicy
