/*
 * Runs a super-resolution network of 3x3 convolutions and PReLU steps over one RGB float frame
 * with oneDNN, and adds its pixel-shuffled output to the nearest-enlarged input. A pass fetches or
 * builds a plan for the bordered frame size, stages the mirrored picture in it, executes the
 * plan's steps in order and leaves the result in the plan's own buffers. PassResult then reads
 * from there, either at once into the caller's buffer or later as a kept frame. Plans are cached
 * and their buffers reused, so a plan still held by a kept frame must not run again. The
 * constructor settles the precision of each convolution first, because plans are built from it; a
 * refused 8-bit plan changes it afterwards.
 */
#include "superres/network/SrNetwork.h"

#include "core/EnhanceError.h"
#include "core/FreshMemory.h"
#include "superres/ncnn/NcnnFormatError.h"
#include "superres/network/SrNetworkImpl.h"
#include "superres/network/SrQuantisation.h"
#include "superres/network/SrTopology.h"

#include <cstring>
#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

namespace velmora {
namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;
using detail::guarded;
using detail::Plan;
using detail::PlanChoice;

// Storage for oneDNN memory objects: page-aligned, and for a frame's
// activations (hundreds of megabytes) on huge pages.
using Buffer = FreshBuffer;

// Folds an index that may lie outside [0, n) back into it by mirroring at
// the edges without repeating them (… 2 1 | 0 1 2 … n-1 | n-2 …).
std::int64_t mirrored(std::int64_t i, std::int64_t n) {
    // A single sample has period 0, and the modulo below would divide by zero.
    if (n == 1) return 0;
    // With n = 5 the period is 8: index 5 folds to 8 - 5 = 3, and index -1 becomes 7 and then 8 -
    // 7 = 1.
    const std::int64_t period = 2 * (n - 1);
    i %= period;
    // The remainder keeps the sign of i, so negative indices are moved up into [0, period) before
    // folding.
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

// The test is written as v > 0 because a NaN fails it and falls through to 0; turning the
// comparison round would let NaN reach the network.
float clamped01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0

// Where the pixel shuffle finds channel c of pixel (x, y) in the last
// convolution's float output, counted in floats: channel[c] + y * row + x *
// pixel. Holds the layouts that keep channels, or blocks of them, per pixel
// (nchw, nhwc, nChw8c, nChw16c, …), so the shuffle reads the convolution's
// own output without a reorder.
struct ResultLayout {
    // Each entry already contains the descriptor's base offset, so the row and pixel terms are
    // simply added to it.
    std::vector<std::int64_t> channel;
    std::int64_t row = 0;
    std::int64_t pixel = 0;
};

// Translates a oneDNN descriptor into plain strides, or returns nothing when the memory is not one
// blocked float picture that those strides can describe. choose() takes an empty answer as the
// sign to add a reorder.
std::optional<ResultLayout> resultLayoutOf(const memory::desc& desc) {
    const dnnl_memory_desc_t& d = desc.data;
    if (d.format_kind != dnnl_blocked || d.data_type != dnnl_f32 || d.ndims != 4 || d.dims[0] != 1) return std::nullopt;
    const dnnl_blocking_desc_t& b = d.format_desc.blocking;
    std::int64_t block = 1;
    // One level of blocking over the channel dimension (index 1) can be expressed per channel;
    // blocking over another dimension, or nested blocks, would make the position depend on more
    // than channel, row and pixel.
    if (b.inner_nblks == 1 && b.inner_idxs[0] == 1) {
        block = b.inner_blks[0];
    } else if (b.inner_nblks != 0) {
        return std::nullopt;
    }
    // An offset inside padding would shift the data in a way the three strides do not carry.
    for (int i = 0; i < 4; ++i)
        if (d.padded_offsets[i] != 0) return std::nullopt;
    ResultLayout layout;
    // In nChw16c, channel 17 lies in block 1 at place 1, so its offset is strides[1] + 1. Without
    // blocking, block is 1, c % block is 0, and the formula reduces to c * strides[1].
    for (std::int64_t c = 0; c < d.dims[1]; ++c)
        layout.channel.push_back(d.offset0 + (c / block) * b.strides[1] + c % block);
    layout.row = b.strides[2];
    layout.pixel = b.strides[3];
    return layout;
}

// Runs work(first, last) over [0, count) in bands, one per core, the first
// on the calling thread.
template <typename Work>
void inBands(std::int64_t count, Work work) {
    // hardware_concurrency() may return 0, hence the lower bound of 1. The upper bound gives a
    // band at least 16 items: 100 rows make at most 6 bands, and fewer than 32 rows run on the
    // calling thread alone.
    const std::int64_t bands = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, std::max<std::int64_t>(1, count / 16));
    // The threads join when this vector is destroyed, before work goes out of scope, so capturing
    // it by reference holds. An exception leaving work on a helper would end the program.
    std::vector<std::jthread> helpers;
    // Both ends come from the same formula, so neighbouring bands meet without gap or overlap even
    // when count does not divide evenly: 100 rows in 6 bands split at 16, 33, 50, 66 and 83.
    for (std::int64_t i = 1; i < bands; ++i)
        helpers.emplace_back([&work, i, bands, count] { work(count * i / bands, count * (i + 1) / bands); });
    work(0, count / bands);
}

// An instruction set is a bit mask here, and a processor has it when every wanted bit is present;
// testing for a non-zero overlap would accept a processor that has just the older parts.
bool isaContains(dnnl::cpu_isa isa) {
    const auto have = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
    const auto want = static_cast<unsigned>(isa);
    return (have & want) == want;
}

}  // namespace

namespace {

// Thrown while building an 8-bit plan when oneDNN offers only a reference
// kernel for one of its steps.
struct ReferenceKernel {
    // Names the step and the kernel; planFor() appends it to the reason reported to callers.
    std::string what;
};

// The memory a plan's step reads or writes: the frame as staged, the frame in
// the first convolution's layout, or one of the two activation buffers that
// alternate from layer to layer.
enum class Slot { staging, inputCopy, activationA, activationB };

// From staging or inputCopy the first target is activationA; after that the two buffers take
// turns, so a step that writes to the next slot does not overwrite what it reads.
Slot nextActivation(Slot from) { return from == Slot::activationA ? Slot::activationB : Slot::activationA; }
// Slots other than activationB map to 0, so the two input slots must be handled before this is
// called, as bufferFor() in bind() does.
std::size_t activationIndex(Slot slot) { return slot == Slot::activationB ? 1 : 0; }

}  // namespace

