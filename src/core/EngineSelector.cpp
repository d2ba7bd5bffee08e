/*
 * Turns a planned picture and the device's capabilities into an engine and the sentence that
 * explains it. The tests run in a fixed order and the first match returns, so the order also
 * settles which reason the user reads. Scale comes first, then the setting, then the model's
 * state, and the factors the model offers last.
 */
#include "core/EngineSelector.h"

#include <algorithm>
#include <cmath>

#include "core/SizeMath.h"

namespace velmora {

EngineChoice EngineSelector::choose(const OutputPlan& plan, const EngineCapabilities& caps) {
    const double scale = plan.effectiveScale;
    if (scale <= SizeMath::sameSizeScale && plan.limited)
        return {EngineKind::none,
                "The picture is already as large as this device can make it, so it is cleaned up at its own size."};
    if (scale <= SizeMath::sameSizeScale) return {EngineKind::none, "Same size: clean-up only."};
    if (!caps.preferAI) return {EngineKind::coreImage, "On-device AI upscaling is switched off in the settings."};
    // A 4x request held to 1.2 by the limits returns here, before the model's state is looked at;
    // a scale of exactly 1.5 goes on.
    if (scale < 1.5 && plan.limited)
        return {EngineKind::coreImage,
                "This picture can only grow a little on this device, so the faster Lanczos path is used."};

    const auto& m = caps.model.value;
    if (auto d = std::get_if<ModelState::Downloading>(&m)) {
        // std::round rounds half away from zero.
        const auto percent = static_cast<long long>(std::round(d->progress * 100.0));
        return {EngineKind::coreImage, "The AI model is downloading (" + std::to_string(percent) + "%)."};
    }
    if (auto f = std::get_if<ModelState::Failed>(&m))
        return {EngineKind::coreImage, "The AI model could not be used: " + f->message};
    if (std::holds_alternative<ModelState::Unsupported>(m))
        return {EngineKind::coreImage, "On-device AI upscaling is not available on this device."};
    if (std::holds_alternative<ModelState::DownloadNeeded>(m))
        return {EngineKind::coreImage, "The AI model is not downloaded yet."};

    if (!caps.modelFactors.empty()) {
        const auto largest = *std::max_element(caps.modelFactors.begin(), caps.modelFactors.end());
        // One factor at or above the scale is enough: a largest factor of 4 serves a scale of 2.7,
        // a largest of 2 does not. The 1e-9 absorbs rounding in the scale.
        if (static_cast<double>(largest) >= scale - 1e-9)
            return {EngineKind::superResolution, "The on-device AI model."};
    }
    return {EngineKind::coreImage, "The AI model does not offer this size."};
}

}  // namespace velmora
