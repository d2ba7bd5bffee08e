// Pixel-by-pixel operations as region kernels: each output pixel depends only
// on the same pixel of each input. fn(rows, out, width) fills one output row
// from the matching rows of the inputs (rows[i] for input i). Throws
// vips::VError.
#pragma once

#include "engine/filters/detail/RegionOp.h"

#include <utility>

namespace velmora::Filters::detail {

template <class Fn>
class PointKernel final : public RegionKernel {
public:
    PointKernel(ImageShape shape, Fn fn) : shape_(shape), fn_(std::move(fn)) {}

    ImageShape shape() const override { return shape_; }
    VipsRect inputArea(std::size_t, const VipsRect& out) const override { return out; }

    void generate(std::span<const InputView> inputs, const OutputView& out, Scratch&) const override {
        const float* rows[4] = {};
        for (int y = out.area.top; y < out.area.top + out.area.height; ++y) {
            for (std::size_t i = 0; i < inputs.size() && i < 4; ++i) rows[i] = inputs[i].pixel(out.area.left, y);
            fn_(rows, out.row(y), out.area.width);
        }
    }

private:
    ImageShape shape_;
    Fn fn_;
};

template <class Fn>
vips::VImage applyPointKernel(const std::vector<vips::VImage>& inputs, ImageShape shape, Fn fn) {
    return applyKernel(inputs, std::make_shared<PointKernel<Fn>>(shape, std::move(fn)));
}

}  // namespace velmora::Filters::detail