// The prepared pass for one frame size: primitives in execution order, the
// memory they run on, and the weights reordered into the layouts they chose.
struct detail::Plan {
    // The engine the primitives and memory were made for; first, so that it
    // goes last: a kept frame may hold the plan after its network is gone.
    dnnl::engine engine;

    // The memory objects in args hold raw pointers into the plan's buffers, so a step is usable
    // just as long as those buffers stay allocated.
    struct Step {
        dnnl::primitive primitive;
        std::unordered_map<int, memory> args;
        // Stays -1 for reorders and PReLU steps, which is how pass() knows not to report them to
        // the observer.
        int convolution = -1;  // which convolution this is, counted from 0
    };

    memory::dim width = 0;   // of the frame the network runs on
    memory::dim height = 0;
    Buffer staging;          // the frame as RGB floats, interleaved
    Buffer inputCopy;        // the frame in the first convolution's layout
    Buffer activations[2];   // alternated from layer to layer
    Buffer scratchpad;
    // Memory objects keep pointers taken from earlier entries while later ones are appended, so a
    // Buffer must keep its address when the vector grows.
    std::vector<Buffer> weights;
    std::vector<Step> steps;
    // Points into one of the plan's activation buffers, so it holds a frame's result until the
    // plan runs again. For r = 2 there are 12 channels per pixel.
    const float* result = nullptr;  // 3 r^2 channels per pixel
    ResultLayout resultLayout;
};

// A plan's steps chosen for one frame size, before any memory is bound: the
// primitives oneDNN picked, which slot each reads and writes, and how large
// the buffers must be.
struct detail::PlanChoice {
    // Just the primitive descriptor that matches kind is filled in; the other two stay empty and
    // must not be read.
    struct Pending {
        // A reorder converts an activation where the precision changes.
        enum class Kind { convolution, prelu, reorder } kind;
        int layer;
        dnnl::convolution_forward::primitive_desc conv;
        dnnl::prelu_forward::primitive_desc prelu;
        dnnl::reorder::primitive_desc reorder;
        Slot source;
        Slot target;
        // Indexes the slopes and the quantised convolutions, which have one entry per topology
        // step, whereas convolution below indexes the precisions, which have one entry per
        // convolution. The two differ as soon as a PReLU step comes in between.
        std::size_t step = 0;  // in the topology
        int convolution = -1;  // counted among the convolutions
    };
    memory::dim width = 0, height = 0;
    std::vector<Pending> pending;
    memory::desc stagingDesc;
    // The picture into the first convolution, reordered when its layout differs.
    memory::desc firstSource;
    bool copyInput = false;
    dnnl::reorder::primitive_desc toFirst;
    // The last convolution's output and where it is; reordered for the pixel
    // shuffle when it cannot address that layout.
    memory::desc current;
    Slot last = Slot::inputCopy;
    memory::desc resultDesc;
    bool reorderResult = false;
    Slot resultSlot = Slot::activationA;
    dnnl::reorder::primitive_desc toResult;
    std::optional<ResultLayout> layout;
    // The largest size any layer needs in each buffer, since all layers that write to a slot share
    // its memory.
    std::size_t activationBytes[2] = {0, 0};
    std::size_t scratchBytes = 0;
};

// The limit applies to the frame with its border, which is what the network computes on: 100 x 50
// with a border of 10 counts as 120 x 70 = 8400 pixels.
void SrNetwork::Impl::checkSize(PixelSize size, int border) const {
    const std::int64_t limit = options.maxFramePixels;
    const std::int64_t w = size.width + 2 * std::int64_t{border}, h = size.height + 2 * std::int64_t{border};
    // Each side is compared with the limit before the product is formed, so the multiplication
    // runs on bounded values and a huge side cannot overflow it.
    if (size.width < 1 || size.height < 1 || w > limit || h > limit || w * h > limit) {
        throw EnhanceError::engine("this picture size is not supported by the AI model");
    }
}

// choose() allocates no frame buffers, so a refused 8-bit kernel surfaces before the large memory
// is requested.
std::unique_ptr<Plan> SrNetwork::Impl::build(memory::dim width, memory::dim height) {
    return bind(choose(width, height));
}

namespace {

// Attributes are shared handles: each primitive gets its own.
dnnl::primitive_attr makeAttr() {
    dnnl::primitive_attr made;
    // In user mode the primitives take their temporary memory as an argument instead of allocating
    // it. The plan's steps run one after the other, so a single buffer of the largest size serves
    // them all.
    made.set_scratchpad_mode(dnnl::scratchpad_mode::user);
    return made;
}

}  // namespace

