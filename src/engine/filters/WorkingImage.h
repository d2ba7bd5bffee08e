// The engine's picture filters on libvips: noise reduction, Lanczos-3
// scaling, unsharp mask, luminance sharpening, dissolve and the automatic
// adjustments. Conventions shared by every filter in this folder:
//
// - Pictures are vips::VImage in the engine's working form: 3 bands (RGB) or
//   4 (RGBA, straight alpha), float, 0–1, as encoded in the picture's colour
//   space. A filter keeps the band count.
// - Filters are lazy: they build a pipeline and compute no pixels until it is
//   rendered (the one exception, autoAdjustmentFilters, reads the small
//   analysis copy it is given).
// - Alpha is carried through or resampled with the colour, never sharpened
//   into it; colour under transparent pixels does not bleed into visible ones.
// - Pixels beyond the picture's edges are taken to be the nearest edge pixel.
// - Thread-safe: filters keep no mutable shared state; libvips' worker
//   threads may render their results at the same time.
// - Failures throw EnhanceError (kind engine) naming the filter: a picture not
//   in the working form, unusable parameters, or libvips refusing the
//   pipeline. No libvips exception leaves these functions.
#pragma once

#include "core/EnhanceError.h"

#include <vips/vips8>

#include <new>
#include <string>
#include <string_view>

namespace velmora::Filters {

// Throws EnhanceError::engine unless `image` is in the working form.
void requireWorkingForm(const vips::VImage& image, std::string_view filter);

// True when the picture has an alpha band (4 bands in the working form).
inline bool hasAlpha(const vips::VImage& image) { return image.bands() == 4; }

// The error every filter throws: "<filter> failed: <reason>".
[[noreturn]] void fail(std::string_view filter, std::string_view reason);

namespace detail {
// Clears libvips' error buffer and gives the first line of the error.
std::string takeVipsMessage(const vips::VError& error);
}  // namespace detail

// Runs `build`, turning libvips and allocation failures into EnhanceError.
template <class Build>
auto guarded(std::string_view filter, Build&& build) -> decltype(build()) {
    try {
        return build();
    } catch (const vips::VError& error) {
        fail(filter, detail::takeVipsMessage(error));
    } catch (const std::bad_alloc&) {
        fail(filter, "not enough memory");
    }
}

}  // namespace velmora::Filters
