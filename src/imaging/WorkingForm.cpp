/*
 * Turns a decoded picture of one to four bands into three or four float bands: the band count is
 * settled first, then the samples are scaled by the maximum of their format, and last the result
 * is tagged as sRGB.
 */
#include "imaging/WorkingForm.h"

namespace velmora::WorkingForm {

using vips::VImage;

namespace {

// The value that means "full" for each band format.
double fullScale(VipsBandFormat format) {
    switch (format) {
    case VIPS_FORMAT_UCHAR: return 255.0;
    case VIPS_FORMAT_CHAR: return 127.0;
    case VIPS_FORMAT_USHORT: return 65535.0;
    case VIPS_FORMAT_SHORT: return 32767.0;
    case VIPS_FORMAT_UINT: return 4294967295.0;
    case VIPS_FORMAT_INT: return 2147483647.0;
    case VIPS_FORMAT_FLOAT:
    case VIPS_FORMAT_DOUBLE: return 1.0;
    default: throw vips::VError("complex pixels cannot be shown");
    }
}

}  // namespace

VImage fromDecoded(const VImage& image) {
    VImage pixels = image;
    switch (pixels.bands()) {
    case 1: pixels = VImage::bandjoin({pixels, pixels, pixels}); break;
    case 2: {
        VImage grey = pixels.extract_band(0);
        // The right-hand side still reads the two-band image, so its band 1 is the alpha: grey 10
        // with alpha 200 becomes 10, 10, 10, 200.
        pixels = VImage::bandjoin({grey, grey, grey, pixels.extract_band(1)});
        break;
    }
    case 3:
    case 4: break;
    default: throw vips::VError("unexpected number of colour components");
    }
    const double full = fullScale(pixels.format());
    if (pixels.format() != VIPS_FORMAT_FLOAT) pixels = pixels.cast(VIPS_FORMAT_FLOAT);
    // A USHORT sample of 13107 becomes 13107 / 65535 = 0.2.
    if (full != 1.0) pixels = pixels.linear(1.0 / full, 0.0);
    return pixels.copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

}  // namespace velmora::WorkingForm
