// IccProfile: what the codec source needs to know about an embedded ICC
// profile, read from its bytes. The bytes come from untrusted files: every
// read is bounds-checked and a malformed profile gives nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora {

struct IccProfileInfo {
    std::string deviceClass;  // four characters: "mntr", "scnr", "prtr", "spac", …
    std::string dataSpace;    // four characters: "RGB ", "GRAY", "CMYK", …
    std::string description;  // the 'desc' text in UTF-8; empty when absent

    bool isRGB() const { return dataSpace == "RGB "; }
    // Pictures can be rendered into it: a display or colour-space profile
    // of RGB data.
    bool supportsRGBOutput() const { return isRGB() && (deviceClass == "mntr" || deviceClass == "spac"); }
    // A display profile that calls itself sRGB ("sRGB", "sRGB IEC61966-2.1",
    // "sRGB built-in", …): close enough to sRGB for small previews.
    bool isNamedSRGB() const { return supportsRGBOutput() && description.rfind("sRGB", 0) == 0; }
};

namespace IccProfile {
std::optional<IccProfileInfo> inspect(std::string_view bytes);
}

}  // namespace velmora
