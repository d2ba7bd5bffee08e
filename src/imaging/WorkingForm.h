// WorkingForm: bringing decoded libvips pixels into the working form of the
// engine (see imaging/Imaging.h): RGB or RGBA, float, 0–1, straight alpha.
// Throws vips::VError; callers inside the layer catch it at their boundary.
#pragma once

#include <vips/vips8>

namespace velmora::WorkingForm {

// Grey (1 band), grey with alpha (2), RGB (3) or RGBA (4) pixels of any
// integer format, scaled by the format's largest value, or float pixels taken
// as 0–1 already, to float RGB or RGBA. Values are not colour-converted.
vips::VImage fromDecoded(const vips::VImage& image);

}  // namespace velmora::WorkingForm
