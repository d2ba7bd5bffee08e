// SourceColor: the colour rule of decoded pictures. A picture keeps its own
// RGB colour space when pictures can be rendered into it (display or
// colour-space ICC profiles); grey, CMYK, indexed, Lab and every other space
// is converted to sRGB (CMYK through its own profile or a stock one, with
// black-point compensation so that its black is sRGB black). Throws
// vips::VError from prepare (the caller's boundary catches it).
#pragma once

#include <vips/vips8>

#include "imaging/Bitmap.h"

namespace velmora::SourceColor {

// The colour space the pixels of this decoded libvips image end up in,
// judged from its header alone (no pixels are read).
ColorSpace colorSpaceOf(const vips::VImage& decoded);

// The decoded image in working form (imaging/Imaging.h), with its values in
// colorSpaceOf(decoded).
vips::VImage prepare(const vips::VImage& decoded);

// True when the picture's values are sRGB or so close that a thumbnail needs
// no colour transform: no profile, or a display profile named sRGB.
bool isNearlySRGB(const vips::VImage& decoded);

}  // namespace velmora::SourceColor
