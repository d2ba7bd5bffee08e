/*
 * Runs a super-resolution convolution network on the CPU through oneDNN. The public calls check
 * their arguments and hand over to Impl::run, which mirrors and clamps the frame into a staging
 * buffer, executes a prepared Plan step by step, then shuffles the result channels into enlarged
 * pixels and adds the input. A Plan is built when its frame size is not cached; its steps hold raw
 * pointers into the plan's buffers and the model's biases, so both must outlive them. Runs
 * overwrite these shared buffers, so one object serves one call at a time.
 */
#include "model/network/SrNetwork.h"

#include "core/EnhanceError.h"
#include "core/FreshMemory.h"
#include "model/ncnn/NcnnFormatError.h"
#include "model/network/SrTopology.h"

#include <oneapi/dnnl/dnnl.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <new>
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

// Storage for oneDNN memory objects: page-aligned, and for a frame's
// activations (hundreds of megabytes) on huge pages.
using Buffer = FreshBuffer;

// Folds an index that may lie outside [0, n) back into it by mirroring at
// the edges without repeating them (… 2 1 | 0 1 2 … n-1 | n-2 …).
std::int64_t mirrored(std::int64_t i, std::int64_t n) {
    // A single row or column has nothing to mirror, and the period below would be 0, a division by
    // zero in the modulo.
    if (n == 1) return 0;
    // With n = 4 the period is 6: index -1 becomes 5 and folds to 1, index 4 folds to 2. The
    // modulo also covers borders wider than the frame itself.
    const std::int64_t period = 2 * (n - 1);
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - i;
}

float clamped01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0

// Where the pixel shuffle finds channel c of pixel (x, y) in the last
// convolution's float output, counted in floats: channel[c] + y * row + x *
// pixel. Holds the layouts that keep channels, or blocks of them, per pixel
// (nchw, nhwc, nChw8c, nChw16c, …), so the shuffle reads the convolution's
// own output without a reorder.
struct ResultLayout {
    std::vector<std::int64_t> channel;
    std::int64_t row = 0;
    std::int64_t pixel = 0;
};

std::optional<ResultLayout> resultLayoutOf(const memory::desc& desc) {
    const dnnl_memory_desc_t& d = desc.data;
    if (d.format_kind != dnnl_blocked || d.data_type != dnnl_f32 || d.ndims != 4 || d.dims[0] != 1) return std::nullopt;
    const dnnl_blocking_desc_t& b = d.format_desc.blocking;
    std::int64_t block = 1;
    // Dimension 1 is the channels, so one inner block over it is the nChw8c kind of layout; nested
    // blocks do not fit the formula.
    if (b.inner_nblks == 1 && b.inner_idxs[0] == 1) {
        block = b.inner_blks[0];
    } else if (b.inner_nblks != 0) {
        return std::nullopt;
    }
    for (int i = 0; i < 4; ++i)
        if (d.padded_offsets[i] != 0) return std::nullopt;
    ResultLayout layout;
    // In nChw16c, channel 17 is entry 1 of block 1 and lies at strides[1] + 1. In nhwc both the
    // block and strides[1] are 1, so the offset is the channel number itself.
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
    // Above one band, each gets at least 16 items: a count of 100 allows at most 6 bands, the
    // second being [16, 33). hardware_concurrency() may return 0, which the clamp lifts to 1.
    const std::int64_t bands = std::clamp<std::int64_t>(std::thread::hardware_concurrency(), 1, std::max<std::int64_t>(1, count / 16));
    std::vector<std::jthread> helpers;
    // The lambda holds work by reference. The jthreads join when helpers goes out of scope, so
    // work outlives them and all bands are done when the function returns.
    for (std::int64_t i = 1; i < bands; ++i)
        helpers.emplace_back([&work, i, bands, count] { work(count * i / bands, count * (i + 1) / bands); });
    work(0, count / bands);
}

bool isaContains(dnnl::cpu_isa isa) {
    const auto have = static_cast<unsigned>(dnnl::get_effective_cpu_isa());
    const auto want = static_cast<unsigned>(isa);
    // The ISA values are bit sets in which newer ones include the bits of older ones, so all
    // wanted bits must be present; a mere overlap would accept an older CPU.
    return (have & want) == want;
}

}  // namespace

