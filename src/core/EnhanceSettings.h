// The user's enhancement and saving choices, and their stored form under the
// user-defaults key "settings". Plain values; save and load never throw.
#pragma once

#include <optional>
#include <string>

#include "core/ExportFormat.h"
#include "core/UpscaleFactor.h"
#include "core/UserDefaults.h"

namespace velmora {

// The range, default and control step of one number of the settings.
struct SettingRange {
    double low = 0;
    double high = 1;
    double fallback = 0;  // the default
    double step = 0.01;   // of the sliders

    // `value` brought into range; a non-finite number becomes the default.
    double clamp(double value) const;
};

// Each number's range, declared once: clamping, the command line's options
// and help, and the window's sliders (through the bridge) read it.
namespace SettingRanges {
inline constexpr SettingRange denoise{0, 1, 0.35, 0.01};
inline constexpr SettingRange sharpen{0, 1, 0.25, 0.01};
inline constexpr SettingRange autoStrength{0, 1, 0.6, 0.01};
inline constexpr SettingRange aiDetail{0, 1, 1.0, 0.01};
inline constexpr SettingRange quality{0.5, 1, 0.9, 0.01};
}  // namespace SettingRanges

struct EnhanceSettings {
    UpscaleFactor factor = UpscaleFactor::x2;
    double denoise = SettingRanges::denoise.fallback;
    double sharpen = SettingRanges::sharpen.fallback;
    bool autoEnhance = true;
    double autoStrength = SettingRanges::autoStrength.fallback;
    // How much of the model's enlargement is kept on the model path; the rest
    // is the Lanczos enlargement of the same picture (1: the model's alone).
    double aiDetail = SettingRanges::aiDetail.fallback;
    ExportFormat format = ExportFormat::jpeg;
    double quality = SettingRanges::quality.fallback;

    static constexpr const char* defaultsKey = "settings";

    // The six fields that change the rendered picture.
    struct Look {
        UpscaleFactor factor = UpscaleFactor::x2;
        double denoise = SettingRanges::denoise.fallback;
        double sharpen = SettingRanges::sharpen.fallback;
        bool autoEnhance = true;
        double autoStrength = SettingRanges::autoStrength.fallback;
        double aiDetail = SettingRanges::aiDetail.fallback;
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

// The numbers of the settings by their stored keys (also the names the
// window's controls use), each with its range.
struct NumberSetting {
    const char* key;
    double EnhanceSettings::*field;
    SettingRange range;
};
inline constexpr NumberSetting numberSettings[] = {
    {"denoise", &EnhanceSettings::denoise, SettingRanges::denoise},
    {"sharpen", &EnhanceSettings::sharpen, SettingRanges::sharpen},
    {"autoStrength", &EnhanceSettings::autoStrength, SettingRanges::autoStrength},
    {"aiDetail", &EnhanceSettings::aiDetail, SettingRanges::aiDetail},
    {"quality", &EnhanceSettings::quality, SettingRanges::quality},
};

}  // namespace velmora
