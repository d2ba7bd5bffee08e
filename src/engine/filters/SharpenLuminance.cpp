/*
 * Raises local contrast by adding the scaled difference between a pixel's luma and the blurred
 * luma around it. The public function wraps checked parameters in a region kernel, which converts
 * source rows to luma on demand, has the separable pass blur them into scratch memory and then
 * combines that blur with the original pixels. Opaque pictures use row helpers; with alpha the
 * work is done pixel by pixel, because each blurred value must be divided by its own blurred
 * alpha.
 */
#include "engine/filters/SharpenLuminance.h"

#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/Luma.h"
#include "engine/filters/detail/RegionOp.h"
#include "engine/filters/detail/Separable.h"

#include <algorithm>
#include <cmath>

namespace velmora::Filters {
namespace {

using namespace detail;

class SharpenLumaKernel final : public RegionKernel {
public:
    SharpenLumaKernel(int width, int height, int bands, double sharpness, double radius)
        : bands_(bands),
          sharpness_(float(sharpness)),
          h_(makeGaussianTable(width, radius)),
          v_(makeGaussianTable(height, radius)) {}

    ImageShape shape() const override { return {h_.outputLength, v_.outputLength, bands_}; }
    VipsRect inputArea(std::size_t, const VipsRect& out) const override { return separableSourceArea(h_, v_, out); }

    void generate(std::span<const InputView> inputs, const OutputView& out, Scratch& scratch) const override {
        const InputView& in = inputs[0];
        // Has to match what inputArea reports for the same output, since the row callback reads
        // source.width pixels starting at source.left.
        const VipsRect source = separableSourceArea(h_, v_, out.area);
        const bool alpha = bands_ == 4;
        // Luma rows (with alpha: alpha-weighted luma and alpha).
        const int lumaBands = alpha ? 2 : 1;
        // A single row is reused for every y, so a pointer returned by rowSource holds its content
        // only until the next call. The scratch is also handed to runSeparable, so an additional
        // buffer needs a slot number that is not in use there or here.
        float* lumaRow = scratch.buffer(2, std::size_t(source.width) * 2);
        auto rowSource = [&](int y) {
            const float* p = in.pixel(source.left, y);
            if (alpha)
                lumaAlphaRow(p, lumaRow, std::size_t(source.width));
            else
                lumaRow3(p, lumaRow, std::size_t(source.width));
            return static_cast<const float*>(lumaRow);
        };
        const std::size_t blurFloats = std::size_t(out.area.width) * std::size_t(lumaBands);
        float* blurred = scratch.buffer(3, blurFloats * std::size_t(out.area.height));
        runSeparable(h_, v_, lumaBands, out.area, rowSource, blurred, std::ptrdiff_t(blurFloats), scratch);

        const float s = sharpness_;
        const std::size_t width = std::size_t(out.area.width);
        if (!alpha) {
            // add = s · (Y − blur), then added to every band.
            float* luma = scratch.buffer(4, width);
            for (int y = 0; y < out.area.height; ++y) {
                const float* p = in.pixel(out.area.left, out.area.top + y);
                // The blur is packed and counted from row 0 of the area, while the input and
                // output views are addressed in picture coordinates.
                const float* b = blurred + std::size_t(y) * blurFloats;
                lumaRow3(p, luma, width);
                // Overwrites the luma with the amount to add: s = 1.1, luma 0.6 and blur 0.5 give
                // 0.11.
                for (std::size_t x = 0; x < width; ++x) luma[x] = s * (luma[x] - b[x]);
                addToEachBand3(out.row(out.area.top + y), p, luma, width);
            }
            return;
        }
        for (int y = 0; y < out.area.height; ++y) {
            const float* p = in.pixel(out.area.left, out.area.top + y);
            const float* b = blurred + std::size_t(y) * blurFloats;
            float* d = out.row(out.area.top + y);
            for (std::size_t x = 0; x < width; ++x) {
                const float* q = p + 4 * x;
                const float luma = kLumaRed * q[0] + kLumaGreen * q[1] + kLumaBlue * q[2];
                const float a = b[2 * x + 1];
                // The quotient is a mean over visible pixels: two equally weighted neighbours with
                // luma 0.8 at alpha 1 and luma 0.2 at alpha 0 give 0.4 / 0.5 = 0.8. Where there is
                // almost no alpha, the pixel's own luma makes the difference zero and leaves the
                // colour unchanged.
                const float blur = a > 1e-6f ? b[2 * x] / a : luma;
                const float add = s * (luma - blur);
                float* o = d + 4 * x;
                o[0] = q[0] + add;
                o[1] = q[1] + add;
                o[2] = q[2] + add;
                o[3] = q[3];
            }
        }
    }

private:
    int bands_;
    float sharpness_;
    ResampleTable h_, v_;
};

}  // namespace

double sharpenSharpnessFor(double sharpen) { return sharpen * 1.1; }
// Scale 1 gives a radius of 1.5; from scale 4 upwards it stays at 3.
double sharpenRadiusFor(double scale) { return std::min(scale, 4.0) * 0.5 + 1.0; }

vips::VImage sharpenLuminance(const vips::VImage& image, double sharpness, double radius) {
    constexpr std::string_view name = "luminance sharpening";
    requireWorkingForm(image, name);
    if (!std::isfinite(radius) || !std::isfinite(sharpness)) fail(name, "the radius or sharpness is not a number");
    // Returns before a Gaussian table is requested, so the kernel is not built with a radius of
    // zero or less.
    if (radius <= 0 || sharpness == 0) return image;
    if (radius > 1000) fail(name, "the radius is too large");
    return guarded(name, [&] {
        return applyKernel({image}, std::make_shared<SharpenLumaKernel>(image.width(), image.height(), image.bands(),
                                                                        sharpness, radius));
    });
}

}  // namespace velmora::Filters