namespace {

// The prepared pass for one frame size: primitives in execution order, the
// memory they run on, and the weights reordered into the layouts they chose.
struct Plan {
    struct Step {
        dnnl::primitive primitive;
        std::unordered_map<int, memory> args;
    };

    // The mirrored border is included, so a bordered and an unbordered pass over one picture need
    // two plans.
    memory::dim width = 0;   // of the frame the network runs on
    memory::dim height = 0;
    Buffer staging;          // the frame as RGB floats, interleaved
    Buffer inputCopy;        // the frame in the first convolution's layout
    Buffer activations[2];   // alternated from layer to layer
    Buffer scratchpad;
    std::vector<Buffer> weights;
    std::vector<Step> steps;
    const float* result = nullptr;  // 3 r^2 channels per pixel
    ResultLayout resultLayout;
};

}  // namespace

struct SrNetwork::Impl {
    // Kept alive here because the convolution steps read the biases straight from its arrays.
    std::shared_ptr<const ncnn::NcnnModel> model;
    SrTopology topology;
    SrNetworkOptions options;
    SrPrecision precision = SrPrecision::fp32;
    std::vector<std::vector<float>> slopes;  // per topology step; one per channel
    dnnl::engine engine;
    dnnl::stream stream;
    // Declared last and therefore destroyed first, while the engine, stream and model that the
    // plans refer to still exist.
    std::list<std::unique_ptr<Plan>> plans;  // most recently used first

    Plan& planFor(memory::dim width, memory::dim height);
    std::unique_ptr<Plan> build(memory::dim width, memory::dim height);
    void checkSize(PixelSize size, int border) const;
    void run(const float* rgb, PixelSize size, int border, float* out, const std::stop_token& stop);
};

void SrNetwork::Impl::checkSize(PixelSize size, int border) const {
    const std::int64_t limit = options.maxFramePixels;
    const std::int64_t w = size.width + 2 * std::int64_t{border}, h = size.height + 2 * std::int64_t{border};
    // Each side is compared before the product, which keeps w * h from overflowing at the default
    // limit. With a border of 24, 2000 x 2000 becomes 2048 x 2048 and just passes; 2001 x 2000 is
    // refused.
    if (size.width < 1 || size.height < 1 || w > limit || h > limit || w * h > limit) {
        throw EnhanceError::engine("this picture size is not supported by the AI model");
    }
}

