// The user's enhancement and saving choices, and their stored form under the
// user-defaults key "settings". Plain values; save and load never throw.
#pragma once

#include <optional>
#include <string>

#include "core/ExportFormat.h"
#include "core/UpscaleFactor.h"
#include "core/UserDefaults.h"

namespace velmora {

struct EnhanceSettings {
    UpscaleFactor factor = UpscaleFactor::x2;
    double denoise = 0.35;
    double sharpen = 0.25;
    bool autoEnhance = true;
    double autoStrength = 0.6;
    // How much of the model's enlargement is kept on the model path; the rest
    // is the Lanczos enlargement of the same picture (1: the model's alone).
    double aiDetail = 1.0;
    ExportFormat format = ExportFormat::jpeg;
    double quality = 0.9;

    static constexpr const char* defaultsKey = "settings";

    // The six fields that change the rendered picture.
    struct Look {
        UpscaleFactor factor = UpscaleFactor::x2;
        double denoise = 0.35;
        double sharpen = 0.25;
        bool autoEnhance = true;
        double autoStrength = 0.6;
        double aiDetail = 1.0;
        friend bool operator==(const Look&, const Look&) = default;
    };

    Look look() const { return {factor, denoise, sharpen, autoEnhance, autoStrength, aiDetail}; }

    // A copy with every number brought into range; non-finite numbers become
    // the defaults.
    EnhanceSettings clamped() const;

    // The stored form: a compact JSON object with all eight keys.
    std::string encoded() const;
    // Decodes the stored form; nothing when any key is missing or mistyped, the
    // factor is not 1, 2 or 4, or the format is not one of the raw strings.
    // "aiDetail" came later: without it the value is 1, so that settings
    // stored before it load unchanged.
    static std::optional<EnhanceSettings> decoded(const std::string& bytes);

    void save(UserDefaults& defaults) const;
    static EnhanceSettings load(const UserDefaults& defaults);

    friend bool operator==(const EnhanceSettings&, const EnhanceSettings&) = default;
};

}  // namespace velmora
