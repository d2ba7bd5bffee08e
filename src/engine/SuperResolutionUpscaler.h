// The frame upscaler of the on-device model: the super-resolution network of
// the model store, run on the CPU. One object per render, used frame after
// frame by that render's thread. Failures are EnhanceError::engine with the
// details users see in the fall-back note.
#pragma once

#include <memory>

#include "core/PixelSize.h"
#include "engine/FrameUpscaler.h"

namespace velmora {

class SrNetwork;

class SuperResolutionUpscaler final : public FrameUpscaler {
public:
    // Refuses frames the model cannot take, and a model that is not in the
    // store, before any frame is processed.
    SuperResolutionUpscaler(PixelSize frame, FrameMode mode);
    ~SuperResolutionUpscaler() override;

    std::int64_t factor() const override { return factor_; }
    Image upscale(const Image& frame) override;
    // Stops between the network's layers.
    Image upscaleOrStop(const Image& frame, std::stop_token stop) override;


private:
    std::int64_t factor_ = 4;
    PixelSize frame_;
    FrameMode mode_;
    std::unique_ptr<SrNetwork> network_;
};

}  // namespace velmora