std::unique_ptr<Plan> SrNetwork::Impl::build(memory::dim width, memory::dim height) {
    auto plan = std::make_unique<Plan>();
    plan->width = width;
    plan->height = height;
    const Type act = precision == SrPrecision::bf16 ? Type::bf16 : Type::f32;

    dnnl::primitive_attr attr;
    // Scratch memory then comes from the caller. The steps run one after another, so a single
    // buffer of the largest size serves them all.
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);

    // First pass: choose every primitive and layout, to size the buffers.
    struct Pending {
        enum class Kind { convolution, prelu } kind;
        int layer;
        dnnl::convolution_forward::primitive_desc conv;
        dnnl::prelu_forward::primitive_desc prelu;
        int source;  // activation buffer read (-1: the input)
        int target;  // activation buffer written
        std::size_t step = 0;  // in the topology
    };
    std::vector<Pending> pending;
    const memory::desc stagingDesc({1, 3, height, width}, Type::f32, Tag::nhwc);
    memory::desc current;
    int buffer = -1;
    std::size_t activationBytes[2] = {0, 0};
    std::size_t scratchBytes = 0;
    // The last convolution's output is requested as f32 even under bf16, because the pixel shuffle
    // reads plain floats.
    const std::size_t lastConv = [&] {
        std::size_t last = 0;
        for (std::size_t i = 0; i < topology.steps.size(); ++i) {
            if (topology.steps[i].kind == SrTopology::Step::Kind::convolution) last = i;
        }
        return last;
    }();

    for (std::size_t i = 0; i < topology.steps.size(); ++i) {
        const SrTopology::Step& step = topology.steps[i];
        const ncnn::NcnnLayer& layer = model->layers[static_cast<std::size_t>(step.layer)];
        if (step.kind == SrTopology::Step::Kind::convolution) {
            const auto& conv = std::get<ncnn::ConvolutionLayer>(layer.kind);
            const memory::dim in = conv.numInput, out = conv.numOutput;
            // Only the first convolution may choose its source layout. The later ones take what
            // the previous step produced, so no reorder is needed between layers.
            const memory::desc src = buffer < 0 ? memory::desc({1, in, height, width}, act, Tag::any) : current;
            const memory::desc weights({out, in, 3, 3}, act, Tag::any);
            const memory::desc bias({out}, Type::f32, Tag::x);
            const memory::desc dst({1, out, height, width}, i == lastConv ? Type::f32 : act, Tag::any);
            // Stride 1 and one pixel of zero padding per side keep the size under a 3x3 kernel: h
            // + 2 - 3 + 1 = h. All activations therefore share the frame's width and height.
            const dnnl::convolution_forward::desc desc(
                dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct, src, weights, bias, dst,
                {1, 1}, {1, 1}, {1, 1});
            dnnl::convolution_forward::primitive_desc pd(desc, attr, engine);
            // The first convolution writes buffer 0, the next buffer 1, then 0 again, so no
            // convolution overwrites what it is reading.
            const int target = buffer == 0 ? 1 : 0;
            pending.push_back({Pending::Kind::convolution, step.layer, pd, {}, buffer, target, i});
            current = pd.dst_desc();
            buffer = target;
            activationBytes[target] = std::max(activationBytes[target], current.get_size());
            scratchBytes = std::max(scratchBytes, pd.scratchpad_desc().get_size());
        } else {
            const memory::dim channels = current.dims()[1];
            dnnl::prelu_forward::primitive_desc pd;
            // With Tag::any oneDNN picks the slope layout. If it has no implementation for that it
            // throws, and the plain layout is tried; a second failure leaves build().
            try {
                const dnnl::prelu_forward::desc desc(dnnl::prop_kind::forward_inference, current,
                                                     memory::desc({1, channels, 1, 1}, current.data_type(), Tag::any));
                pd = dnnl::prelu_forward::primitive_desc(desc, attr, engine);
            } catch (const dnnl::error&) {
                const dnnl::prelu_forward::desc desc(dnnl::prop_kind::forward_inference, current,
                                                     memory::desc({1, channels, 1, 1}, current.data_type(), Tag::abcd));
                pd = dnnl::prelu_forward::primitive_desc(desc, attr, engine);
            }
            // Source and target are the same buffer: the PReLU works in place and does not advance
            // the alternation.
            pending.push_back({Pending::Kind::prelu, step.layer, {}, pd, buffer, buffer, i});
            scratchBytes = std::max(scratchBytes, pd.scratchpad_desc().get_size());
        }
    }

    // The pixel shuffle reads the last convolution's output where it is,
    // unless its layout is one it cannot address: then reordered to
    // interleaved floats in the other buffer.
    const memory::dim resultChannels = current.dims()[1];
    const memory::desc resultDesc({1, resultChannels, height, width}, Type::f32, Tag::nhwc);
    auto layout = resultLayoutOf(current);
    const bool reorderResult = !layout;
    // The reorder needs a destination apart from its source, so it takes the buffer the last step
    // did not write: output in 0 gives a result in 1.
    const int resultBuffer = reorderResult ? (buffer == 0 ? 1 : 0) : buffer;
    dnnl::reorder::primitive_desc toResult;
    if (reorderResult) {
        layout = resultLayoutOf(resultDesc);
        activationBytes[resultBuffer] = std::max(activationBytes[resultBuffer], resultDesc.get_size());
        toResult = dnnl::reorder::primitive_desc(engine, current, engine, resultDesc, attr);
        scratchBytes = std::max(scratchBytes, toResult.scratchpad_desc().get_size());
    }

    // Relies on the first step being a convolution, since a PReLU entry carries an empty conv.
    const memory::desc firstSource = pending.front().conv.src_desc();
    dnnl::reorder::primitive_desc toFirst;
    // Under bf16 the data types differ, so the frame is converted through inputCopy. Under fp32
    // the copy is skipped when the convolution chose interleaved floats itself.
    const bool copyInput = firstSource != stagingDesc;
    if (copyInput) {
        toFirst = dnnl::reorder::primitive_desc(engine, stagingDesc, engine, firstSource, attr);
        scratchBytes = std::max(scratchBytes, toFirst.scratchpad_desc().get_size());
    }

    // Second pass: allocate, then bind memory and make the primitives.
    plan->staging = Buffer(stagingDesc.get_size());
    if (copyInput) plan->inputCopy = Buffer(firstSource.get_size());
    // All sizes are final here. The memory objects made below keep bare pointers, so these buffers
    // must not be replaced afterwards.
    plan->activations[0] = Buffer(activationBytes[0]);
    plan->activations[1] = Buffer(activationBytes[1]);
    plan->scratchpad = Buffer(scratchBytes);
    auto scratch = [&](const memory::desc& desc) { return memory(desc, engine, plan->scratchpad.data()); };
    auto bufferFor = [&](int index) { return index < 0 ? plan->inputCopy.data() : plan->activations[index].data(); };
    auto owned = [&](const memory::desc& desc) {
        plan->weights.emplace_back(desc.get_size());
        return memory(desc, engine, plan->weights.back().data());
    };
    auto reorderInto = [&](memory from, const memory::desc& desc) {
        memory to = owned(desc);
        // Done once per plan and not as a step, because the weights do not change between frames.
        dnnl::reorder(from, to).execute(stream, from, to);
        return to;
    };

    const memory staging(stagingDesc, engine, plan->staging.data());
    if (copyInput) {
        plan->steps.push_back({dnnl::reorder(toFirst),
                               {{DNNL_ARG_FROM, staging},
                                {DNNL_ARG_TO, memory(firstSource, engine, plan->inputCopy.data())},
                                {DNNL_ARG_SCRATCHPAD, scratch(toFirst.scratchpad_desc())}}});
    } else {
        pending.front().source = -2;  // reads the staging buffer itself
    }

    for (Pending& p : pending) {
        const ncnn::NcnnLayer& layer = model->layers[static_cast<std::size_t>(p.layer)];
        if (p.kind == Pending::Kind::convolution) {
            const auto& conv = std::get<ncnn::ConvolutionLayer>(layer.kind);
            const memory::dim in = conv.numInput, out = conv.numOutput;
            const memory userWeights({{out, in, 3, 3}, Type::f32, Tag::oihw}, engine,
                                     const_cast<float*>(conv.weights.data()));
            const memory weights = reorderInto(userWeights, p.conv.weights_desc());
            // Not copied, unlike the weights: the convolution reads the model's own array on every
            // run.
            const memory bias({{out}, Type::f32, Tag::x}, engine, const_cast<float*>(conv.bias.data()));
            void* source = p.source == -2 ? plan->staging.data() : bufferFor(p.source);
            plan->steps.push_back({dnnl::convolution_forward(p.conv),
                                   {{DNNL_ARG_SRC, memory(p.conv.src_desc(), engine, source)},
                                    {DNNL_ARG_WEIGHTS, weights},
                                    {DNNL_ARG_BIAS, bias},
                                    {DNNL_ARG_DST, memory(p.conv.dst_desc(), engine, bufferFor(p.target))},
                                    {DNNL_ARG_SCRATCHPAD, scratch(p.conv.scratchpad_desc())}}});
        } else {
            const std::vector<float>& values = slopes[p.step];
            // Must equal the channel count the primitive was created with, which is why the
            // constructor widens a single slope first.
            const memory::dim channels = static_cast<memory::dim>(values.size());
            const memory userSlopes({{1, channels, 1, 1}, Type::f32, Tag::abcd}, engine,
                                    const_cast<float*>(values.data()));
            const memory weights = reorderInto(userSlopes, p.prelu.query_md(dnnl::query::weights_md));
            const memory data(p.prelu.src_desc(), engine, bufferFor(p.target));
            plan->steps.push_back({dnnl::prelu_forward(p.prelu),
                                   {{DNNL_ARG_SRC, data},
                                    {DNNL_ARG_DST, data},
                                    {DNNL_ARG_WEIGHTS, weights},
                                    {DNNL_ARG_SCRATCHPAD, scratch(p.prelu.scratchpad_desc())}}});
        }
    }
    if (reorderResult) {
        plan->steps.push_back({dnnl::reorder(toResult),
                               {{DNNL_ARG_FROM, memory(current, engine, bufferFor(buffer))},
                                {DNNL_ARG_TO, memory(resultDesc, engine, bufferFor(resultBuffer))},
                                {DNNL_ARG_SCRATCHPAD, scratch(toResult.scratchpad_desc())}}});
    }
    // The weight reorders must have finished before the first run reads their results.
    stream.wait();
    plan->result = static_cast<const float*>(plan->activations[resultBuffer].data());
    plan->resultLayout = std::move(*layout);
    return plan;
}

