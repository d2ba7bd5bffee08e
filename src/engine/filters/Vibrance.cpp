/*
 * Scales the distance of a colour from its luma by a factor that depends on its saturation when
 * the amount is positive. vibrance() checks and clamps its arguments, then returns a lazy image
 * whose rows go through vibranceRow3 or vibranceRow4, chosen by band count. Both row functions use
 * the same formula, so a change to one belongs in the other, and in the tail loop of vibranceRow3
 * too. Results are not clamped, so strong colours can leave 0–1.
 */
#include "engine/filters/Vibrance.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/Luma.h"
#include "engine/filters/detail/PointKernel.h"
#include "engine/filters/detail/Simd.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {

namespace {

using namespace detail;

// Three-band rows, eight pixels at a time.
VELMORA_SIMD_CLONES
void vibranceRow3(const float* in, float* out, std::size_t pixels, float amount) {
    std::size_t x = 0;
    for (; x + kLanes <= pixels; x += kLanes) {
        const Vec a = VELMORA_VLOAD(in + 3 * x);
        const Vec b = VELMORA_VLOAD(in + 3 * x + kLanes);
        const Vec c = VELMORA_VLOAD(in + 3 * x + 2 * kLanes);
        VELMORA_DEINTERLEAVE3(a, b, c, r, g, bl);
        // Lane-wise maximum, and below it the minimum: comparing vectors gives a mask, and ?: then
        // picks per lane.
        const Vec hi = r > g ? (r > bl ? r : bl) : (g > bl ? g : bl);
        const Vec lo = r < g ? (r < bl ? r : bl) : (g < bl ? g : bl);
        Vec sat = hi - lo;
        sat = sat > 1.0f ? Vec{} + 1.0f : sat;
        sat = sat < 0.0f ? Vec{} : sat;
        const Vec luma = kLumaRed * r + kLumaGreen * g + kLumaBlue * bl;
        // The condition is a plain scalar, so both arms must be vectors; adding to Vec{} spreads 1
        // + amount over the lanes.
        const Vec f = amount > 0 ? 1.0f + amount * (1.0f - sat) : Vec{} + (1.0f + amount);
        const Vec r2 = luma + (r - luma) * f, g2 = luma + (g - luma) * f, b2 = luma + (bl - luma) * f;
        VELMORA_INTERLEAVE3(r2, g2, b2, oa, ob, oc);
        VELMORA_VSTORE(out + 3 * x, oa);
        VELMORA_VSTORE(out + 3 * x + kLanes, ob);
        VELMORA_VSTORE(out + 3 * x + 2 * kLanes, oc);
    }
    // Handles the pixels left after the last full block: with 19 pixels the vector loop does 0–15
    // and this one 16–18.
    for (; x < pixels; ++x) {
        const float* p = in + 3 * x;
        float* o = out + 3 * x;
        const float sat = std::clamp(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 0.0f, 1.0f);
        const float luma = kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2];
        // For (0.8, 0.4, 0.4) and amount 0.5, sat is 0.4, luma about 0.485 and f = 1.3, which
        // gives about (0.894, 0.374, 0.374).
        const float f = amount > 0 ? 1.0f + amount * (1.0f - sat) : 1.0f + amount;
        for (int c = 0; c < 3; ++c) o[c] = luma + (p[c] - luma) * f;
    }
}

void vibranceRow4(const float* in, float* out, std::size_t pixels, float amount) {
    for (std::size_t x = 0; x < pixels; ++x) {
        const float* p = in + 4 * x;
        float* o = out + 4 * x;
        const float sat = std::clamp(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}), 0.0f, 1.0f);
        const float luma = kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2];
        const float f = amount > 0 ? 1.0f + amount * (1.0f - sat) : 1.0f + amount;
        for (int c = 0; c < 3; ++c) o[c] = luma + (p[c] - luma) * f;
        o[3] = p[3];
    }
}

}  // namespace

vips::VImage vibrance(const vips::VImage& image, double amount) {
    constexpr std::string_view name = "vibrance";
    requireWorkingForm(image, name);
    // Must come before the clamp, which lets NaN through; a NaN amount would then spread to the
    // colours.
    if (!std::isfinite(amount)) fail(name, "the amount is not a number");
    amount = std::clamp(amount, -1.0, 1.0);
    if (amount == 0) return image;
    const int bands = image.bands();
    const float a = float(amount);
    return guarded(name, [&] {
        // The lambda runs at render time, after this function has returned, so it captures its
        // values by copy.
        return applyPointKernel({image}, {image.width(), image.height(), bands},
                                [a, bands](const float* const* rows, float* out, int width) {
                                    if (bands == 3)
                                        vibranceRow3(rows[0], out, std::size_t(width), a);
                                    else
                                        vibranceRow4(rows[0], out, std::size_t(width), a);
                                });
    });
}

}  // namespace velmora::Filters
