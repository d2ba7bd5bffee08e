/*
 * Sharpens by moving each pixel away from the blurred picture around it. The kernel holds one
 * Gaussian table per axis, blurs straight into the output area and then replaces that blur with
 * the sharpened result, so the output doubles as working storage between the two steps. Without
 * alpha a vector row function does the second step; with alpha each blurred colour is first
 * divided by its blurred alpha.
 */
#include "engine/filters/UnsharpMask.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/Alpha.h"
#include "engine/filters/detail/RegionOp.h"
#include "engine/filters/detail/Separable.h"
#include "engine/filters/detail/Simd.h"

#include <cmath>

namespace velmora::Filters {
namespace {

using namespace detail;

// dst = (1 + k) · in − k · dst, dst holding the blur on entry.
VELMORA_SIMD_CLONES
void sharpenFromBlur(float* dst, const float* in, float k, std::size_t n) {
    // The same as in + k · (in − blur), rearranged to need one factor per operand: k = 0.5, in =
    // 0.6 and blur = 0.4 give 0.9 − 0.2 = 0.7.
    const float a = 1.0f + k;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes)
        VELMORA_VSTORE(dst + i, a * VELMORA_VLOAD(in + i) - k * VELMORA_VLOAD(dst + i));
    for (; i < n; ++i) dst[i] = a * in[i] - k * dst[i];
}

class UnsharpKernel final : public RegionKernel {
public:
    UnsharpKernel(int width, int height, int bands, double radius, double intensity)
        : bands_(bands),
          intensity_(float(intensity)),
          h_(makeGaussianTable(width, radius)),
          v_(makeGaussianTable(height, radius)) {}

    ImageShape shape() const override { return {h_.outputLength, v_.outputLength, bands_}; }
    VipsRect inputArea(std::size_t, const VipsRect& out) const override { return separableSourceArea(h_, v_, out); }

    void generate(std::span<const InputView> inputs, const OutputView& out, Scratch& scratch) const override {
        const InputView& in = inputs[0];
        // Must be the area that inputArea announces for this output, because the rows given to the
        // blur start at its left edge.
        const VipsRect source = separableSourceArea(h_, v_, out.area);
        const std::size_t rowFloats = std::size_t(out.area.width) * std::size_t(bands_);

        if (bands_ == 3) {
            // The blur has to be complete before the loop below starts, since that loop overwrites
            // it row by row.
            runSeparable(
                h_, v_, bands_, out.area, [&](int y) { return in.pixel(source.left, y); }, out.origin, out.rowStride,
                scratch);
            for (int y = out.area.top; y < out.area.top + out.area.height; ++y)
                sharpenFromBlur(out.row(y), in.pixel(out.area.left, y), intensity_, rowFloats);
            return;
        }

        // With alpha: blur premultiplied colour and alpha, then divide, so the
        // blur is the alpha-weighted mean colour.
        float* premultiplied = scratch.buffer(2, std::size_t(source.width) * 4);
        // The buffer holds one row and is refilled on each call, so an earlier row is gone once
        // the next is requested.
        auto rowSource = [&](int y) {
            premultiplyRow(in.pixel(source.left, y), premultiplied, std::size_t(source.width));
            return static_cast<const float*>(premultiplied);
        };
        runSeparable(h_, v_, 4, out.area, rowSource, out.origin, out.rowStride, scratch);
        const float k = intensity_;
        for (int y = out.area.top; y < out.area.top + out.area.height; ++y) {
            float* d = out.row(y);
            const float* p = in.pixel(out.area.left, y);
            for (int x = 0; x < out.area.width; ++x) {
                // This is the blurred alpha, which has to be read before the original alpha is
                // written over it at the end of the pixel.
                const float a = d[4 * x + 3];
                for (int c = 0; c < 3; ++c) {
                    // Where hardly any alpha is near, the pixel's own colour stands in for the
                    // blur, so the difference is zero and the colour stays as it is.
                    const float blurred = a > 1e-6f ? d[4 * x + c] / a : p[4 * x + c];
                    d[4 * x + c] = p[4 * x + c] + k * (p[4 * x + c] - blurred);
                }
                d[4 * x + 3] = p[4 * x + 3];
            }
        }
    }

private:
    int bands_;
    float intensity_;
    ResampleTable h_, v_;
};

}  // namespace

// An effective scale of 1 gives a radius of 0.95, and a scale of 0 still gives 0.5.
double unsharpRadiusFor(double effectiveScale) { return effectiveScale * 0.45 + 0.5; }

vips::VImage unsharpMask(const vips::VImage& image, double radius, double intensity) {
    constexpr std::string_view name = "unsharp mask";
    requireWorkingForm(image, name);
    if (!std::isfinite(radius) || !std::isfinite(intensity)) fail(name, "the radius or intensity is not a number");
    // A negative intensity is let through and softens instead: −0.5 yields the average of picture
    // and blur.
    if (radius <= 0 || intensity == 0) return image;
    // The area that each output pixel draws on grows with the radius, so this bound also limits
    // the work per pixel.
    if (radius > 1000) fail(name, "the radius is too large");
    return guarded(name, [&] {
        return applyKernel({image}, std::make_shared<UnsharpKernel>(image.width(), image.height(), image.bands(),
                                                                    radius, intensity));
    });
}

}  // namespace velmora::Filters
