/*
 * Runs the super-resolution network on one frame at a time and hands the result back as a lazy
 * picture. The constructor refuses unsuitable frames and builds a network around the shared model;
 * upscaleOrStop then copies a frame into plain floats, runs the network and wraps the kept output
 * in a kernel that is read on demand. The parsed model is the only state shared between objects,
 * and a mutex guards it.
 */
#include "engine/SuperResolutionUpscaler.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vips/vips8>

#include "core/EnhanceError.h"
#include "engine/FramePlacement.h"
#include "engine/filters/detail/RegionOp.h"
#include "superres/SuperResolution.h"
#include "superres/ncnn/NcnnFormatError.h"
#include "superres/network/SrNetwork.h"
#include "superres/store/ModelStore.h"

namespace velmora {

namespace {

// An enlarged frame as a lazy picture: each area is read from the network's
// buffers when it is asked for. (libvips wants an input: a pixel of black.)
class EnlargedFrameKernel final : public Filters::detail::RegionKernel {
public:
    // Shared ownership keeps the network's output alive for as long as a lazy picture may still
    // read from it.
    explicit EnlargedFrameKernel(std::shared_ptr<const SrEnlargedFrame> frame) : frame_(std::move(frame)) {}

    Filters::detail::ImageShape shape() const override {
        const PixelSize size = frame_->size();
        return {int(size.width), int(size.height), 3};
    }
    // Each output area asks for the same single input pixel, since generate ignores its input and
    // reads the frame instead.
    VipsRect inputArea(std::size_t, const VipsRect&) const override { return {0, 0, 1, 1}; }
    void generate(std::span<const Filters::detail::InputView>, const Filters::detail::OutputView& out,
                  Filters::detail::Scratch&) const override {
        frame_->read(out.area.left, out.area.top, out.area.width, out.area.height, out.origin, out.rowStride);
    }

private:
    std::shared_ptr<const SrEnlargedFrame> frame_;
};

const char* const sizeNotSupported = "this picture size is not supported by the AI model";

// The parsed model is shared by every render: it is read once per set of
// files (path and modification times) and never changed afterwards.
std::shared_ptr<const ncnn::NcnnModel> sharedModel(const ModelStore& store) {
    static std::mutex mutex;
    static std::shared_ptr<const ncnn::NcnnModel> cached;
    static std::filesystem::path cachedParam;
    static std::filesystem::file_time_type cachedParamTime, cachedBinTime;

    // With an error code these calls report a missing file through their return value instead of
    // throwing. The times are taken before the files are read, so a file replaced in between
    // leaves an older time in the cache and is read again by the next call.
    std::error_code ec;
    const auto paramTime = std::filesystem::last_write_time(store.paramPath(), ec);
    const auto binTime = std::filesystem::last_write_time(store.binPath(), ec);
    std::lock_guard lock(mutex);
    if (!cached || cachedParam != store.paramPath() || cachedParamTime != paramTime || cachedBinTime != binTime) {
        // Parsed from the very bytes whose checksums matched.
        const auto files = store.readVerified();
        if (!files) throw EnhanceError::engine("the AI model is damaged");
        cached = std::make_shared<const ncnn::NcnnModel>(ncnn::NcnnModel::parse(
            files->param,
            std::span(reinterpret_cast<const std::uint8_t*>(files->bin.data()), files->bin.size()), {},
            store.paramPath().stem().string()));
        // The keys change only after parsing has succeeded. If reading or parsing throws, the
        // former model stays cached with its own keys, and the next call tries again.
        cachedParam = store.paramPath();
        cachedParamTime = paramTime;
        cachedBinTime = binTime;
    }
    // The caller's copy of the pointer is made while the lock is still held. A later reload
    // replaces only the cached pointer, so networks built on the former model keep it.
    return cached;
}

}  // namespace

SuperResolutionUpscaler::SuperResolutionUpscaler(PixelSize frame, FrameMode mode) : frame_(frame), mode_(mode) {
    const auto factors = SuperResolution::nativeFactors();
    if (factors.empty()) throw EnhanceError::engine(sizeNotSupported);
    // Of several factors the largest wins: 2 and 4 give 4. The emptiness check above must come
    // first, because the end iterator may not be dereferenced.
    factor_ = *std::max_element(factors.begin(), factors.end());
    if (frame.width < FrameLayout::smallestFrameSide || frame.height < FrameLayout::smallestFrameSide)
        throw EnhanceError::engine(sizeNotSupported);

    const ModelStore store = ModelStore::standard();
    if (!store.isInstalled()) throw EnhanceError::engine("the AI model is not downloaded");
    // Loading can fail on the file format or on memory; both are turned into EnhanceError, the
    // type that callers of an upscaler factory expect.
    try {
        network_ = std::make_unique<SrNetwork>(sharedModel(store));
    } catch (const ncnn::NcnnFormatError& e) {
        throw EnhanceError::engine(e.what());
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("could not set up its buffers");
    }
    if (network_->factor() != factor_) throw EnhanceError::engine(sizeNotSupported);
    // In whole-frame mode the mirrored border counts on both sides towards the pixel limit: with a
    // border of 10, a 1000 × 500 frame is checked as 1020 × 520, or 530,400 pixels.
    const std::int64_t border = mode == FrameMode::wholeFrame ? 2 * network_->options().mirrorBorder : 0;
    if ((frame.width + border) * (frame.height + border) > network_->options().maxFramePixels)
        throw EnhanceError::engine(sizeNotSupported);
}

// Defined here because the header only declares SrNetwork, and unique_ptr needs the complete type
// to delete it.
SuperResolutionUpscaler::~SuperResolutionUpscaler() = default;

// An empty stop token can never ask for a stop, so this call runs to the end.
Image SuperResolutionUpscaler::upscale(const Image& frame) { return upscaleOrStop(frame, {}); }

Image SuperResolutionUpscaler::upscaleOrStop(const Image& frame, std::stop_token stop) {
    const auto w = frame_.width, h = frame_.height;
    std::vector<float> input;
    try {
        // The frame as RGB floats, exactly frame_ in size.
        vips::VImage rgb = frame.withoutAlpha().vips();
        if (rgb.width() != w || rgb.height() != h || rgb.bands() != 3)
            throw EnhanceError::engine("could not prepare the frame");
        if (rgb.format() != VIPS_FORMAT_FLOAT) rgb = rgb.cast(VIPS_FORMAT_FLOAT);
        size_t bytes = 0;
        void* memory = rgb.write_to_memory(&bytes);
        // The buffer is taken over before it is checked, so it is released on the error path too.
        // It is freed at the end of the block, before the network starts, leaving only the copy in
        // input.
        std::unique_ptr<void, decltype(&g_free)> owner(memory, &g_free);
        if (!memory || bytes != size_t(w * h * 3) * sizeof(float)) throw EnhanceError::engine("could not prepare the frame");
        input.assign(static_cast<const float*>(memory), static_cast<const float*>(memory) + w * h * 3);
    } catch (const vips::VError&) {
        throw EnhanceError::engine("could not prepare the frame");
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("out of memory for its buffers");
    }

    // The enlarged frame stays in the network's buffers and is read out as
    // it is used: no buffer of factor² × the frame.
    std::shared_ptr<const SrEnlargedFrame> enlarged = mode_ == FrameMode::wholeFrame
                                                          ? network_->upscaleKept(input.data(), frame_, stop)
                                                          : network_->forwardKept(input.data(), frame_, stop);
    // Only the pipeline is built here; pixels are read from the enlarged frame when the returned
    // picture is evaluated. The kernel takes over this function's reference to that frame.
    try {
        const vips::VImage pixels = Filters::detail::applyKernel(
            {vips::VImage::black(1, 1).cast(VIPS_FORMAT_FLOAT)},
            std::make_shared<EnlargedFrameKernel>(std::move(enlarged)));
        // The copy changes the colour label only, not the pixel values.
        return Image(pixels.copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB)));
    } catch (const vips::VError&) {
        throw EnhanceError::engine("out of memory for its buffers");
    }
}

}  // namespace velmora
