#include "imaging/codec/SourceColor.h"

#include <optional>
#include <string_view>

#include "imaging/WorkingForm.h"
#include "imaging/codec/IccProfile.h"

namespace velmora::SourceColor {

using vips::VImage;

namespace {

constexpr const char* iccField = "icc-profile-data";

enum class Action {
    keep,              // values stay as they are
    profileToSRGB,     // through the embedded profile (or a stock one) to sRGB
    colourspaceToSRGB  // a non-RGB space libvips converts itself
};

struct Plan {
    Action action = Action::keep;
    ColorSpace colorSpace;           // of the result
    const char* fallbackProfile = "";  // stock input profile when none is embedded
    // Maps the source's darkest black to sRGB black. Print profiles' black
    // is far lighter than a screen's: without it, CMYK black shows as grey.
    bool blackPointCompensation = false;
};

std::optional<std::string_view> embeddedProfile(const VImage& image) {
    if (image.get_typeof(iccField) == 0) return std::nullopt;
    size_t length = 0;
    const void* data = image.get_blob(iccField, &length);
    if (!data || length == 0) return std::nullopt;
    return std::string_view(static_cast<const char*>(data), length);
}

bool isGrey(const VImage& image) {
    const VipsInterpretation interpretation = image.interpretation();
    return interpretation == VIPS_INTERPRETATION_B_W || interpretation == VIPS_INTERPRETATION_GREY16 ||
           image.bands() <= 2;
}

bool isRGB(VipsInterpretation interpretation) {
    return interpretation == VIPS_INTERPRETATION_sRGB || interpretation == VIPS_INTERPRETATION_RGB ||
           interpretation == VIPS_INTERPRETATION_RGB16 || interpretation == VIPS_INTERPRETATION_MULTIBAND;
}

Plan planFor(const VImage& image) {
    const VipsInterpretation interpretation = image.interpretation();
    const auto profile = embeddedProfile(image);
    const auto info = profile ? IccProfile::inspect(*profile) : std::nullopt;
    if (interpretation == VIPS_INTERPRETATION_CMYK) return {Action::profileToSRGB, ColorSpace::sRGB(), "cmyk", true};
    if (isGrey(image)) return {};
    if (isRGB(interpretation) && image.bands() <= 4) {
        if (!info || !info->isRGB()) return {};
        if (info->supportsRGBOutput()) return {Action::keep, ColorSpace{std::string(*profile)}, ""};
        // An RGB profile pictures cannot be rendered into (an input device's):
        // its values are converted to sRGB.
        return {Action::profileToSRGB, ColorSpace::sRGB(), "srgb"};
    }
    return {Action::colourspaceToSRGB, ColorSpace::sRGB(), ""};
}

bool isSixteenBit(const VImage& image) { return image.format() == VIPS_FORMAT_USHORT; }

VImage throughProfile(const VImage& image, const Plan& plan) {
    auto options = [&](bool embedded) {
        return VImage::option()
            ->set("embedded", embedded)
            ->set("input_profile", plan.fallbackProfile)
            ->set("black_point_compensation", plan.blackPointCompensation)
            ->set("depth", isSixteenBit(image) ? 16 : 8);
    };
    try {
        return image.icc_transform("srgb", options(true));
    } catch (const vips::VError&) {
        // A damaged embedded profile: use the stock one for the data's space.
        vips_error_clear();
        return image.icc_transform("srgb", options(false));
    }
}

}  // namespace

ColorSpace colorSpaceOf(const VImage& decoded) { return planFor(decoded).colorSpace; }

bool isNearlySRGB(const VImage& decoded) {
    const ColorSpace space = colorSpaceOf(decoded);
    if (space.isSRGB()) return true;
    const auto info = IccProfile::inspect(space.iccProfile);
    return info && info->isNamedSRGB();
}

VImage prepare(const VImage& decoded) {
    const Plan plan = planFor(decoded);
    VImage image = decoded;
    switch (plan.action) {
    case Action::keep: break;
    case Action::profileToSRGB:
        if (plan.fallbackProfile == std::string_view("srgb")) {
            try {
                image = throughProfile(image, plan);
            } catch (const vips::VError&) {
                // The profile cannot be used at all: take the values as sRGB.
                vips_error_clear();
            }
        } else {
            image = throughProfile(image, plan);
        }
        break;
    case Action::colourspaceToSRGB: image = image.colourspace(VIPS_INTERPRETATION_RGB16); break;
    }
    return WorkingForm::fromDecoded(image);
}

}  // namespace velmora::SourceColor