Plan& SrNetwork::Impl::planFor(memory::dim width, memory::dim height) {
    for (auto it = plans.begin(); it != plans.end(); ++it) {
        if ((*it)->width == width && (*it)->height == height) {
            // Splicing relinks the list node without moving the Plan, so references to it and its
            // steps' pointers stay valid.
            plans.splice(plans.begin(), plans, it);
            return *plans.front();
        }
    }
    // Free the least recently used sizes first, so their memory can be reused.
    const std::size_t keep = std::max<std::size_t>(1, options.cachedSizes);
    while (plans.size() >= keep) plans.pop_back();
    // With room for 2, a list of [A, B] asked for B becomes [B, A]; asked next for C it drops A
    // and ends as [C, B]. A cachedSizes of 0 counts as 1, since the plan in use has to stay in the
    // list.
    plans.push_front(build(width, height));
    return *plans.front();
}

void SrNetwork::Impl::run(const float* rgb, PixelSize size, int border, float* out, const std::stop_token& stop) {
    checkSize(size, border);
    const std::int64_t w = size.width, h = size.height;
    const std::int64_t pw = w + 2 * std::int64_t{border}, ph = h + 2 * std::int64_t{border};
    // Checked before planFor(), because preparing a plan for a new size is costly.
    if (stop.stop_requested()) throw EnhanceError::cancelled();
    Plan& plan = planFor(pw, ph);

    // The frame, extended by mirroring, clamped to the range the model knows.
    float* staging = static_cast<float*>(plan.staging.data());
    for (std::int64_t y = 0; y < ph; ++y) {
        // With a border of 24, staging row 24 is frame row 0, and staging row 0 is frame row 24 if
        // the frame is tall enough.
        const float* row = rgb + mirrored(y - border, h) * w * 3;
        float* dst = staging + y * pw * 3;
        for (std::int64_t x = 0; x < pw; ++x) {
            const float* src = row + mirrored(x - border, w) * 3;
            for (int c = 0; c < 3; ++c) dst[x * 3 + c] = clamped01(src[c]);
        }
    }

    for (Plan::Step& step : plan.steps) {
        // Stopping between steps needs no cleanup: the next run refills staging and starts again
        // from the first step.
        if (stop.stop_requested()) throw EnhanceError::cancelled();
        step.primitive.execute(stream, step.args);
    }
    stream.wait();

    // Pixel shuffle, plus the nearest-enlarged input, cropped to the frame;
    // rows of the frame in parallel.
    const int r = topology.factor;
    const ResultLayout& layout = plan.resultLayout;
    const bool clamp = options.clampOutput;
    const std::int64_t outWidth = w * r;
    // Each band writes only its own output rows and just reads the shared buffers, so no locking
    // is needed.
    inBands(h, [&](std::int64_t firstRow, std::int64_t lastRow) {
        for (std::int64_t y = firstRow; y < lastRow; ++y) {
            for (std::int64_t x = 0; x < w; ++x) {
                const float* features = plan.result + (y + border) * layout.row + (x + border) * layout.pixel;
                const float* input = staging + ((y + border) * pw + (x + border)) * 3;
                for (int sy = 0; sy < r; ++sy) {
                    float* dst = out + ((y * r + sy) * outWidth + x * r) * 3;
                    for (int sx = 0; sx < r; ++sx) {
                        for (int c = 0; c < 3; ++c) {
                            // With r = 2, green (c = 1) at sy = 0, sx = 1 takes channel (1 * 2 +
                            // 0) * 2 + 1 = 5. The features are a correction to the staged input
                            // pixel, and their sum can leave [0, 1] even though the input was
                            // clamped.
                            const float v = features[layout.channel[std::size_t((c * r + sy) * r + sx)]] + input[c];
                            dst[sx * 3 + c] = clamp ? clamped01(v) : v;
                        }
                    }
                }
            }
        }
    });
}