// First pass: choose every primitive and layout, to size the buffers.
PlanChoice SrNetwork::Impl::choose(memory::dim width, memory::dim height) {
    PlanChoice c;
    c.width = width;
    c.height = height;
    // One 8-bit convolution is enough to make the whole plan strict: its bf16 and float steps are
    // then refused too when they would run on a reference kernel.
    const bool int8 = anyInt8();
    auto typeOf = [](SrPrecision p) {
        return p == SrPrecision::int8 ? Type::s8 : p == SrPrecision::bf16 ? Type::bf16 : Type::f32;
    };
    const dnnl::primitive_attr attr = makeAttr();
    // A pass with 8-bit steps runs on oneDNN's optimised kernels or not at
    // all: a reference kernel would be hundreds of times slower than bf16.
    auto refuseReference = [&](const auto& pd, const char* what) {
        // oneDNN names its reference kernels with this prefix, so the match covers variants such
        // as ref_int8. Plans without 8-bit steps accept them.
        const std::string impl = pd.impl_info_str();
        if (int8 && impl.rfind("ref", 0) == 0) throw ReferenceKernel{std::string(what) + " (" + impl + ")"};
    };

    using Pending = PlanChoice::Pending;
    // The dimensions are given in logical order (batch, channels, height, width) whatever the tag;
    // nhwc is what says that the floats are interleaved in memory.
    c.stagingDesc = memory::desc({1, 3, height, width}, Type::f32, Tag::nhwc);
    // Both are references into the choice, so their values after the loop are the record of where
    // the last output lies and in which layout.
    memory::desc& current = c.current;
    Slot& buffer = c.last;
    int convolutions = 0;
    const std::size_t count = convSteps.size();

    // Implementations oneDNN 2.6 gives on AVX-512 VNNI (checked with
    // ONEDNN_VERBOSE=1): the 8-bit convolutions brgconv:avx512_core_vnni (u8
    // picture into the first, s8 NHWC into the rest, f32 out, or bf16 where
    // a bf16 convolution follows), the PReLU steps jit_uni in place on the
    // floats, the conversions to 8 bits and between precisions jit:uni
    // reorders. A PReLU fused as a post-op would fall back to ref_int8, and
    // so would any other graph refuseReference() stops.
    for (std::size_t i = 0; i < topology.steps.size(); ++i) {
        const SrTopology::Step& step = topology.steps[i];
        const ncnn::NcnnLayer& layer = model->layers[static_cast<std::size_t>(step.layer)];
        if (step.kind == SrTopology::Step::Kind::convolution) {
            // Taken before the counter advances below, so k is this convolution's own index.
            const auto k = static_cast<std::size_t>(convolutions);
            const SrPrecision p = convPrecision[k];
            const bool q = p == SrPrecision::int8;
            const bool last = k + 1 == count;
            const bool nextQ = !last && convPrecision[k + 1] == SrPrecision::int8;
            const auto& conv = std::get<ncnn::ConvolutionLayer>(layer.kind);
            const memory::dim in = conv.numInput, out = conv.numOutput;
            // By default the convolution must accept the previous output exactly as it lies. Only
            // a change of data type opens the layout again, so a reorder between layers is paid
            // for just at such a change.
            memory::desc src = current;
            // No step writes to inputCopy as its target, so the slot still has this value just
            // until the first convolution has been chosen.
            const bool first = buffer == Slot::inputCopy;
            if (first) {
                // The staged picture lies in 0 to 1 and is scaled to 0 to 255, so the first 8-bit
                // source is unsigned; later 8-bit sources are signed.
                src = q ? memory::desc({1, in, height, width}, Type::u8, Tag::nhwc)
                        : memory::desc({1, in, height, width}, typeOf(p), Tag::any);
            } else if (current.data_type() != typeOf(p)) {
                src = memory::desc({1, in, height, width}, typeOf(p), q ? Tag::nhwc : Tag::any);
            }
            const memory::desc weights({out, in, 3, 3}, typeOf(p), Tag::any);
            const memory::desc bias({out}, Type::f32, Tag::x);
            // What the output is written as: the next convolution's 8 bits
            // where both run in 8 bits, floats out of the last, else the
            // convolution's own precision (an 8-bit one writes bf16 for a
            // bf16 successor where oneDNN offers it, floats otherwise).
            std::vector<Type> outputs;
            // With a PReLU between two 8-bit convolutions the first writes floats, because the
            // PReLU works on floats and the conversion to 8 bits has to come after it. Without
            // one, the convolution writes the next one's 8 bits itself and no reorder is needed.
            if (last) outputs = {Type::f32};
            else if (q && nextQ && !preluAfter(k)) outputs = {Type::s8};
            else if (q && nextQ) outputs = {Type::f32};
            else if (q && convPrecision[k + 1] == SrPrecision::bf16) outputs = {Type::bf16, Type::f32};
            else if (q) outputs = {Type::f32};
            else outputs = {typeOf(p)};
            dnnl::convolution_forward::primitive_desc pd;
            // Tries the output types in order of preference. An earlier candidate is passed over
            // when oneDNN rejects it or offers a reference kernel; the last one is kept whatever
            // it is, and its error, if any, leaves the method.
            for (std::size_t o = 0; o < outputs.size(); ++o) {
                const memory::desc dst({1, out, height, width}, outputs[o], q && !last ? Tag::nhwc : Tag::any);
                // Stride 1 with one pixel of padding on each side keeps a 3x3 convolution's output
                // at the size of its input, so height and width hold for the whole network.
                const dnnl::convolution_forward::desc desc(dnnl::prop_kind::forward_inference,
                                                           dnnl::algorithm::convolution_direct, src, weights, bias,
                                                           dst, {1, 1}, {1, 1}, {1, 1});
                dnnl::primitive_attr convAttr = makeAttr();
                // Mask 2 is bit 1, the channel dimension: one scale per output channel.
                if (q) convAttr.set_output_scales(2, quantisation.convolutions[i].scales);
                const bool fallback = o + 1 < outputs.size();
                try {
                    pd = dnnl::convolution_forward::primitive_desc(desc, convAttr, engine);
                } catch (const dnnl::error&) {
                    if (fallback) continue;
                    throw;
                }
                if (fallback && std::string(pd.impl_info_str()).rfind("ref", 0) == 0) continue;
                break;
            }
            refuseReference(pd, "a convolution");
            // The first convolution is left out here because its conversion from the staged
            // picture is set up after the loop.
            if (!first && pd.src_desc() != current) {
                // The previous output converted into this convolution's
                // precision (to 8 bits: scaled per channel to its steps).
                dnnl::primitive_attr reorderAttr = makeAttr();
                // This convolution is not the first, so k is at least 1. The scales are stored
                // under the index of the convolution that produced the values, hence k - 1.
                if (q) reorderAttr.set_output_scales(2, quantisation.toInt8Scales[k - 1]);
                const dnnl::reorder::primitive_desc convert(engine, current, engine, pd.src_desc(), reorderAttr);
                refuseReference(convert, "a change of precision");
                const Slot target = nextActivation(buffer);
                Pending change{Pending::Kind::reorder, step.layer, {}, {}, convert, buffer, target, i};
                c.pending.push_back(change);
                // The reorder uses up one turn of the buffers: with the output in activationA it
                // writes to activationB, and the convolution then writes over activationA, whose
                // contents are no longer needed.
                buffer = target;
                auto& bytes = c.activationBytes[activationIndex(target)];
                bytes = std::max(bytes, pd.src_desc().get_size());
                c.scratchBytes = std::max(c.scratchBytes, convert.scratchpad_desc().get_size());
            }
            // A convolution cannot run in place, so it writes to the buffer it does not read from.
            const Slot target = nextActivation(buffer);
            c.pending.push_back({Pending::Kind::convolution, step.layer, pd, {}, {}, buffer, target, i, convolutions++});
            current = pd.dst_desc();
            buffer = target;
            auto& bytes = c.activationBytes[activationIndex(target)];
            bytes = std::max(bytes, current.get_size());
            c.scratchBytes = std::max(c.scratchBytes, pd.scratchpad_desc().get_size());
        } else {
            // Relies on a convolution having come before: current has no dimensions until one has
            // been chosen.
            const memory::dim channels = current.dims()[1];
            const Type slopeType = current.data_type() == Type::bf16 ? Type::bf16 : Type::f32;
            dnnl::prelu_forward::primitive_desc pd;
            // Leaves the slope layout to oneDNN first. If no primitive can be made that way, the
            // plain layout is asked for, and a second failure leaves the method.
            try {
                const dnnl::prelu_forward::desc desc(dnnl::prop_kind::forward_inference, current,
                                                     memory::desc({1, channels, 1, 1}, slopeType, Tag::any));
                pd = dnnl::prelu_forward::primitive_desc(desc, attr, engine);
            } catch (const dnnl::error&) {
                const dnnl::prelu_forward::desc desc(dnnl::prop_kind::forward_inference, current,
                                                     memory::desc({1, channels, 1, 1}, slopeType, Tag::abcd));
                pd = dnnl::prelu_forward::primitive_desc(desc, attr, engine);
            }
            refuseReference(pd, "a PReLU step");
            // Source and target are the same slot: the step runs in place, so neither the current
            // buffer nor its size changes.
            c.pending.push_back({Pending::Kind::prelu, step.layer, {}, pd, {}, buffer, buffer, i});
            c.scratchBytes = std::max(c.scratchBytes, pd.scratchpad_desc().get_size());
        }
    }

    // The pixel shuffle reads the last convolution's output where it is,
    // unless its layout is one it cannot address: then reordered to
    // interleaved floats in the other buffer.
    const memory::dim resultChannels = current.dims()[1];
    c.resultDesc = memory::desc({1, resultChannels, height, width}, Type::f32, Tag::nhwc);
    // Set for good after this block in either case, since the nhwc floats of the reorder are a
    // layout resultLayoutOf() accepts; bind() dereferences it without a test.
    c.layout = resultLayoutOf(current);
    c.reorderResult = !c.layout;
    c.resultSlot = c.reorderResult ? nextActivation(buffer) : buffer;
    if (c.reorderResult) {
        c.layout = resultLayoutOf(c.resultDesc);
        auto& bytes = c.activationBytes[activationIndex(c.resultSlot)];
        bytes = std::max(bytes, c.resultDesc.get_size());
        c.toResult = dnnl::reorder::primitive_desc(engine, current, engine, c.resultDesc, attr);
        refuseReference(c.toResult, "the result's reorder");
        c.scratchBytes = std::max(c.scratchBytes, c.toResult.scratchpad_desc().get_size());
    }

    // The picture goes into the first convolution as given, or reordered
    // (for 8 bits: 0 to 1 becomes 0 to 255); as given, it is read where it
    // is staged.
    c.firstSource = c.pending.front().conv.src_desc();
    c.copyInput = c.firstSource != c.stagingDesc;
    if (c.copyInput) {
        dnnl::primitive_attr inputAttr = makeAttr();
        // Mask 0 applies one factor to all values, so 0.2 becomes 51 and 1.0 becomes 255. Staging
        // clamps to 0 to 1 beforehand, which keeps the products within an unsigned byte.
        if (convPrecision.front() == SrPrecision::int8) inputAttr.set_output_scales(0, {255.0f});
        c.toFirst = dnnl::reorder::primitive_desc(engine, c.stagingDesc, engine, c.firstSource, inputAttr);
        refuseReference(c.toFirst, "the picture's reorder");
        c.scratchBytes = std::max(c.scratchBytes, c.toFirst.scratchpad_desc().get_size());
    } else {
        // The loop recorded inputCopy as the source, but that buffer is not allocated when no copy
        // is made.
        c.pending.front().source = Slot::staging;
    }
    return c;
}

