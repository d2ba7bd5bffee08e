// The super-resolution network, run on the CPU with oneDNN.
//
// Conventions of this module:
// - Input and output are RgbImage frames (RGB floats, nominally 0 to 1,
//   interleaved); the output is `factor()` times larger on both sides and,
//   unless the options say otherwise, clamped to [0, 1].
// - Errors: construction refuses a graph it cannot run with
//   ncnn::NcnnFormatError ("unsupported network: ..."). Everything that goes
//   wrong while preparing or running a pass leaves as EnhanceError::engine:
//   a frame size the network does not take gives "this picture size is not
//   supported by the AI model", a failed allocation "out of memory for its
//   buffers", a oneDNN failure "the AI model failed: <oneDNN's message>".
//   A stop requested through the token gives EnhanceError::cancelled().
//   Passing buffers that do not match the size is a programming error:
//   std::invalid_argument.
// - Threads: one object is used by one thread at a time. oneDNN runs each
//   primitive on its own OpenMP threads (as many as there are cores, unless
//   OMP_NUM_THREADS says otherwise). Objects are independent of each other.
// - Memory: the prepared primitives and two activation buffers (64 channels
//   of the frame each) are kept per frame size, for the most recent
//   `cachedSizes` sizes, and freed with the object.
#pragma once

#include "core/PixelSize.h"
#include "model/ncnn/NcnnModel.h"
#include "model/network/RgbImage.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>

namespace velmora {

enum class SrPrecision { fp32, bf16 };

struct SrNetworkOptions {
    // Unset: bf16 wherever the CPU computes it natively (AVX-512 BF16 or AMX):
    // measured here on AVX-512 BF16 without AMX it runs twice as fast as
    // fp32, 62 dB from it; fp32 elsewhere.
    std::optional<SrPrecision> precision;
    // Mirrored picture added around a frame by upscale(), then cropped away,
    // so that the convolutions' zero padding does not darken the border. The
    // padding reaches 34 pixels in; with 24 a flat frame's border stays
    // within 0.5/255 of its centre (10 leaves 2.6/255, none 6/255).
    int mirrorBorder = 24;
    bool clampOutput = true;
    // The largest frame, border included, one pass accepts.
    std::int64_t maxFramePixels = std::int64_t{2048} * 2048;
    std::size_t cachedSizes = 2;
};

class SrNetwork {
public:
    explicit SrNetwork(std::shared_ptr<const ncnn::NcnnModel> model, SrNetworkOptions options = {});
    // Reads the two files (NcnnFormatError when they are damaged) and builds
    // the network on them.
    static SrNetwork load(const std::filesystem::path& paramFile, const std::filesystem::path& binFile,
                          SrNetworkOptions options = {});

    SrNetwork(SrNetwork&&) noexcept;
    SrNetwork& operator=(SrNetwork&&) noexcept;
    ~SrNetwork();

    int factor() const;
    SrPrecision precision() const;
    const SrNetworkOptions& options() const;

    // The network on the frame exactly as given: beyond its edges every
    // convolution sees zeros. This is what a tile with a margin wants.
    RgbImage forward(const RgbImage& frame, std::stop_token stop = {});
    // The same over caller-owned buffers: `out` holds factor^2 * w * h * 3 floats.
    void forward(const float* rgb, PixelSize size, float* out, std::stop_token stop = {});

    // A whole picture: extended by `mirrorBorder` mirrored pixels on every
    // side before the network, and cropped back after it.
    RgbImage upscale(const RgbImage& frame, std::stop_token stop = {});
    void upscale(const float* rgb, PixelSize size, float* out, std::stop_token stop = {});

    // What this CPU offers oneDNN.
    static bool cpuHasAmx();
    static bool cpuHasBf16();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
