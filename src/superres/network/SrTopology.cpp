/*
 * Checks that a model's layer graph has the one shape the network code can run, and reduces it to
 * an ordered list of convolution and PReLU steps plus an enlargement factor. The graph is followed
 * from the input through a split into two branches, which must meet again in the final layer. One
 * branch only enlarges the input; the other is walked layer by layer while its channel count is
 * tracked. Any mismatch throws, so a returned topology has passed every check.
 */
#include "superres/network/SrTopology.h"

#include "superres/ncnn/NcnnFormatError.h"

namespace velmora {
namespace {

using ncnn::NcnnFormatError;
using ncnn::NcnnLayer;
using ncnn::NcnnModel;

// Being `[[noreturn]]`, it lets the checks below stand as plain one-line guards: the code after
// each may rely on the condition, such as a non-null `shuffle`.
[[noreturn]] void unsupported(const std::string& problem) {
    throw NcnnFormatError("unsupported network: " + problem);
}

// The layers from the one reading `blob` up to (not including) the first
// layer with several inputs; returns that layer's index in `end`.
std::vector<int> branchFrom(const NcnnModel& model, int blob, int& end) {
    std::vector<int> chain;
    for (;;) {
        const int layer = model.consumerOf(blob);
        if (layer < 0) unsupported("blob " + model.blobs[static_cast<std::size_t>(blob)] + " leads nowhere");
        const NcnnLayer& l = model.layers[static_cast<std::size_t>(layer)];
        // A layer with several outputs ends the chain too, so each layer in the chain has exactly
        // one way in and one way out. The caller decides whether the end layer is acceptable.
        if (l.inputs.size() != 1 || l.outputs.size() != 1) {
            end = layer;
            return chain;
        }
        chain.push_back(layer);
        blob = l.outputs.front();
    }
}

}  // namespace

SrTopology SrTopology::of(const NcnnModel& model) {
    // This pass must come first: the code below indexes `model.blobs` with these numbers and calls
    // `outputs.front()` without checking again.
    for (const NcnnLayer& layer : model.layers) {
        for (const auto* blobs : {&layer.inputs, &layer.outputs}) {
            for (const int blob : *blobs) {
                if (blob < 0 || static_cast<std::size_t>(blob) >= model.blobs.size()) {
                    unsupported(layer.name + " refers to a blob that does not exist");
                }
            }
        }
        if (layer.outputs.empty()) unsupported(layer.name + " has no output");
    }
    int input = -1;
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        if (std::holds_alternative<ncnn::InputLayer>(model.layers[i].kind)) {
            if (input >= 0) unsupported("more than one input");
            input = static_cast<int>(i);
        }
    }
    if (input < 0) unsupported("no input layer");
    const NcnnLayer& in = model.layers[static_cast<std::size_t>(input)];
    const int inputChannels = std::get<ncnn::InputLayer>(in.kind).channels;
    // A channel count of 0 is accepted like 3; the convolution branch is checked against 3
    // channels in either case.
    if (inputChannels != 0 && inputChannels != 3) unsupported("the input must have 3 channels");

    const int splitIndex = model.consumerOf(in.outputs.front());
    if (splitIndex < 0) unsupported("the input is not used");
    const NcnnLayer& split = model.layers[static_cast<std::size_t>(splitIndex)];
    if (!std::holds_alternative<ncnn::SplitLayer>(split.kind) || split.outputs.size() != 2) {
        unsupported("the input must be split into a convolution branch and an enlargement branch");
    }

    // Both walks must stop at the same layer, which is then the candidate for the sum. A branch
    // may come back empty if its blob feeds that layer directly; the checks on the branches below
    // refuse that.
    int endA = -1, endB = -1;
    std::vector<int> a = branchFrom(model, split.outputs[0], endA);
    std::vector<int> b = branchFrom(model, split.outputs[1], endB);
    if (endA != endB) unsupported("the two branches do not meet");
    const NcnnLayer& sum = model.layers[static_cast<std::size_t>(endA)];
    if (!std::holds_alternative<ncnn::BinaryOpLayer>(sum.kind)) {
        unsupported("the branches meet in " + sum.type + " " + sum.name + ", not in a sum");
    }
    if (model.consumerOf(sum.outputs.front()) >= 0) unsupported("the sum is not the network's output");
    // Input, split and sum count one each, so branches of 1 and 6 layers require a model of
    // exactly 10. A larger model has layers that neither walk reached, which would otherwise be
    // ignored silently.
    if (1 + 1 + a.size() + b.size() + 1 != model.layers.size()) {
        unsupported("layers outside the two branches");
    }