// Second pass: allocate, then bind memory and make the primitives.
std::unique_ptr<Plan> SrNetwork::Impl::bind(PlanChoice c) {
    auto plan = std::make_unique<Plan>();
    plan->engine = engine;
    plan->width = c.width;
    plan->height = c.height;

    plan->staging = Buffer(c.stagingDesc.get_size());
    if (c.copyInput) plan->inputCopy = Buffer(c.firstSource.get_size());
    plan->activations[0] = Buffer(c.activationBytes[0]);
    plan->activations[1] = Buffer(c.activationBytes[1]);
    plan->scratchpad = Buffer(c.scratchBytes);
    auto scratch = [&](const memory::desc& desc) { return memory(desc, engine, plan->scratchpad.data()); };
    auto bufferFor = [&](Slot slot) {
        switch (slot) {
            case Slot::staging: return plan->staging.data();
            case Slot::inputCopy: return plan->inputCopy.data();
            default: return plan->activations[activationIndex(slot)].data();
        }
    };
    // Adds a buffer to the plan and wraps it, so the reordered weights live as long as the steps
    // that use them.
    auto owned = [&](const memory::desc& desc) {
        plan->weights.emplace_back(desc.get_size());
        return memory(desc, engine, plan->weights.back().data());
    };
    // Runs the reorder right away: weights are converted once per plan, not once per frame. The
    // source memory must stay valid until the wait at the end of bind().
    auto reorderInto = [&](memory from, const memory::desc& desc) {
        memory to = owned(desc);
        dnnl::reorder(from, to).execute(stream, from, to);
        return to;
    };

    if (c.copyInput) {
        plan->steps.push_back({dnnl::reorder(c.toFirst),
                               {{DNNL_ARG_FROM, memory(c.stagingDesc, engine, plan->staging.data())},
                                {DNNL_ARG_TO, memory(c.firstSource, engine, plan->inputCopy.data())},
                                {DNNL_ARG_SCRATCHPAD, scratch(c.toFirst.scratchpad_desc())}}});
    }

    for (const PlanChoice::Pending& p : c.pending) {
        const ncnn::NcnnLayer& layer = model->layers[static_cast<std::size_t>(p.layer)];
        if (p.kind == PlanChoice::Pending::Kind::convolution) {
            const auto& conv = std::get<ncnn::ConvolutionLayer>(layer.kind);
            const memory::dim in = conv.numInput, out = conv.numOutput;
            memory weights, bias;
            if (convPrecision[static_cast<std::size_t>(p.convolution)] == SrPrecision::int8) {
                // Indexed by topology step, unlike the precision just above, which is indexed by
                // convolution.
                SrQuantisedConvolution& q = quantisation.convolutions[p.step];
                const memory userWeights({{out, in, 3, 3}, Type::s8, Tag::oihw}, engine, q.weights.data());
                weights = reorderInto(userWeights, p.conv.weights_desc());
                // The bias is not copied: it points into the network's own data. Executing the
                // steps therefore needs the network alive, while reading a finished result does
                // not.
                bias = memory({{out}, Type::f32, Tag::x}, engine, q.bias.data());
            } else {
                // The weights are stored as floats and become bf16 in the reorder when the
                // convolution runs in that precision. The const_cast serves oneDNN's pointer type;
                // the values are just read.
                const memory userWeights({{out, in, 3, 3}, Type::f32, Tag::oihw}, engine,
                                         const_cast<float*>(conv.weights.data()));
                weights = reorderInto(userWeights, p.conv.weights_desc());
                bias = memory({{out}, Type::f32, Tag::x}, engine, const_cast<float*>(conv.bias.data()));
            }
            plan->steps.push_back({dnnl::convolution_forward(p.conv),
                                   {{DNNL_ARG_SRC, memory(p.conv.src_desc(), engine, bufferFor(p.source))},
                                    {DNNL_ARG_WEIGHTS, weights},
                                    {DNNL_ARG_BIAS, bias},
                                    {DNNL_ARG_DST, memory(p.conv.dst_desc(), engine, bufferFor(p.target))},
                                    {DNNL_ARG_SCRATCHPAD, scratch(p.conv.scratchpad_desc())}},
                                   p.convolution});
        } else if (p.kind == PlanChoice::Pending::Kind::reorder) {
            plan->steps.push_back({dnnl::reorder(p.reorder),
                                   {{DNNL_ARG_FROM, memory(p.reorder.src_desc(), engine, bufferFor(p.source))},
                                    {DNNL_ARG_TO, memory(p.reorder.dst_desc(), engine, bufferFor(p.target))},
                                    {DNNL_ARG_SCRATCHPAD, scratch(p.reorder.scratchpad_desc())}}});
        } else {
            // Holds one slope per channel by now, as the constructor spreads a single shared slope
            // out, so its size gives the channel count.
            const std::vector<float>& values = slopes[p.step];
            const memory::dim channels = static_cast<memory::dim>(values.size());
            const memory userSlopes({{1, channels, 1, 1}, Type::f32, Tag::abcd}, engine,
                                    const_cast<float*>(values.data()));
            const memory weights = reorderInto(userSlopes, p.prelu.query_md(dnnl::query::weights_md));
            // The same memory object serves as source and destination, which makes the PReLU run
            // in place.
            const memory data(p.prelu.src_desc(), engine, bufferFor(p.target));
            plan->steps.push_back({dnnl::prelu_forward(p.prelu),
                                   {{DNNL_ARG_SRC, data},
                                    {DNNL_ARG_DST, data},
                                    {DNNL_ARG_WEIGHTS, weights},
                                    {DNNL_ARG_SCRATCHPAD, scratch(p.prelu.scratchpad_desc())}}});
        }
    }
    if (c.reorderResult) {
        plan->steps.push_back({dnnl::reorder(c.toResult),
                               {{DNNL_ARG_FROM, memory(c.current, engine, bufferFor(c.last))},
                                {DNNL_ARG_TO, memory(c.resultDesc, engine, bufferFor(c.resultSlot))},
                                {DNNL_ARG_SCRATCHPAD, scratch(c.toResult.scratchpad_desc())}}});
    }
    // The weight reorders must have finished before the plan is handed out and executed.
    stream.wait();
    plan->result = static_cast<const float*>(bufferFor(c.resultSlot));
    plan->resultLayout = std::move(*c.layout);
    return plan;
}

