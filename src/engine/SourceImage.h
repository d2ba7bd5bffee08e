// SourceImage: a loaded picture, ready for the render pipeline. A plain value
// (the image is a lazy, shared handle, so copies are cheap).
#pragma once

#include <string>

#include "core/PixelSize.h"
#include "core/PropertyValue.h"
#include "imaging/Bitmap.h"
#include "imaging/Image.h"

namespace velmora {

struct SourceImage {
    // The file the picture came from.
    std::string url;
    // The decoded picture in working form, upright, origin (0, 0), exactly
    // `size` in extent.
    Image image;
    // Width and height in pixels after orientation.
    PixelSize size;
    // The file's property dictionary of its first image, unchanged (the
    // output writer copies it into saved files).
    PropertyDictionary properties;
    // The colour space to render in: the picture's own RGB space when
    // pictures can be rendered into it, otherwise sRGB.
    ColorSpace colorSpace;
    // True when the file says the picture has an alpha channel.
    bool hasAlpha = false;
};

}  // namespace velmora
