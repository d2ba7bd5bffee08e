#include "superres/ncnn/NcnnModel.h"

#include "superres/ncnn/NcnnFormatError.h"
#include "superres/ncnn/ParamText.h"
#include "superres/ncnn/WeightReader.h"
#include "superres/store/Digest.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <map>

namespace velmora::ncnn {
namespace {

constexpr int kMaxImageSide = 1 << 20;
constexpr int kMaxScale = 16;

[[noreturn]] void fail(const LayerRecord& record, const std::string& problem) {
    throw NcnnFormatError(record.where + ": " + problem);
}

void expectArity(const LayerRecord& record, std::size_t inputs, std::size_t minOutputs, std::size_t maxOutputs) {
    if (record.inputs.size() != inputs || record.outputs.size() < minOutputs ||
        record.outputs.size() > maxOutputs) {
        std::string outputs = std::to_string(minOutputs);
        if (maxOutputs != minOutputs) outputs = "at least " + outputs;
        fail(record, record.type + " takes " + std::to_string(inputs) + " input(s) and " + outputs +
                         " output(s), not " + std::to_string(record.inputs.size()) + " and " +
                         std::to_string(record.outputs.size()));
    }
}

ConvolutionLayer readConvolution(LayerRecord& record, const NcnnLimits& limits, WeightReader& weights) {
    ParamDict& p = record.params;
    ConvolutionLayer conv;
    if (!p.has(0)) fail(record, "the output channel count (parameter 0) is missing");
    conv.numOutput = p.getInt(0, 0, 1, limits.maxChannels);
    const int kernelW = p.getInt(1, 0, 0, 1024);
    const int kernelH = p.getInt(11, kernelW, 0, 1024);
    if (kernelW != 3 || kernelH != 3) {
        fail(record, "kernel size " + std::to_string(kernelW) + "x" + std::to_string(kernelH) +
                         " is not supported (only 3x3)");
    }
    const int dilationW = p.getInt(2, 1, 1, 1);
    p.getInt(12, dilationW, 1, 1);
    const int strideW = p.getInt(3, 1, 1, 1);
    p.getInt(13, strideW, 1, 1);
    const int padLeft = p.getInt(4, 0, 1, 1);
    p.getInt(15, padLeft, 1, 1);
    const int padTop = p.getInt(14, padLeft, 1, 1);
    p.getInt(16, padTop, 1, 1);
    if (!p.has(4)) fail(record, "padding (parameter 4) is missing; only a padding of 1 is supported");
    p.getFloat(18, 0.0f, 0.0f, 0.0f);
    const bool hasBias = p.getInt(5, 0, 0, 1) == 1;
    if (!p.has(6)) fail(record, "the weight count (parameter 6) is missing");
    const int weightCount = p.getInt(6, 0, 1, std::numeric_limits<int>::max());
    p.getInt(8, 0, 0, 0);   // int8 scales
    p.getInt(9, 0, 0, 0);   // fused activation
    p.getInt(17, 0, 0, 0);  // implementation hint
    p.getInt(19, 0, 0, 0);  // weights given as an input
    p.rejectUnused(record.type);

    const long long perInput = static_cast<long long>(conv.numOutput) * kernelW * kernelH;
    if (weightCount % perInput != 0 || weightCount / perInput > limits.maxChannels) {
        fail(record, "weight count " + std::to_string(weightCount) + " does not fit " +
                         std::to_string(conv.numOutput) + " outputs of 3x3 kernels");
    }
    conv.numInput = static_cast<int>(weightCount / perInput);
    conv.kernel = kernelW;
    conv.weights = weights.taggedBlock(static_cast<std::size_t>(weightCount), record.name + " weights",
                                       conv.weightsWereHalf);
    conv.bias = hasBias ? weights.rawFloats(static_cast<std::size_t>(conv.numOutput), record.name + " bias")
                        : std::vector<float>(static_cast<std::size_t>(conv.numOutput), 0.0f);
    return conv;
}

LayerKind readLayer(LayerRecord& record, const NcnnLimits& limits, WeightReader& weights) {
    ParamDict& p = record.params;
    const std::string& type = record.type;
    if (type == "Input") {
        expectArity(record, 0, 1, 1);
        p.getInt(0, 0, 0, kMaxImageSide);
        p.getInt(1, 0, 0, kMaxImageSide);
        InputLayer input{p.getInt(2, 0, 0, limits.maxChannels)};
        p.rejectUnused(type);
        return input;
    }
    if (type == "Split") {
        expectArity(record, 1, 2, static_cast<std::size_t>(limits.maxLayerOutputs));
        p.rejectUnused(type);
        return SplitLayer{};
    }
    if (type == "Convolution") {
        expectArity(record, 1, 1, 1);
        return readConvolution(record, limits, weights);
    }
    if (type == "PReLU") {
        expectArity(record, 1, 1, 1);
        if (!p.has(0)) fail(record, "the slope count (parameter 0) is missing");
        const int slopes = p.getInt(0, 0, 1, limits.maxChannels);
        p.rejectUnused(type);
        return PReluLayer{weights.rawFloats(static_cast<std::size_t>(slopes), record.name + " slopes")};
    }
    if (type == "PixelShuffle") {
        expectArity(record, 1, 1, 1);
        if (!p.has(0)) fail(record, "the factor (parameter 0) is missing");
        PixelShuffleLayer shuffle{p.getInt(0, 0, 1, kMaxScale)};
        p.getInt(1, 0, 0, 0);  // channel order mode
        p.rejectUnused(type);
        return shuffle;
    }
    if (type == "Interp") {
        expectArity(record, 1, 1, 1);
        if (p.getInt(0, 0, 1, 1) != 1) fail(record, "only nearest-neighbour resizing (0=1) is supported");
        const float heightScale = p.getFloat(1, 1.0f, 1.0f, kMaxScale);
        const float widthScale = p.getFloat(2, 1.0f, 1.0f, kMaxScale);
        if (heightScale != std::floor(heightScale) || widthScale != std::floor(widthScale)) {
            fail(record, "only whole-number scales are supported");
        }
        p.getInt(3, 0, 0, 0);  // output height
        p.getInt(4, 0, 0, 0);  // output width
        p.getInt(5, 0, 0, 0);  // size from a second input
        p.getInt(6, 0, 0, 0);  // align corners
        p.rejectUnused(type);
        return InterpLayer{static_cast<int>(heightScale), static_cast<int>(widthScale)};
    }
    if (type == "BinaryOp") {
        expectArity(record, 2, 1, 1);
        if (p.getInt(0, 0, 0, 255) != 0) fail(record, "only addition (0=0) is supported");
        p.getInt(1, 0, 0, 0);  // operand is a scalar
        p.rejectUnused(type);
        return BinaryOpLayer{};
    }
    fail(record, "layer type " + type + " is not supported");
}

std::string readFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw NcnnFormatError(path.filename().string() + ": the file cannot be opened");
    std::string data;
    char buffer[1 << 16];
    while (in) {
        in.read(buffer, sizeof buffer);
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        if (data.size() + got > limit) {
            throw NcnnFormatError(path.filename().string() + ": the file is larger than " +
                                  std::to_string(limit) + " bytes");
        }
        data.append(buffer, got);
    }
    if (in.bad()) throw NcnnFormatError(path.filename().string() + ": the file cannot be read");
    return data;
}

}  // namespace