// The list is ordered by use, the latest first. Returns a plan that no kept frame holds, because
// the caller is about to overwrite its buffers.
std::shared_ptr<Plan> SrNetwork::Impl::planFor(memory::dim width, memory::dim height) {
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        if ((*it)->width == width && (*it)->height == height) {
            if (it->use_count() > 1) {
                // Beyond the list's own reference, a count above 1 means that a PassResult holds
                // the plan. Dropping it from the list leaves the memory to that frame, and a new
                // plan is built below.
                plans.erase(it);  // an enlarged frame still reads it
                break;
            }
            // Moves the entry to the front without copying it, so its pointers stay valid.
            plans.splice(plans.begin(), plans, it);
            return plans.front();
        }
    }
    // Free the least recently used sizes first, so their memory can be reused.
    const std::size_t keep = std::max<std::size_t>(1, options.cachedSizes);
    while (plans.size() >= keep) plans.pop_back();
    try {
        plans.push_front(build(width, height));
    } catch (const ReferenceKernel& refused) {
        // The fallback lasts: all convolutions move to the other precision, so later sizes do not
        // try 8 bits again, and precision() and its reason can differ after a pass from what they
        // were after construction.
        precision = withoutInt8.precision;
        convPrecision.assign(convSteps.size(), precision);
        reason = withoutInt8.reason + "; 8 bits were refused: oneDNN offered only a reference kernel for " +
                 refused.what;
        // Plans of other sizes were built for the 8-bit precisions and must not be mixed with the
        // new ones. The second build lies outside the try block, so its errors reach the caller.
        plans.clear();
        plans.push_front(build(width, height));
    }
    return plans.front();
}

// Leaves the network's output in the returned plan. The caller's reference protects that output:
// while it is held, planFor() will not hand out the same plan again.
std::shared_ptr<Plan> SrNetwork::Impl::pass(const float* rgb, PixelSize size, int border,
                                            const std::stop_token& stop, const ConvolutionObserver& observer) {
    checkSize(size, border);
    const std::int64_t w = size.width, h = size.height;
    const std::int64_t pw = w + 2 * std::int64_t{border}, ph = h + 2 * std::int64_t{border};
    // Checked before the plan is fetched, as building one for a new size is expensive.
    if (stop.stop_requested()) throw EnhanceError::cancelled();
    std::shared_ptr<Plan> plan = planFor(pw, ph);

    // The frame, extended by mirroring, clamped to the range the model knows.
    float* staging = static_cast<float*>(plan->staging.data());
    // With a border of 10, staged row 0 is frame row 10, staged row 10 is frame row 0, and the
    // bottom mirrors in the same way. A border wider than the frame folds back several times.
    for (std::int64_t y = 0; y < ph; ++y) {
        const float* row = rgb + mirrored(y - border, h) * w * 3;
        float* dst = staging + y * pw * 3;
        for (std::int64_t x = 0; x < pw; ++x) {
            const float* src = row + mirrored(x - border, w) * 3;
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = clamped01(src[c]);
        }
    }

    for (Plan::Step& step : plan->steps) {
        // Checked before each step, so a cancelled pass ends after the step in progress. The
        // half-filled buffers do no harm: the next pass stages its frame again from the start.
        if (stop.stop_requested()) throw EnhanceError::cancelled();
        step.primitive.execute(stream, step.args);
        if (observer && step.convolution >= 0) {
            // The observer reads the output straight from the activation buffer, so the
            // convolution must be complete. It has to be called here, since a following PReLU
            // changes the values in place and later layers reuse the buffer.
            stream.wait();
            observer(step.convolution, step.args.at(DNNL_ARG_DST));
        }
    }
    // PassResult reads the buffers directly, without going through the stream, so all the work
    // must be done by now.
    stream.wait();
    return plan;
}