SrNetwork::SrNetwork(std::shared_ptr<const ncnn::NcnnModel> model, SrNetworkOptions options)
    : impl_(std::make_unique<Impl>()) {
    if (!model) throw std::invalid_argument("SrNetwork needs a model");
    impl_->topology = SrTopology::of(*model);
    impl_->model = std::move(model);
    impl_->options = options;
    impl_->precision = options.precision.value_or(cpuHasBf16() ? SrPrecision::bf16 : SrPrecision::fp32);
    // Convolutions get an empty entry, so that slopes can be indexed by topology step, as build()
    // does with Pending::step.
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
        // A PReLU keeps its input's shape, so the latest convolution's output count is the channel
        // count for the PReLUs that follow it.
        if (const auto* conv = std::get_if<ncnn::ConvolutionLayer>(&kind)) channels = conv->numOutput;
        if (step.kind == SrTopology::Step::Kind::prelu && impl_->slopes[i].size() == 1) {
            impl_->slopes[i].assign(static_cast<std::size_t>(channels), impl_->slopes[i].front());
        }
    }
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

// These are defined here because unique_ptr needs the complete Impl to destroy it. A moved-from
// object holds a null impl_ and may only be assigned to or destroyed.
SrNetwork::SrNetwork(SrNetwork&&) noexcept = default;
SrNetwork& SrNetwork::operator=(SrNetwork&&) noexcept = default;
SrNetwork::~SrNetwork() = default;

