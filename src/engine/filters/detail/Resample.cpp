/*
 * Resamples or blurs with one weight table for columns and one for rows, run as a RegionKernel.
 * resample and gaussianBlur build the tables up front and hand them to a SeparableKernel, which
 * worker threads then only read. cachedForNeighbourhoods is separate: it is for an input that such
 * kernels will read in overlapping areas.
 */
#include "engine/filters/detail/Resample.h"

#include "engine/filters/detail/Alpha.h"
#include "engine/filters/detail/RegionOp.h"
#include "engine/filters/detail/Separable.h"

#include <algorithm>

namespace velmora::Filters::detail {
namespace {

class SeparableKernel final : public RegionKernel {
public:
    SeparableKernel(int bands, ResampleTable h, ResampleTable v, bool alpha)
        : bands_(bands), alpha_(alpha), h_(std::move(h)), v_(std::move(v)) {}

    ImageShape shape() const override { return {h_.outputLength, v_.outputLength, bands_}; }
    VipsRect inputArea(std::size_t, const VipsRect& out) const override { return separableSourceArea(h_, v_, out); }

    void generate(std::span<const InputView> inputs, const OutputView& out, Scratch& scratch) const override {
        const InputView& in = inputs[0];
        // The same call as in inputArea, so the rows read here match the area that was requested.
        const VipsRect source = separableSourceArea(h_, v_, out.area);
        // Without alpha handling the weighted sums are written as they are, with no clamping.
        if (!alpha_) {
            runSeparable(
                h_, v_, bands_, out.area, [&](int y) { return in.pixel(source.left, y); }, out.origin, out.rowStride,
                scratch);
            return;
        }
        // Holds a single row, so a pointer from rowSource is good until its next call.
        // runSeparable gets the same scratch, so slot 2 must stay free for this row.
        float* premultiplied = scratch.buffer(2, std::size_t(source.width) * 4);
        auto rowSource = [&](int y) {
            premultiplyRow(in.pixel(source.left, y), premultiplied, std::size_t(source.width));
            return static_cast<const float*>(premultiplied);
        };
        runSeparable(h_, v_, 4, out.area, rowSource, out.origin, out.rowStride, scratch);
        for (int y = out.area.top; y < out.area.top + out.area.height; ++y) {
            float* d = out.row(y);
            for (int x = 0; x < out.area.width; ++x) {
                float* p = d + 4 * x;
                // Divide by the alpha the same weights gave (ringing included),
                // then keep both in range.
                const float a = p[3];
                // Equal weights on an opaque 0.8 and a transparent pixel give colour 0.4 and alpha
                // 0.5, hence 0.8 again. With overshoot, 0.84 over 1.05 also gives 0.8; clamping
                // alpha before the division would lose that. Tiny or negative alpha gives black
                // instead of a huge quotient.
                for (int c = 0; c < 3; ++c) p[c] = a > 1e-6f ? std::clamp(p[c] / a, 0.0f, 1.0f) : 0.0f;
                p[3] = std::clamp(a, 0.0f, 1.0f);
            }
        }
    }

private:
    int bands_;
    bool alpha_;
    ResampleTable h_, v_;
};

}  // namespace

vips::VImage resample(const vips::VImage& image, double sx, double sy, int outputWidth, int outputHeight,
                      ResampleKernel kernel, double shiftX, double shiftY) {
    return applyKernel({image}, std::make_shared<SeparableKernel>(
                                    image.bands(), makeResampleTable(image.width(), outputWidth, sx, kernel, shiftX),
                                    makeResampleTable(image.height(), outputHeight, sy, kernel, shiftY),
                                    image.bands() == 4));
}

vips::VImage cachedForNeighbourhoods(const vips::VImage& image) {
    const VipsImageType type = image.get_image()->dtype;
    // These types already have their pixels in memory or mapped from a file, so a cache would only
    // add copying.
    if (type == VIPS_IMAGE_SETBUF || type == VIPS_IMAGE_SETBUF_FOREIGN || type == VIPS_IMAGE_MMAPIN) return image;
    constexpr int tile = 128;
    // Rounds up to whole tiles and adds two spare: a width of 1000 gives 8 + 2 = 10 across, so 30
    // tiles in all.
    const int across = (image.width() + tile - 1) / tile + 2;
    return image.tilecache(vips::VImage::option()
                               ->set("tile_width", tile)
                               ->set("tile_height", tile)
                               ->set("max_tiles", 3 * across)
                               ->set("access", VIPS_ACCESS_RANDOM)
                               ->set("threaded", true));
}

// Passes false for alpha even with four bands, so a caller with straight alpha must multiply it in
// before the blur and divide afterwards.
vips::VImage gaussianBlur(const vips::VImage& image, double sigma) {
    return applyKernel({image},
                       std::make_shared<SeparableKernel>(image.bands(), makeGaussianTable(image.width(), sigma),
                                                         makeGaussianTable(image.height(), sigma), false));
}

}  // namespace velmora::Filters::detail
