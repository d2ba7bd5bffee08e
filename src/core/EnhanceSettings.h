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
    ExportFormat format = ExportFormat::jpeg;
    double quality = 0.9;

    static constexpr const char* defaultsKey = "settings";

    // The five fields that change the rendered picture.
    struct Look {
        UpscaleFactor factor = UpscaleFactor::x2;
        double denoise = 0.35;
        double sharpen = 0.25;
        bool autoEnhance = true;
        double autoStrength = 0.6;
        friend bool operator==(const Look&, const Look&) = default;
    };

    Look look() const { return {factor, denoise, sharpen, autoEnhance, autoStrength}; }

    // A copy with every number brought into range; non-finite numbers become
    // the defaults.
    EnhanceSettings clamped() const;

    // The stored form: a compact JSON object with all seven keys.
    std::string encoded() const;
    // Decodes the stored form; nothing when any key is missing or mistyped, the
    // factor is not 1, 2 or 4, or the format is not one of the raw strings.
    static std::optional<EnhanceSettings> decoded(const std::string& bytes);

    void save(UserDefaults& defaults) const;
    static EnhanceSettings load(const UserDefaults& defaults);

    friend bool operator==(const EnhanceSettings&, const EnhanceSettings&) = default;
};

}  // namespace velmora