int SrNetwork::factor() const { return impl_->topology.factor; }
SrPrecision SrNetwork::precision() const { return impl_->precision; }
const SrNetworkOptions& SrNetwork::options() const { return impl_->options; }

namespace {

// The one place where oneDNN's and the allocator's failures become ours.
template <typename Body>
void guarded(Body&& body) {
    // Only the two kinds below are translated; an EnhanceError, cancellation included, passes
    // through unchanged.
    try {
        body();
    } catch (const dnnl::error& e) {
        throw EnhanceError::engine(std::string("the AI model failed: ") + e.what());
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("out of memory for its buffers");
    }
}

void checkBuffers(const float* rgb, const float* out) {
    if (rgb == nullptr || out == nullptr) throw std::invalid_argument("SrNetwork: missing frame buffer");
}

}  // namespace

void SrNetwork::forward(const float* rgb, PixelSize size, float* out, std::stop_token stop) {
    checkBuffers(rgb, out);
    guarded([&] { impl_->run(rgb, size, 0, out, stop); });
}

void SrNetwork::upscale(const float* rgb, PixelSize size, float* out, std::stop_token stop) {
    checkBuffers(rgb, out);
    // A negative mirrorBorder counts as 0, which makes this the same pass as forward().
    guarded([&] { impl_->run(rgb, size, std::max(0, impl_->options.mirrorBorder), out, stop); });
}

namespace {

// Sets the size but leaves the samples empty, so that callers can refuse an oversized frame before
// allocating for it. A 0 x 0 frame without samples passes here and is rejected by checkSize().
RgbImage outputFor(const RgbImage& frame, int factor) {
    if (frame.width < 0 || frame.height < 0 ||
        frame.samples.size() != static_cast<std::size_t>(frame.width * frame.height * 3)) {
        throw std::invalid_argument("SrNetwork: the frame's samples do not match its size");
    }
    RgbImage out;
    out.width = frame.width * factor;
    out.height = frame.height * factor;
    return out;
}

}  // namespace

RgbImage SrNetwork::forward(const RgbImage& frame, std::stop_token stop) {
    RgbImage out = outputFor(frame, factor());
    // run() checks again, but only after the output has been allocated, when a frame that is too
    // large could already have failed as out of memory.
    impl_->checkSize({frame.width, frame.height}, 0);
    guarded([&] {
        out.samples.resize(static_cast<std::size_t>(out.width * out.height * 3));
        impl_->run(frame.samples.data(), {frame.width, frame.height}, 0, out.samples.data(), stop);
    });
    return out;
}

RgbImage SrNetwork::upscale(const RgbImage& frame, std::stop_token stop) {
    RgbImage out = outputFor(frame, factor());
    impl_->checkSize({frame.width, frame.height}, std::max(0, impl_->options.mirrorBorder));
    guarded([&] {
        out.samples.resize(static_cast<std::size_t>(out.width * out.height * 3));
        impl_->run(frame.samples.data(), {frame.width, frame.height}, std::max(0, impl_->options.mirrorBorder),
                   out.samples.data(), stop);
    });
    return out;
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
        // The AMX instruction set includes these bits, so a CPU with AMX passes too. A failed
        // query counts as no support, and the constructor then defaults to fp32.
        return isaContains(dnnl::cpu_isa::avx512_core_bf16);
    } catch (const dnnl::error&) {
        return false;
    }
}

}  // namespace velmora
