/*
 * Turns a bitmap and its properties into an encoded picture, written to a new path or through an
 * open descriptor. Both entry points hand a lambda to encodeAs, which settles quality and
 * transparency for the format, runs the lambda and maps the returned status to an EnhanceError.
 * metadata() is a separate step: the writers do not call it, they take the dictionary they are
 * given and add to a copy. Nothing is kept between calls.
 */
#include "output/Exporter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>
#include <system_error>

#include "core/EnhanceError.h"
#include "core/PropertyKeys.h"
#include "imaging/codec/ImageDestination.h"

namespace velmora::Exporter {

namespace {

// NaN has to be caught first: it compares false with both bounds, so std::clamp would hand it back
// unchanged. Otherwise 0.05 becomes 0.1 and 1.7 becomes 1.0.
double clampedQuality(double quality) {
    if (std::isnan(quality)) return 1.0;
    return std::clamp(quality, 0.1, 1.0);
}

// Keeps the pixel loops in flatten() inside the buffer. Rows may carry padding, but even the last
// one must be there in full: a 100 × 50 picture with 416-byte rows needs 20800 bytes, not just 400
// for the final row.
bool isWellFormed(const Bitmap& image) {
    return image.width > 0 && image.height > 0 && image.rowBytes >= image.width * 4 &&
           std::int64_t(image.pixels.size()) >= image.rowBytes * image.height;
}

}  // namespace

bool canWrite(ExportFormat format) {
    const auto& types = ImageDestination::writableTypes();
    return std::find(types.begin(), types.end(), typeIdentifier(format)) != types.end();
}

PropertyDictionary metadata(const PropertyDictionary& from, PixelSize output) {
    namespace K = PropertyKey;
    PropertyDictionary result;
    for (const char* block :
         {K::ExifDictionary, K::GPSDictionary, K::TIFFDictionary, K::IPTCDictionary, K::ExifAuxDictionary}) {
        auto it = from.find(block);
        if (it == from.end()) continue;
        // A value under a block's key that is not a dictionary is dropped here, as an empty block
        // is.
        if (auto dict = it->second.dictionary(); dict && !dict->empty()) result[block] = *dict;
    }

    // Starts from the block copied above, so the source's other TIFF fields survive and just these
    // two are overwritten. Without a source block it starts from what Properties::dictionary gives
    // for a missing key.
    PropertyDictionary tiff = Properties::dictionary(result, K::TIFFDictionary);
    tiff[K::TIFFOrientation] = 1;
    tiff[K::TIFFSoftware] = "Velmora";
    result[K::TIFFDictionary] = std::move(tiff);

    PropertyDictionary exif = Properties::dictionary(result, K::ExifDictionary);
    // The source's own dimensions may differ from the output's, so the copied values must be
    // replaced.
    exif[K::ExifPixelXDimension] = PropertyValue(static_cast<long long>(output.width));
    exif[K::ExifPixelYDimension] = PropertyValue(static_cast<long long>(output.height));
    result[K::ExifDictionary] = std::move(exif);

    result[K::Orientation] = 1;

    for (const char* key : {K::DPIWidth, K::DPIHeight})
        if (auto it = from.find(key); it != from.end()) result[key] = it->second;
    return result;
}

std::optional<Bitmap> flatten(const Bitmap& image) {
    if (!isWellFormed(image)) return std::nullopt;
    try {
        Bitmap flat;
        flat.width = image.width;
        flat.height = image.height;
        // The copy is packed without padding, so its stride can differ from the source's: 100
        // pixels take 400 bytes even where the source uses 416. That is why both row pointers are
        // fetched afresh for each y.
        flat.rowBytes = image.width * 4;
        flat.colorSpace = image.colorSpace;
        flat.alpha = AlphaKind::noneSkipLast;
        flat.pixels.resize(std::size_t(flat.rowBytes * flat.height));
        for (std::int64_t y = 0; y < image.height; ++y) {
            const std::uint8_t* src = image.row(y);
            std::uint8_t* dst = flat.row(y);
            for (std::int64_t x = 0; x < image.width; ++x, src += 4, dst += 4) {
                unsigned a = src[3];
                for (int c = 0; c < 3; ++c) {
                    switch (image.alpha) {
                        case AlphaKind::noneSkipLast:
                            dst[c] = src[c];
                            break;
                        case AlphaKind::premultipliedLast:  // colour + white × (1 − alpha)
                            // With alpha 128, a stored 64 gives 64 + 127 = 191. The cap matters
                            // for input whose colour exceeds its alpha: 200 at alpha 100 would
                            // give 355 and wrap round in a byte.
                            dst[c] = std::uint8_t(std::min(255u, src[c] + (255u - a)));
                            break;
                        case AlphaKind::last:
                            // Adding 127 before dividing by 255 rounds to nearest instead of down.
                            // Colour 100 at alpha 128 gives (12800 + 32385 + 127) / 255 = 177.
                            dst[c] = std::uint8_t((src[c] * a + 255u * (255u - a) + 127u) / 255u);
                            break;
                    }
                }
                dst[3] = 255;
            }
        }
        return flat;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    } catch (const std::length_error&) {
        return std::nullopt;
    }
}

namespace {

// Prepares the picture and its properties for the format and runs `encode`
// on them, turning its status into the errors write() promises.
template <typename Encode>
void encodeAs(const Bitmap& image, ExportFormat format, double quality, const PropertyDictionary& metadata,
              Encode&& encode) {
    // Built outside the try block so that the handler below can still use it.
    const std::string formatLabel(label(format));
    try {
        PropertyDictionary properties = metadata;
        const Bitmap* picture = &image;
        // Declared at this level because `picture` may point into it until encode returns.
        std::optional<Bitmap> flat;
        if (format != ExportFormat::png) {
            properties[PropertyKey::LossyCompressionQuality] = clampedQuality(quality);
            // Without alpha the picture is used as is; a failed flatten leaves
            // the encoder to drop the transparency.
            if (image.hasAlpha() && (flat = flatten(image))) picture = &*flat;
        }
        const auto status = encode(*picture, properties);
        // Cancellation is told apart before the general test, which would otherwise report a stop
        // request as an encoding failure.
        if (status == ImageDestination::Status::cancelled) throw EnhanceError::cancelled();
        if (status != ImageDestination::Status::written) throw EnhanceError::encode(formatLabel);
    } catch (const std::bad_alloc&) {
        // Covers copying the properties as well as the encoding itself; flatten() deals with its
        // own shortage of memory by returning nothing.
        throw EnhanceError::encode(formatLabel);
    }
}

}  // namespace

void write(const Bitmap& image, const std::string& path, ExportFormat format, double quality,
           const PropertyDictionary& metadata, std::stop_token stop) {
    encodeAs(image, format, quality, metadata, [&](const Bitmap& picture, const PropertyDictionary& properties) {
        return ImageDestination::write(picture, path, typeIdentifier(format), properties, stop);
    });
}

void writeTo(int fd, const Bitmap& image, ExportFormat format, double quality, const PropertyDictionary& metadata,
             std::stop_token stop) {
    // Filled in through the pointer passed below. Zero after a failure means that no file error
    // was reported, and encodeAs then raises the encode error.
    int writeError = 0;
    encodeAs(image, format, quality, metadata, [&](const Bitmap& picture, const PropertyDictionary& properties) {
        const auto status = ImageDestination::writeTo(fd, picture, typeIdentifier(format), properties, stop, &writeError);
        // Thrown from inside the lambda, this passes straight through encodeAs, whose handler
        // takes std::bad_alloc alone, so the reason for the failed write is kept.
        if (status == ImageDestination::Status::failed && writeError != 0)
            throw EnhanceError::write(writeFailureReason(writeError));
        return status;
    });
}

std::string writeFailureReason(int error) {
    if (error == ENOSPC || error == EDQUOT || error == EFBIG) return "the disk is full";
    return std::generic_category().message(error);
}

}  // namespace velmora::Exporter
