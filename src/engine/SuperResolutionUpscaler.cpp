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
#include "core/FreshMemory.h"
#include "engine/FramePlacement.h"
#include "superres/SuperResolution.h"
#include "superres/ncnn/NcnnFormatError.h"
#include "superres/network/SrNetwork.h"
#include "superres/store/ModelStore.h"

namespace velmora {

namespace {

// Releases an enlarged frame's memory when libvips closes its image.
void releaseWhenClosed(VipsImage*, gpointer memory) { delete static_cast<FreshBuffer*>(memory); }

const char* const sizeNotSupported = "this picture size is not supported by the AI model";

// The parsed model is shared by every render: it is read once per set of
// files (path and modification times) and never changed afterwards.
std::shared_ptr<const ncnn::NcnnModel> sharedModel(const ModelStore& store) {
    static std::mutex mutex;
    static std::shared_ptr<const ncnn::NcnnModel> cached;
    static std::filesystem::path cachedParam;
    static std::filesystem::file_time_type cachedParamTime, cachedBinTime;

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
        cachedParam = store.paramPath();
        cachedParamTime = paramTime;
        cachedBinTime = binTime;
    }
    return cached;
}

}  // namespace

SuperResolutionUpscaler::SuperResolutionUpscaler(PixelSize frame, FrameMode mode) : frame_(frame), mode_(mode) {
    const auto factors = SuperResolution::nativeFactors();
    if (factors.empty()) throw EnhanceError::engine(sizeNotSupported);
    factor_ = *std::max_element(factors.begin(), factors.end());
    if (frame.width < FrameLayout::smallestFrameSide || frame.height < FrameLayout::smallestFrameSide)
        throw EnhanceError::engine(sizeNotSupported);

    const ModelStore store = ModelStore::standard();
    if (!store.isInstalled()) throw EnhanceError::engine("the AI model is not downloaded");
    try {
        network_ = std::make_unique<SrNetwork>(sharedModel(store));
    } catch (const ncnn::NcnnFormatError& e) {
        throw EnhanceError::engine(e.what());
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("could not set up its buffers");
    }
    if (network_->factor() != factor_) throw EnhanceError::engine(sizeNotSupported);
    const std::int64_t border = mode == FrameMode::wholeFrame ? 2 * network_->options().mirrorBorder : 0;
    if ((frame.width + border) * (frame.height + border) > network_->options().maxFramePixels)
        throw EnhanceError::engine(sizeNotSupported);
}

SuperResolutionUpscaler::~SuperResolutionUpscaler() = default;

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
        std::unique_ptr<void, decltype(&g_free)> owner(memory, &g_free);
        if (!memory || bytes != size_t(w * h * 3) * sizeof(float)) throw EnhanceError::engine("could not prepare the frame");
        input.assign(static_cast<const float*>(memory), static_cast<const float*>(memory) + w * h * 3);
    } catch (const vips::VError&) {
        throw EnhanceError::engine("could not prepare the frame");
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("out of memory for its buffers");
    }

    // The network writes the enlarged frame into memory that libvips then
    // owns: no second full-size copy.
    const auto outW = w * factor_, outH = h * factor_;
    const std::size_t count = std::size_t(outW * outH * 3);
    std::unique_ptr<FreshBuffer> output;
    try {
        output = std::make_unique<FreshBuffer>(count * sizeof(float));
    } catch (const std::bad_alloc&) {
        throw EnhanceError::engine("out of memory for its buffers");
    }
    float* pixels = static_cast<float*>(output->data());
    if (mode_ == FrameMode::wholeFrame)
        network_->upscale(input.data(), frame_, pixels, stop);
    else
        network_->forward(input.data(), frame_, pixels, stop);

    VipsImage* image = vips_image_new_from_memory(pixels, count * sizeof(float), int(outW), int(outH), 3,
                                                  VIPS_FORMAT_FLOAT);
    if (!image) {
        vips_error_clear();
        throw EnhanceError::engine("out of memory for its buffers");
    }
    g_signal_connect(image, "postclose", G_CALLBACK(releaseWhenClosed), output.release());
    return Image(vips::VImage(image));
}

}  // namespace velmora
