// Arbitrary bytes as an ncnn model: the first two bytes (little-endian) give
// the length of the .param text (modulo what is left), the text follows, and
// the rest is the .bin weights. The reader may fail only with
// NcnnFormatError; a model it accepts must keep the promises of its header
// (valid blob indices, each blob made once before it is read, read at most
// once, weight counts matching the shapes).
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "superres/ncnn/NcnnFormatError.h"
#include "superres/ncnn/NcnnModel.h"

namespace {

using namespace velmora::ncnn;

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void checkModel(const NcnnModel& model) {
    const int blobs = static_cast<int>(model.blobs.size());
    std::vector<int> made(model.blobs.size(), 0), read(model.blobs.size(), 0);
    for (const NcnnLayer& layer : model.layers) {
        for (const int input : layer.inputs) {
            check(input >= 0 && input < blobs);
            check(made[static_cast<std::size_t>(input)] == 1);
            ++read[static_cast<std::size_t>(input)];
        }
        for (const int output : layer.outputs) {
            check(output >= 0 && output < blobs);
            ++made[static_cast<std::size_t>(output)];
        }
        if (const auto* conv = std::get_if<ConvolutionLayer>(&layer.kind)) {
            const auto perKernel = static_cast<std::size_t>(conv->kernel) * static_cast<std::size_t>(conv->kernel);
            check(conv->numOutput > 0 && conv->numInput > 0);
            check(conv->weights.size() ==
                  static_cast<std::size_t>(conv->numOutput) * static_cast<std::size_t>(conv->numInput) * perKernel);
            check(conv->bias.size() == static_cast<std::size_t>(conv->numOutput));
        }
        if (const auto* shuffle = std::get_if<PixelShuffleLayer>(&layer.kind)) check(shuffle->factor >= 1);
        if (const auto* interp = std::get_if<InterpLayer>(&layer.kind)) {
            check(interp->heightScale >= 1 && interp->widthScale >= 1);
        }
        if (const auto* prelu = std::get_if<PReluLayer>(&layer.kind)) check(!prelu->slopes.empty());
    }
    for (int blob = 0; blob < blobs; ++blob) {
        check(made[static_cast<std::size_t>(blob)] == 1 && read[static_cast<std::size_t>(blob)] <= 1);
        const int producer = model.producerOf(blob);
        check(producer >= 0 && producer < static_cast<int>(model.layers.size()));
        const int consumer = model.consumerOf(blob);
        check(consumer >= -1 && consumer < static_cast<int>(model.layers.size()));
    }
    check(model.convolutionWeightCount() >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t rest = size - 2;
    const std::size_t paramLength = (std::size_t{data[0]} | (std::size_t{data[1]} << 8)) % (rest + 1);
    const std::string_view param(reinterpret_cast<const char*>(data + 2), paramLength);
    const std::span<const std::uint8_t> weights(data + 2 + paramLength, rest - paramLength);
    try {
        checkModel(NcnnModel::parse(param, weights, {}, "fuzz"));
    } catch (const NcnnFormatError&) {
    }
    return 0;
}
