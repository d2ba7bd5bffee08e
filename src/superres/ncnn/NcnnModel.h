// A strict reader for ncnn models: the text graph (.param) and the weights
// (.bin), for the small set of layers a single-image super-resolution network
// needs.
//
// Conventions of this module:
// - Model files are untrusted input. Every count, size, number and offset is
//   checked against the file and against NcnnLimits; nothing is read beyond
//   the data given. Any problem throws NcnnFormatError (NcnnFormatError.h)
//   with a message naming the file, the line or byte offset, and the fault.
//   No other exception leaves the reader except std::bad_alloc.
// - Supported layers, with exactly these parameters: Input, Split,
//   Convolution (3 x 3, stride 1, dilation 1, padding 1, zero pad value,
//   optional bias, no activation, fp32 or fp16 weights), PReLU, PixelShuffle
//   (mode 0), Interp (nearest, whole-number scales), BinaryOp (add of two
//   blobs). Anything else is refused by name.
// - Blobs are referred to by index into NcnnModel::blobs. Each blob is made by
//   exactly one layer and read by at most one (fan-out goes through Split);
//   layers appear in an order where every input is made before it is read.
// - The result is a plain value: no threads, no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::ncnn {

struct InputLayer {
    int channels = 0;  // 0 when the file does not say
};

struct SplitLayer {};

struct ConvolutionLayer {
    int numOutput = 0;
    int numInput = 0;   // derived from the weight count
    int kernel = 3;     // square kernel side; stride, dilation and padding are 1
    std::vector<float> weights;  // numOutput x numInput x kernel x kernel (OIHW)
    std::vector<float> bias;     // numOutput values; zeros when the layer has none
    bool weightsWereHalf = false;  // stored as fp16 in the file
};

struct PReluLayer {
    std::vector<float> slopes;  // one per channel, or a single shared slope
};

struct PixelShuffleLayer {
    int factor = 0;  // C*r*r channels of HxW become C channels of rH x rW
};

struct InterpLayer {
    int heightScale = 0;  // nearest-neighbour enlargement by whole numbers
    int widthScale = 0;
};

struct BinaryOpLayer {};  // element-wise sum of its two inputs

using LayerKind = std::variant<InputLayer, SplitLayer, ConvolutionLayer, PReluLayer,
                               PixelShuffleLayer, InterpLayer, BinaryOpLayer>;

struct NcnnLayer {
    std::string type;  // as written in the file ("Convolution", ...)
    std::string name;
    std::vector<int> inputs;   // blob indices
    std::vector<int> outputs;  // blob indices
    LayerKind kind;
};

// Upper bounds that keep a hostile file from asking for absurd amounts of
// memory or work; the real networks are far below them.
struct NcnnLimits {
    std::size_t maxParamBytes = 1 << 20;
    std::size_t maxWeightBytes = std::size_t{256} << 20;
    int maxLayers = 1024;
    int maxBlobs = 4096;
    int maxLayerInputs = 16;
    int maxLayerOutputs = 16;
    int maxChannels = 4096;
    int maxNameLength = 255;
    int maxArrayLength = 256;
};

struct NcnnModel {
    std::vector<std::string> blobs;  // names, in order of first appearance
    std::vector<NcnnLayer> layers;   // in file order
    // SHA-256 of the weight bytes in lower-case hex, as the model store pins
    // the weight file's; empty only when it could not be computed.
    std::string weightsSha256;

    // Parses a model held in memory. `source` names the pair in messages.
    static NcnnModel parse(std::string_view paramText, std::span<const std::uint8_t> weightBytes,
                           const NcnnLimits& limits = {}, std::string_view source = "model");
    // Reads and parses the two files.
    static NcnnModel load(const std::filesystem::path& paramFile, const std::filesystem::path& binFile,
                          const NcnnLimits& limits = {});

    // Total number of convolution weights (without biases).
    std::int64_t convolutionWeightCount() const;
    // Index of the layer that reads blob `blob`, or -1 when nothing reads it.
    int consumerOf(int blob) const;
    // Index of the layer that makes blob `blob`.
    int producerOf(int blob) const;
};

}  // namespace velmora::ncnn
