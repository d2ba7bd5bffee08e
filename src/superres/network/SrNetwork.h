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
//   `cachedSizes` sizes, and freed with the object (or, for a size whose
//   enlarged frame is still read, with that frame).
// - Precision: fp32, bf16 or 8-bit integers (see choosePrecision()). The
//   8-bit path is one plan of mixed precision: the convolutions whose 8-bit
//   error shows most in the picture (int8SensitiveConvolutions()) run in
//   bf16 (fp32 where the CPU has no bf16), the rest in 8 bits, with oneDNN
//   reorders where the precision changes. It quantises the weights per
//   output channel when the network is made, and the activations per channel
//   with the committed calibration table of these weights (SrCalibration;
//   the numbers in SrQuantisation.h); without one it is never used.
// - The measuring of activations for new tables (calibrate(),
//   upscaleRoundingActivations()) is written in SrCalibration.cpp.
#pragma once

#include "core/PixelSize.h"
#include "superres/ncnn/NcnnModel.h"
#include "superres/network/RgbImage.h"
#include "superres/network/SrCalibration.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace velmora {

enum class SrPrecision { fp32, bf16, int8 };

const char* toString(SrPrecision precision);  // "fp32", "bf16", "int8"

// The precision a network runs in, and why, in words for the user.
struct SrPrecisionChoice {
    SrPrecision precision = SrPrecision::fp32;
    std::string reason;
};

struct SrNetworkOptions {
    // Unset: VELMORA_SR_PRECISION (fp32, bf16 or int8) when it names one,
    // else chosen by choosePrecision(). int8 without a calibration table for
    // the weights runs the precision chosen without it.
    std::optional<SrPrecision> precision;
    // Mirrored picture added around a frame by upscale(), then cropped away,
    // so that the convolutions' zero padding does not darken the border. The
    // padding reaches 34 pixels in; with 24 a flat frame's border stays
    // within 0.5/255 of its centre (10 leaves 2.6/255, none 6/255).
    int mirrorBorder = 24;
    bool clampOutput = true;
    // Per convolution, counted from the first: the precision each runs in,
    // overriding the plan `precision` gives (for measuring one layer's 8-bit
    // error against the rest in fp32). 8-bit entries need a calibration
    // table; without one every convolution runs without 8 bits.
    std::vector<SrPrecision> convolutionPrecisions;
    // The activation ranges of the 8-bit convolutions, in place of the
    // committed table of these weights (for measuring a new table). Its
    // weights' checksum must still match the model's.
    std::shared_ptr<const SrCalibration> calibration;
    // The largest frame, border included, one pass accepts.
    std::int64_t maxFramePixels = std::int64_t{2048} * 2048;
    std::size_t cachedSizes = 2;
};

// An enlarged frame still in the buffers of the pass that made it (see
// SrNetwork::forwardKept): its pixels are read out where they are asked for,
// exactly the floats forward() or upscale() would have written. Any number
// of threads may read at once; the buffers stay the frame's while it lives,
// and the network runs later passes on others.
class SrEnlargedFrame {
public:
    virtual ~SrEnlargedFrame() = default;
    virtual PixelSize size() const = 0;  // factor() × the frame
    // Columns [x, x + width) of rows [y, y + height) into `out` (RGB floats,
    // rows `rowStride` floats apart). An area outside the frame is a
    // programming error: std::invalid_argument.
    virtual void read(std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height, float* out,
                      std::ptrdiff_t rowStride) const = 0;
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
    // The precision the passes run in, and why. An 8-bit pass whose
    // primitives oneDNN could only give as reference kernels is not run: the
    // network then switches to the precision it would have without 8-bit, and
    // says so here.
    SrPrecision precision() const;
    const std::string& precisionReason() const;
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

    // forward() and upscale() without writing the enlarged frame out: it is
    // read from the pass's own buffers as it is used, so that a frame costs
    // no second buffer of factor² × its size.
    std::shared_ptr<const SrEnlargedFrame> forwardKept(const float* rgb, PixelSize size, std::stop_token stop = {});
    std::shared_ptr<const SrEnlargedFrame> upscaleKept(const float* rgb, PixelSize size, std::stop_token stop = {});

    // Measures the activations of `model` in fp32 over whole pictures (each
    // with the mirrored border), for a calibration table. Each channel's
    // range is the one whose 8-bit steps and clipping together err least,
    // or, with `clip` false, the largest magnitude seen (nothing clipped).
    static SrCalibration calibrate(std::shared_ptr<const ncnn::NcnnModel> model,
                                   const std::vector<RgbImage>& pictures, std::stop_token stop = {},
                                   bool clip = true);

    // `model` in fp32 over a whole picture (with the mirrored border), with
    // the activated output of each convolution k where `rounded[k]` is set
    // rounded to `levels` equal steps per channel: between ± the channel's
    // largest magnitude on this picture, or with `asymmetric` between its
    // lowest and highest value (a zero point). Weights stay fp32 and the
    // ranges are the picture's own, so this is the least the activations'
    // steps can cost a plan that reads them in that many levels.
    static RgbImage upscaleRoundingActivations(std::shared_ptr<const ncnn::NcnnModel> model, const RgbImage& picture,
                                               const std::vector<bool>& rounded, int levels, bool asymmetric);

    // Without `asked` (nor VELMORA_SR_PRECISION): int8 where the CPU has
    // 8-bit dot products (AVX-512 VNNI, AVX-VNNI or AMX), a calibration table
    // matches the weights and 8 bits keep the picture (not yet: the 8-bit
    // plan lies 37-40 dB from fp32 on photo-like content and 25-31 dB on
    // stripes, text and line art, off by up to 120 levels, a flat grey by 5,
    // against 45 dB and 8 levels wanted. The error is the weights' steps:
    // s8 weights per output channel alone, in an fp32 pass, cost as much
    // (25-26 dB on stripes), while the activations alone rounded to 8 bits
    // over each picture's own ranges cost 39.6 dB, with a zero point 40.1 dB
    // (velmora_sr_tool headroom). Each middle convolution alone in 8 bits
    // costs 38-44 dB on stripes, so no plan with even one of them in 8 bits
    // reaches 45 dB, and one step per layer for the activations (weights
    // rounded as they are) is worse still, 23.5 dB); else bf16 where it
    // computes bf16 natively (AVX-512 BF16 or AMX); else fp32. Measured on
    // AVX-512 VNNI and BF16 without AMX: bf16 twice the speed of fp32, 50-62
    // dB from it; the 8-bit plan 1.1-1.7 times bf16 (velmora_sr_bench).
    static SrPrecisionChoice choosePrecision(const ncnn::NcnnModel& model,
                                             std::optional<SrPrecision> asked = std::nullopt);

    // The convolutions (counted from the first) the 8-bit plan keeps in bf16:
    // those whose 8-bit error costs the picture most (velmora_sr_tool
    // sensitivity).
    static std::vector<int> int8SensitiveConvolutions(int convolutions);
    // The precision of each convolution in a pass of this network.
    std::vector<SrPrecision> convolutionPrecisions() const;

    // What this CPU offers oneDNN.
    static bool cpuHasAmx();
    static bool cpuHasBf16();
    static bool cpuHasInt8();  // 8-bit dot products: AVX-512 VNNI, AVX-VNNI or AMX

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace velmora
