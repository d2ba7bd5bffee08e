/*
 * Mixes two pictures of the same shape sample by sample. The public function checks both inputs,
 * settles the two end times without building an operation, and otherwise hands both pictures to a
 * point kernel. Its row callback treats a row as one flat run of width × bands floats, so colour
 * and alpha go through the same vector blend.
 */
#include "engine/filters/Dissolve.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/PointKernel.h"
#include "engine/filters/detail/Simd.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {
namespace {

using namespace detail;

// out = source + t · (target − source), over n floats.
VELMORA_SIMD_CLONES
void blendRow(float* out, const float* source, const float* target, float t, std::size_t n) {
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        const Vec s = VELMORA_VLOAD(source + i);
        VELMORA_VSTORE(out + i, s + t * (VELMORA_VLOAD(target + i) - s));
    }
    // Finishes the samples that do not fill a whole vector; if kLanes were 8, a run of 19 would
    // leave the last three to this loop.
    for (; i < n; ++i) out[i] = source[i] + t * (target[i] - source[i]);
}

}  // namespace

vips::VImage dissolve(const vips::VImage& source, const vips::VImage& target, double t) {
    constexpr std::string_view name = "dissolve";
    requireWorkingForm(source, name);
    requireWorkingForm(target, name);
    if (!std::isfinite(t)) fail(name, "the time is not a number");
    if (source.width() != target.width() || source.height() != target.height() || source.bands() != target.bands())
        fail(name, "the two pictures differ in size");
    // The finiteness test has to come first, because clamping passes a NaN through unchanged.
    t = std::clamp(t, 0.0, 1.0);
    // Exact comparison is enough after clamping: a time of 1.7 has become 1.0 and returns the
    // target.
    if (t == 0.0) return source;
    if (t == 1.0) return target;
    const int bands = source.bands();
    const float time = float(t);
    return guarded(name, [&] {
        return applyPointKernel({source, target}, {source.width(), source.height(), bands},
                                [time, bands](const float* const* rows, float* out, int width) {
                                    blendRow(out, rows[0], rows[1], time, std::size_t(width) * std::size_t(bands));
                                });
    });
}

}  // namespace velmora::Filters
