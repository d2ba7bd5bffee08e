/*
 * Moves the settings between memory and a JSON text in the user defaults. Saving clamps, encodes
 * and stores; loading fetches, decodes and clamps again, and falls back to the defaults when the
 * text is absent or refused. Decoding checks presence and type but not the range of the plain
 * numbers, which is why load() must clamp afterwards.
 */
#include "core/EnhanceSettings.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

namespace velmora {

namespace {

// A JSON number that is finite after decoding; integers count as numbers.
bool readNumber(const nlohmann::json& j, const char* key, double& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return false;
    // Written only on success, so a failed read leaves the caller's value as it was.
    out = it->get<double>();
    return true;
}

}  // namespace

double SettingRange::clamp(double value) const {
    // Tested first because NaN would pass through std::clamp unchanged. Infinity also gives the
    // default, not the nearer bound: for quality 0.9, while 1.5 gives 1.
    if (!std::isfinite(value)) return fallback;
    return std::clamp(value, low, high);
}

EnhanceSettings EnhanceSettings::clamped() const {
    EnhanceSettings s = *this;
    // Walks the table, so a number without an entry in numberSettings would stay unclamped.
    for (const NumberSetting& number : numberSettings) s.*number.field = number.range.clamp(this->*number.field);
    return s;
}

std::string EnhanceSettings::encoded() const {
    // Insertion order is kept so that the stored text lists the fields in
    // their declared order, as the platform encoder would.
    nlohmann::ordered_json j;
    j["factor"] = intValue(factor);
    j["denoise"] = denoise;
    j["sharpen"] = sharpen;
    j["autoEnhance"] = autoEnhance;
    j["autoStrength"] = autoStrength;
    j["aiDetail"] = aiDetail;
    j["format"] = std::string(rawValue(format));
    j["quality"] = quality;
    return j.dump();
}

std::optional<EnhanceSettings> EnhanceSettings::decoded(const std::string& bytes) {
    // With exceptions off, malformed text yields a discarded value, which the object test below
    // refuses.
    const auto j = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return std::nullopt;

    EnhanceSettings s;
    double factorNumber = 0;
    if (!readNumber(j, "factor", factorNumber) || factorNumber != std::floor(factorNumber)) return std::nullopt;
    // Clamped before the cast, since converting a double outside the integer's range is undefined.
    // A stored 1e300 becomes 8, which is no valid factor.
    auto f = upscaleFactorFromInt(static_cast<std::int64_t>(std::clamp(factorNumber, -1.0, 8.0)));
    if (!f) return std::nullopt;
    s.factor = *f;

    if (!readNumber(j, "denoise", s.denoise) || !readNumber(j, "sharpen", s.sharpen) ||
        !readNumber(j, "autoStrength", s.autoStrength) || !readNumber(j, "quality", s.quality))
        return std::nullopt;
    if (j.contains("aiDetail") && !readNumber(j, "aiDetail", s.aiDetail)) return std::nullopt;

    auto autoEnhance = j.find("autoEnhance");
    if (autoEnhance == j.end() || !autoEnhance->is_boolean()) return std::nullopt;
    s.autoEnhance = autoEnhance->get<bool>();

    auto format = j.find("format");
    if (format == j.end() || !format->is_string()) return std::nullopt;
    auto fmt = exportFormatFromRaw(format->get<std::string>());
    if (!fmt) return std::nullopt;
    s.format = *fmt;
    return s;
}

void EnhanceSettings::save(UserDefaults& defaults) const {
    // JSON has no non-finite numbers; clamped() has already replaced them.
    std::string bytes;
    try {
        // Without clamping, a NaN would be dumped as null, and decoded() would then refuse the
        // whole text.
        bytes = clamped().encoded();
    } catch (...) {
        return;  // a failed encode stores nothing
    }
    defaults.setData(defaultsKey, bytes);
}

EnhanceSettings EnhanceSettings::load(const UserDefaults& defaults) {
    auto bytes = defaults.data(defaultsKey);
    if (!bytes) return {};
    auto s = decoded(*bytes);
    if (!s) return {};
    // A stored quality of 0.1 comes back as 0.5.
    return s->clamped();
}

}  // namespace velmora
