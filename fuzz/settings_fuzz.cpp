// Arbitrary bytes as the stored settings under the user-defaults key
// "settings". Loading never throws and always gives settings in range; what
// it gives survives a save and a second load unchanged.
#include <cmath>
#include <cstdint>
#include <string>

#include "core/EnhanceSettings.h"
#include "core/UserDefaults.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

bool within(double value, double low, double high) { return std::isfinite(value) && value >= low && value <= high; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using velmora::EnhanceSettings;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    (void)EnhanceSettings::decoded(bytes);

    velmora::InMemoryDefaults defaults;
    defaults.setData(EnhanceSettings::defaultsKey, bytes);
    const EnhanceSettings loaded = EnhanceSettings::load(defaults);
    check(within(loaded.denoise, 0, 1) && within(loaded.sharpen, 0, 1) && within(loaded.autoStrength, 0, 1) &&
          within(loaded.quality, 0.5, 1));

    velmora::InMemoryDefaults again;
    loaded.save(again);
    check(EnhanceSettings::load(again) == loaded);
    return 0;
}
