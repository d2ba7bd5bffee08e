// Our own libvips operations: a RegionKernel says which input area an output
// area needs and fills that output area; applyKernel wraps it in a libvips
// operation ("velmora_region_op") so that it joins a lazy pipeline like any
// built-in operation. No pixels are computed until the result is rendered.
//
// Conventions: every input and the output are float, interleaved bands. A
// kernel is immutable once made and is shared by libvips' worker threads, so
// generate() must only read the kernel; per-thread memory comes from the
// Scratch it is given. Areas are in absolute picture coordinates. The input
// area a kernel asks for is clipped to the input picture before it is
// prepared: kernels clamp their own reads at the picture's edges.
// applyKernel throws vips::VError when libvips refuses the operation.
#pragma once

#include <vips/vips8>

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace velmora::Filters::detail {

// A prepared input area: rows of `rowStride` floats, `bands` per pixel.
struct InputView {
    const float* origin = nullptr;  // pixel (area.left, area.top)
    std::ptrdiff_t rowStride = 0;
    VipsRect area{};
    int bands = 0;

    const float* pixel(int x, int y) const {
        return origin + std::ptrdiff_t(y - area.top) * rowStride + std::ptrdiff_t(x - area.left) * bands;
    }
};

// The output area to fill.
struct OutputView {
    float* origin = nullptr;  // pixel (area.left, area.top)
    std::ptrdiff_t rowStride = 0;
    VipsRect area{};
    int bands = 0;

    float* row(int y) const { return origin + std::ptrdiff_t(y - area.top) * rowStride; }
};

// Per-thread working memory, kept between the areas one thread computes.
class Scratch {
public:
    static constexpr std::size_t kSlots = 6;
    // At least n floats in slot i; the contents are not kept across calls.
    float* buffer(std::size_t slot, std::size_t n) {
        auto& b = buffers_[slot];
        if (b.size() < n) b.resize(n);
        return b.data();
    }
    std::vector<const float*>& pointers() { return pointers_; }

private:
    std::array<std::vector<float>, kSlots> buffers_;
    std::vector<const float*> pointers_;
};

struct ImageShape {
    int width = 0;
    int height = 0;
    int bands = 0;
};

class RegionKernel {
public:
    virtual ~RegionKernel() = default;
    virtual ImageShape shape() const = 0;
    // The area of input `index` that `out` needs (clipped by the caller).
    virtual VipsRect inputArea(std::size_t index, const VipsRect& out) const = 0;
    // Fills `out` from the prepared `inputs` (one view per input image).
    virtual void generate(std::span<const InputView> inputs, const OutputView& out, Scratch& scratch) const = 0;
};

// The lazy image of `kernel` over `inputs` (float images). Throws vips::VError.
vips::VImage applyKernel(const std::vector<vips::VImage>& inputs, std::shared_ptr<const RegionKernel> kernel);

// Rectangle helpers.
inline VipsRect makeRect(int left, int top, int width, int height) { return VipsRect{left, top, width, height}; }
inline VipsRect grow(const VipsRect& r, int dx, int dy) {
    return VipsRect{r.left - dx, r.top - dy, r.width + 2 * dx, r.height + 2 * dy};
}

}  // namespace velmora::Filters::detail