NcnnModel NcnnModel::parse(std::string_view paramText, std::span<const std::uint8_t> weightBytes,
                           const NcnnLimits& limits, std::string_view source) {
    const std::string binFile = std::string(source) + ".bin";
    if (weightBytes.size() > limits.maxWeightBytes) {
        throw NcnnFormatError(binFile + ": the file is larger than " + std::to_string(limits.maxWeightBytes) +
                              " bytes");
    }
    ParamText text = parseParamText(paramText, limits, source);
    WeightReader weights(weightBytes, binFile);

    NcnnModel model;
    std::map<std::string, int, std::less<>> blobIndex;
    std::vector<bool> consumed;
    model.layers.reserve(text.layers.size());
    for (LayerRecord& record : text.layers) {
        NcnnLayer layer;
        for (const std::string& name : record.inputs) {
            const auto found = blobIndex.find(name);
            if (found == blobIndex.end()) {
                fail(record, "input blob " + name + " is not made by any earlier layer");
            }
            if (consumed[static_cast<std::size_t>(found->second)]) {
                fail(record, "input blob " + name + " is already read by another layer");
            }
            consumed[static_cast<std::size_t>(found->second)] = true;
            layer.inputs.push_back(found->second);
        }
        for (const std::string& name : record.outputs) {
            if (blobIndex.contains(name)) fail(record, "output blob " + name + " is made twice");
            if (model.blobs.size() >= static_cast<std::size_t>(text.blobCount)) {
                fail(record, "more blobs than the header's " + std::to_string(text.blobCount));
            }
            const int index = static_cast<int>(model.blobs.size());
            blobIndex.emplace(name, index);
            model.blobs.push_back(name);
            consumed.push_back(false);
            layer.outputs.push_back(index);
        }
        layer.kind = readLayer(record, limits, weights);
        layer.type = std::move(record.type);
        layer.name = std::move(record.name);
        model.layers.push_back(std::move(layer));
    }
    if (model.blobs.size() != static_cast<std::size_t>(text.blobCount)) {
        throw NcnnFormatError(std::string(source) + ".param: the header announces " +
                              std::to_string(text.blobCount) + " blobs but the layers make " +
                              std::to_string(model.blobs.size()));
    }
    if (weights.remaining() != 0) {
        throw NcnnFormatError(binFile + " at byte " + std::to_string(weights.offset()) + ": " +
                              std::to_string(weights.remaining()) +
                              " bytes remain after the last layer's weights (the files do not belong together)");
    }
    try {
        Digest digest(Digest::Algorithm::sha256);
        digest.update(weightBytes.data(), weightBytes.size());
        model.weightsSha256 = Digest::hex(digest.finish());
    } catch (const std::exception&) {
        // Without a checksum nothing is looked up by it.
    }
    return model;
}

NcnnModel NcnnModel::load(const std::filesystem::path& paramFile, const std::filesystem::path& binFile,
                          const NcnnLimits& limits) {
    const std::string paramText = readFile(paramFile, limits.maxParamBytes);
    const std::string weightBytes = readFile(binFile, limits.maxWeightBytes);
    return parse(paramText,
                 std::span(reinterpret_cast<const std::uint8_t*>(weightBytes.data()), weightBytes.size()), limits,
                 paramFile.stem().string());
}

std::int64_t NcnnModel::convolutionWeightCount() const {
    std::int64_t count = 0;
    for (const NcnnLayer& layer : layers) {
        if (const auto* conv = std::get_if<ConvolutionLayer>(&layer.kind)) {
            count += static_cast<std::int64_t>(conv->weights.size());
        }
    }
    return count;
}

int NcnnModel::consumerOf(int blob) const {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        for (const int input : layers[i].inputs) {
            if (input == blob) return static_cast<int>(i);
        }
    }
    return -1;
}

int NcnnModel::producerOf(int blob) const {
    for (std::size_t i = 0; i < layers.size(); ++i) {
        for (const int output : layers[i].outputs) {
            if (output == blob) return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace velmora::ncnn