    auto isInterp = [&](const std::vector<int>& chain) {
        return chain.size() == 1 &&
               std::holds_alternative<ncnn::InterpLayer>(model.layers[static_cast<std::size_t>(chain[0])].kind);
    };
    // The split may list its outputs in either order; from here on `a` is the enlargement and `b`
    // the convolution branch.
    if (isInterp(b)) std::swap(a, b);
    if (!isInterp(a)) unsupported("one branch must be a single nearest-neighbour enlargement");
    const auto& interp = std::get<ncnn::InterpLayer>(model.layers[static_cast<std::size_t>(a[0])].kind);

    // Two layers are the minimum, a convolution and the pixel shuffle. This also keeps `b`
    // non-empty once the shuffle is popped, so the loop below runs at least once.
    if (b.size() < 2) unsupported("the convolution branch is too short");
    const NcnnLayer& last = model.layers[static_cast<std::size_t>(b.back())];
    const auto* shuffle = std::get_if<ncnn::PixelShuffleLayer>(&last.kind);
    if (shuffle == nullptr) unsupported("the convolution branch must end in a pixel shuffle");
    b.pop_back();

    SrTopology topology;
    topology.factor = shuffle->factor;
    if (topology.factor < 1) unsupported("the pixel shuffle factor must be at least 1");
    // Both branches must produce the same picture size, or their outputs could not be added pixel
    // by pixel.
    if (interp.heightScale != topology.factor || interp.widthScale != topology.factor) {
        unsupported("the enlargement of the input does not match the pixel shuffle factor");
    }
    // The number of channels flowing into the next layer: 3 for the picture, then the output count
    // of the latest convolution. PReLU layers leave it unchanged.
    int channels = 3;
    for (const int index : b) {
        const NcnnLayer& layer = model.layers[static_cast<std::size_t>(index)];
        if (const auto* conv = std::get_if<ncnn::ConvolutionLayer>(&layer.kind)) {
            // A model built in memory need not have come through the reader.
            const auto out = static_cast<std::size_t>(conv->numOutput), in = static_cast<std::size_t>(conv->numInput);
            // The sizes are checked here because later code indexes weights as out * in * 9 and
            // bias per output channel. A convolution from 3 to 64 channels needs 1728 weights and
            // 64 biases.
            if (conv->kernel != 3 || conv->numOutput < 1 || conv->numInput < 1 ||
                conv->weights.size() != out * in * 9 || conv->bias.size() != out) {
                unsupported(layer.name + " is not a 3x3 convolution with matching weights and bias");
            }
            if (conv->numInput != channels) {
                unsupported(layer.name + " expects " + std::to_string(conv->numInput) + " channels but gets " +
                            std::to_string(channels));
            }
            channels = conv->numOutput;
            topology.steps.push_back({Step::Kind::convolution, index});
        } else if (const auto* prelu = std::get_if<ncnn::PReluLayer>(&layer.kind)) {
            if (topology.steps.empty()) unsupported("a PReLU before the first convolution");
            // A PReLU may have one slope shared by its channels or one slope for each.
            if (prelu->slopes.size() != 1 && prelu->slopes.size() != static_cast<std::size_t>(channels)) {
                unsupported(layer.name + " has " + std::to_string(prelu->slopes.size()) + " slopes for " +
                            std::to_string(channels) + " channels");
            }
            topology.steps.push_back({Step::Kind::prelu, index});
        } else {
            unsupported(layer.type + " " + layer.name + " inside the convolution branch");
        }
    }
    // `front()` is valid here because every layer of the non-empty branch has either added a step
    // or thrown.
    if (topology.steps.front().kind != Step::Kind::convolution) unsupported("the branch must start with a convolution");
    // The shuffle turns factor * factor channels into one enlarged channel, and three must remain
    // for RGB: factor 2 needs 12, factor 4 needs 48.
    if (channels != 3 * topology.factor * topology.factor) {
        unsupported("the pixel shuffle gets " + std::to_string(channels) + " channels, not " +
                    std::to_string(3 * topology.factor * topology.factor));
    }
    return topology;
}

}  // namespace velmora