namespace {

// The enlarged frame a pass left in its plan: the pixel shuffle of the last
// convolution's output plus the nearest-enlarged input, cropped to the frame.
class PassResult final : public SrEnlargedFrame {
public:
    PassResult(std::shared_ptr<const Plan> plan, int factor, PixelSize frame, int border, bool clamp)
        : plan_(std::move(plan)), factor_(factor), frame_(frame), border_(border), clamp_(clamp) {}

    // The border is left out; read() adds it back when it looks up source pixels.
    PixelSize size() const override { return {frame_.width * factor_, frame_.height * factor_}; }

    // Coordinates are in the enlarged frame and rowStride counts floats, not bytes. It changes
    // nothing in the object, which lets run() call it from several threads for separate rows.
    void read(std::int64_t x0, std::int64_t y0, std::int64_t width, std::int64_t height, float* out,
              std::ptrdiff_t rowStride) const override {
        const PixelSize whole = size();
        // An empty area inside the frame passes and writes nothing.
        if (x0 < 0 || y0 < 0 || width < 0 || height < 0 || x0 + width > whole.width || y0 + height > whole.height)
            throw std::invalid_argument("SrEnlargedFrame: the area lies outside the frame");
        const int r = factor_;
        const ResultLayout& layout = plan_->resultLayout;
        const auto* staging = static_cast<const float*>(plan_->staging.data());
        const std::int64_t pw = frame_.width + 2 * std::int64_t{border_};
        const std::int64_t x1 = x0 + width;
        for (std::int64_t outY = y0; outY < y0 + height; ++outY) {
            const std::int64_t y = outY / r;
            const int sy = int(outY % r);
            // Moved back by x0 pixels so that the loop can index it by the absolute outX; the
            // first value written still lands at the start of the row in out.
            float* dst = out + (outY - y0) * rowStride - x0 * 3;
            // Advances by source pixel, so both pointers are worked out once for up to r output
            // pixels. An area may begin inside one: with r = 4 and x0 = 6, the first round has x =
            // 1 and covers sx 2 and 3.
            for (std::int64_t outX = x0; outX < x1;) {
                const std::int64_t x = outX / r;
                const float* features = plan_->result + (y + border_) * layout.row + (x + border_) * layout.pixel;
                const float* input = staging + ((y + border_) * pw + (x + border_)) * 3;
                for (int sx = int(outX % r); sx < r && outX < x1; ++sx, ++outX) {
                    for (int c = 0; c < 3; ++c) {
                        // Channels are grouped by colour, then by sub-row, then by sub-column. For
                        // r = 2, output pixel (5, 3) is source pixel (2, 1) with sx = 1 and sy =
                        // 1; its green value (c = 1) is channel (1 * 2 + 1) * 2 + 1 = 7. The
                        // network yields a difference, so the staged input is added.
                        const float v = features[layout.channel[std::size_t((c * r + sy) * r + sx)]] + input[c];
                        dst[outX * 3 + c] = clamp_ ? clamped01(v) : v;
                    }
                }
            }
        }
    }

private:
    std::shared_ptr<const Plan> plan_;
    int factor_;
    PixelSize frame_;
    int border_;
    bool clamp_;
};

}  // namespace

// The out buffer must hold width * height * factor * factor * 3 floats: 100 x 50 at factor 2 needs
// 60000.
void SrNetwork::Impl::run(const float* rgb, PixelSize size, int border, float* out, const std::stop_token& stop,
                          const ConvolutionObserver& observer) {
    // Holds the plan while the rows are copied and lets it go on return, so the next frame of this
    // size can reuse it.
    const PassResult result(pass(rgb, size, border, stop, observer), topology.factor, size, border,
                            options.clampOutput);
    // Rows of the enlarged frame in parallel.
    const PixelSize enlarged = result.size();
    // The bands write to separate rows of out and just read the plan, so they need no lock.
    inBands(enlarged.height, [&](std::int64_t firstRow, std::int64_t lastRow) {
        result.read(0, firstRow, enlarged.width, lastRow - firstRow, out + firstRow * enlarged.width * 3,
                    enlarged.width * 3);
    });
}

// Copies no pixels: the frame keeps the whole plan alive. If it is still held at the next pass of
// the same size, that pass has to build a new plan.
std::shared_ptr<const SrEnlargedFrame> SrNetwork::Impl::kept(const float* rgb, PixelSize size, int border,
                                                             const std::stop_token& stop) {
    return std::make_shared<PassResult>(pass(rgb, size, border, stop), topology.factor, size, border,
                                        options.clampOutput);
}

SrNetwork::SrNetwork(std::shared_ptr<const ncnn::NcnnModel> model, SrNetworkOptions options)
    : impl_(std::make_unique<Impl>()) {
    if (!model) throw std::invalid_argument("SrNetwork needs a model");
    // Must come before the model pointer is moved from on the next line.
    impl_->topology = SrTopology::of(*model);
    impl_->model = std::move(model);
    impl_->options = options;
    const SrPrecisionChoice choice = choosePrecision(*impl_->model, options.precision);
    impl_->precision = choice.precision;
    impl_->reason = choice.reason;
    // One entry per topology step, empty for convolutions, so that slopes can be looked up by step
    // index.
    for (const SrTopology::Step& step : impl_->topology.steps) {
        std::vector<float> values;
        if (step.kind == SrTopology::Step::Kind::prelu) {
            values = std::get<ncnn::PReluLayer>(impl_->model->layers[static_cast<std::size_t>(step.layer)].kind).slopes;
        }
        impl_->slopes.push_back(std::move(values));
    }
    // A single shared slope becomes one per channel.
    int channels = 3;
    for (std::size_t i = 0; i < impl_->topology.steps.size(); ++i) {
        const SrTopology::Step& step = impl_->topology.steps[i];
        const auto& kind = impl_->model->layers[static_cast<std::size_t>(step.layer)].kind;
        // Tracks the width of the data as it flows through the steps: a PReLU has as many channels
        // as the latest convolution put out, or the picture's 3 before the first.
        if (const auto* conv = std::get_if<ncnn::ConvolutionLayer>(&kind)) channels = conv->numOutput;
        if (step.kind == SrTopology::Step::Kind::prelu && impl_->slopes[i].size() == 1) {
            impl_->slopes[i].assign(static_cast<std::size_t>(channels), impl_->slopes[i].front());
        }
    }
    for (std::size_t i = 0; i < impl_->topology.steps.size(); ++i)
        if (impl_->topology.steps[i].kind == SrTopology::Step::Kind::convolution) impl_->convSteps.push_back(i);
    const std::size_t count = impl_->convSteps.size();
    const SrPrecision high = cpuHasBf16() ? SrPrecision::bf16 : SrPrecision::fp32;
    // A table passed in the options counts just when it was made for exactly these weights;
    // otherwise the table registered for them is looked up, which may be none.
    const SrCalibration* table = options.calibration && options.calibration->weightsSha256 == impl_->model->weightsSha256
                                     ? options.calibration.get()
                                     : SrCalibration::find(impl_->model->weightsSha256);
    // The tables are read by convolution index, so one of a different length is treated as
    // missing.
    if (table && (table->ranges.size() != count || table->means.size() != count || table->clipShifts.size() != count))
        table = nullptr;
    // choosePrecision() knows the registered tables but not one from the options, so it may have
    // turned down an explicit request for 8 bits that this table can serve.
    if (options.precision == SrPrecision::int8 && table && impl_->precision != SrPrecision::int8) {
        impl_->precision = SrPrecision::int8;
        impl_->reason = "int8: asked for";
    }
    if (impl_->precision == SrPrecision::int8 && !table) {
        impl_->precision = high;
        impl_->reason = std::string(toString(high)) + ": no usable 8-bit calibration table for these weights";
    }
    // An explicit list overrides the choice made so far. Without a table its 8-bit entries become
    // the best other precision, and one remaining 8-bit entry is enough to report the whole
    // network as int8.
    if (!options.convolutionPrecisions.empty()) {
        if (options.convolutionPrecisions.size() != count)
            throw std::invalid_argument("SrNetwork: one precision per convolution is needed");
        impl_->convPrecision = options.convolutionPrecisions;
        if (!table) std::replace(impl_->convPrecision.begin(), impl_->convPrecision.end(), SrPrecision::int8, high);
        impl_->precision = impl_->anyInt8() ? SrPrecision::int8 : impl_->convPrecision.front();
        impl_->reason = std::string(toString(impl_->precision)) + ": asked for per convolution";
    } else if (impl_->precision == SrPrecision::int8) {
        impl_->convPrecision.assign(count, SrPrecision::int8);
        // With five convolutions on a bf16 processor this gives bf16, int8, int8, int8, bf16.
        for (const int k : int8SensitiveConvolutions(static_cast<int>(count)))
            impl_->convPrecision[static_cast<std::size_t>(k)] = high;
    } else {
        impl_->convPrecision.assign(count, impl_->precision);
    }
    // The table is present whenever this holds: both branches above keep int8 out when there is
    // none. The other choice is stored now for planFor(), which falls back on it when a kernel is
    // refused.
    if (impl_->anyInt8()) {
        impl_->withoutInt8 = choosePrecision(*impl_->model, high);
        impl_->quantisation = quantiseForInt8(*impl_->model, impl_->topology, impl_->convPrecision, *table);
    }
    // This runs outside guarded(), so oneDNN's error is turned into the engine's error type here.
    try {
        impl_->engine = dnnl::engine(dnnl::engine::kind::cpu, 0);
        impl_->stream = dnnl::stream(impl_->engine);
    } catch (const dnnl::error& e) {
        throw EnhanceError::engine(std::string("the AI model failed: ") + e.what());
    }
}

SrNetwork SrNetwork::load(const std::filesystem::path& paramFile, const std::filesystem::path& binFile,
                          SrNetworkOptions options) {
    return SrNetwork(std::make_shared<const ncnn::NcnnModel>(ncnn::NcnnModel::load(paramFile, binFile)), options);
}

// Defined here, where Impl is a complete type, as destroying the held object requires.
SrNetwork::SrNetwork(SrNetwork&&) noexcept = default;
SrNetwork& SrNetwork::operator=(SrNetwork&&) noexcept = default;
SrNetwork::~SrNetwork() = default;

int SrNetwork::factor() const { return impl_->topology.factor; }
SrPrecision SrNetwork::precision() const { return impl_->precision; }
const std::string& SrNetwork::precisionReason() const { return impl_->reason; }
const SrNetworkOptions& SrNetwork::options() const { return impl_->options; }
std::vector<SrPrecision> SrNetwork::convolutionPrecisions() const { return impl_->convPrecision; }

// The first and the last convolution, listed without repeating an index: 1 convolution gives {0},
// 2 give {0, 1}, 5 give {0, 4}.
std::vector<int> SrNetwork::int8SensitiveConvolutions(int convolutions) {
    if (convolutions <= 0) return {};
    if (convolutions == 1) return {0};
    return {0, convolutions - 1};
}

namespace {

void checkBuffers(const float* rgb, const float* out) {
    if (rgb == nullptr || out == nullptr) throw std::invalid_argument("SrNetwork: missing frame buffer");
}

}  // namespace

void SrNetwork::forward(const float* rgb, PixelSize size, float* out, std::stop_token stop) {
    // Checked outside guarded(), so a missing buffer reaches the caller as std::invalid_argument.
    checkBuffers(rgb, out);
    guarded([&] { impl_->run(rgb, size, 0, out, stop); });
}

void SrNetwork::upscale(const float* rgb, PixelSize size, float* out, std::stop_token stop) {
    checkBuffers(rgb, out);
    // A negative border option counts as no border.
    guarded([&] { impl_->run(rgb, size, std::max(0, impl_->options.mirrorBorder), out, stop); });
}

std::shared_ptr<const SrEnlargedFrame> SrNetwork::forwardKept(const float* rgb, PixelSize size,
                                                              std::stop_token stop) {
    if (rgb == nullptr) throw std::invalid_argument("SrNetwork: missing frame buffer");
    std::shared_ptr<const SrEnlargedFrame> result;
    // The result is passed out through the captured variable; an exception leaves the method
    // before anything is returned.
    guarded([&] { result = impl_->kept(rgb, size, 0, stop); });
    return result;
}

std::shared_ptr<const SrEnlargedFrame> SrNetwork::upscaleKept(const float* rgb, PixelSize size,
                                                              std::stop_token stop) {
    if (rgb == nullptr) throw std::invalid_argument("SrNetwork: missing frame buffer");
    std::shared_ptr<const SrEnlargedFrame> result;
    guarded([&] { result = impl_->kept(rgb, size, std::max(0, impl_->options.mirrorBorder), stop); });
    return result;
}

namespace {

RgbImage outputFor(const RgbImage& frame, int factor) {
    // The signs are tested first because two negative sides have a positive product: -2 by -3
    // would match 18 samples.
    if (frame.width < 0 || frame.height < 0 ||
        frame.samples.size() != static_cast<std::size_t>(frame.width * frame.height * 3)) {
        throw std::invalid_argument("SrNetwork: the frame's samples do not match its size");
    }
    // The samples are left empty on purpose, so that callers can check the size limit before
    // allocating them.
    RgbImage out;
    out.width = frame.width * factor;
    out.height = frame.height * factor;
    return out;
}

}  // namespace

RgbImage SrNetwork::forward(const RgbImage& frame, std::stop_token stop) {
    RgbImage out = outputFor(frame, factor());
    // pass() makes the same check, but by then the enlarged picture would already have been
    // allocated.
    impl_->checkSize({frame.width, frame.height}, 0);
    guarded([&] {
        out.samples.resize(static_cast<std::size_t>(out.width * out.height * 3));
        impl_->run(frame.samples.data(), {frame.width, frame.height}, 0, out.samples.data(), stop);
    });
    return out;
}

RgbImage SrNetwork::upscale(const RgbImage& frame, std::stop_token stop) {
    RgbImage out = outputFor(frame, factor());
    // Uses the same border as the run below, so a frame that fits by itself can still be refused
    // once its border is added.
    impl_->checkSize({frame.width, frame.height}, std::max(0, impl_->options.mirrorBorder));
    guarded([&] {
        out.samples.resize(static_cast<std::size_t>(out.width * out.height * 3));
        impl_->run(frame.samples.data(), {frame.width, frame.height}, std::max(0, impl_->options.mirrorBorder),
                   out.samples.data(), stop);
    });
    return out;
}

// These names are also the values accepted from the environment variable, so changing one changes
// what users may set.
const char* toString(SrPrecision precision) {
    switch (precision) {
        case SrPrecision::fp32: return "fp32";
        case SrPrecision::bf16: return "bf16";
        case SrPrecision::int8: return "int8";
    }
    // Reached just for a value outside the enumeration.
    return "fp32";
}

namespace {

// Whether 8-bit inference keeps the picture on the checks the tests make
// (against fp32 on real-content crops, smooth gradients and flat grey). While
// false, 8 bits run only when asked for.
constexpr bool int8PassesQualityGate = false;

// The match is exact and case-sensitive; an unknown value counts as not set and leaves the choice
// to the processor check.
std::optional<SrPrecision> precisionFromEnvironment() {
    const char* value = std::getenv("VELMORA_SR_PRECISION");
    if (value == nullptr) return std::nullopt;
    const std::string_view name(value);
    for (const SrPrecision p : {SrPrecision::fp32, SrPrecision::bf16, SrPrecision::int8})
        if (name == toString(p)) return p;
    return std::nullopt;
}

}  // namespace

// An explicit request comes first, then the environment variable, then what the processor can do.
// The reason names which of them decided.
SrPrecisionChoice SrNetwork::choosePrecision(const ncnn::NcnnModel& model, std::optional<SrPrecision> asked) {
    std::string why = "asked for";
    if (!asked) {
        asked = precisionFromEnvironment();
        if (asked) why = "set by VELMORA_SR_PRECISION";
    }
    const bool bf16 = cpuHasBf16();
    const SrPrecisionChoice withoutInt8 =
        bf16 ? SrPrecisionChoice{SrPrecision::bf16, "bf16: this processor computes bf16 natively"}
             : SrPrecisionChoice{SrPrecision::fp32, "fp32: this processor has no native bf16 or 8-bit arithmetic"};
    const bool calibrated = SrCalibration::find(model.weightsSha256) != nullptr;
    // The processor is not asked here: where oneDNN has no fast 8-bit kernel, the refusal comes
    // later, when the first plan is built.
    if (asked == SrPrecision::int8) {
        if (calibrated) return {SrPrecision::int8, "int8: " + why};
        return {withoutInt8.precision, std::string(toString(withoutInt8.precision)) +
                                           ": 8 bits were asked for, but no calibration table matches these weights"};
    }
    // Taken as given, without checking that the processor computes it natively.
    if (asked) return {*asked, std::string(toString(*asked)) + ": " + why};
    if (cpuHasInt8()) {
        if (!calibrated) {
            return {withoutInt8.precision, std::string(toString(withoutInt8.precision)) +
                                               ": no 8-bit calibration table matches these weights"};
        }
        // While the gate is false, the automatic choice ends here on a processor with 8-bit
        // arithmetic and a matching table, and gives bf16 or fp32.
        if (!int8PassesQualityGate) {
            return {withoutInt8.precision, withoutInt8.reason + "; 8 bits do not yet keep the picture exact enough"};
        }
        return {SrPrecision::int8, "int8: this processor has 8-bit dot products (VNNI) and the calibration table "
                                   "matches these weights"};
    }
    if (bf16) return withoutInt8;
    return {SrPrecision::fp32, "fp32: this processor has no native bf16 or 8-bit arithmetic"};
}

bool SrNetwork::cpuHasInt8() {
    try {
        // Any one of these instruction sets is enough.
        return isaContains(dnnl::cpu_isa::avx512_core_vnni) || isaContains(dnnl::cpu_isa::avx2_vnni) ||
               isaContains(dnnl::cpu_isa::avx512_core_amx);
    } catch (const dnnl::error&) {
        // If oneDNN cannot report the instruction set, the feature counts as absent and the choice
        // falls to a plainer precision.
        return false;
    }
}

bool SrNetwork::cpuHasAmx() {
    try {
        return isaContains(dnnl::cpu_isa::avx512_core_amx);
    } catch (const dnnl::error&) {
        return false;
    }
}

bool SrNetwork::cpuHasBf16() {
    try {
        return isaContains(dnnl::cpu_isa::avx512_core_bf16);
    } catch (const dnnl::error&) {
        return false;
    }
}

}  // namespace velmora
