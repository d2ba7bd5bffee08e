/*
 * Measures a small copy of a picture, derives the adjustments it needs and applies them to the
 * full picture. One pass in measure collects the statistics behind all the decisions, and the
 * highlight and shadow step looks at them through the tone curve just chosen. Filters travel as
 * names and parameters, which resolve turns back into functions; applyFilter and canApply both go
 * through it, so they agree on what is usable. The scale from analysisCopy has to reach
 * applyFilter, or the radius will not fit the full picture.
 */
#include "engine/filters/AutoAdjust.h"

#include "engine/filters/HighlightShadowAdjust.h"
#include "engine/filters/ToneCurve.h"
#include "engine/filters/Vibrance.h"
#include "engine/filters/WorkingImage.h"
#include "engine/filters/detail/Luma.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <memory>

namespace velmora::Filters {
namespace {

using detail::kLumaBlue;
using detail::kLumaGreen;
using detail::kLumaRed;

constexpr std::string_view kName = "automatic adjustment";
constexpr int kBins = 1024;

// Tone: percentiles for the black and white points, the part of the gap to
// close, the most contrast gained, the midtone band left alone.
constexpr double kLowPercentile = 0.005, kHighPercentile = 0.995;
// A low percentile up to 0.03 or a high one from 0.95 counts as good enough, and that end of the
// range is left where it is.
constexpr double kBlackNeeded = 0.03, kWhiteNeeded = 0.95;
constexpr double kPointShare = 0.85;
constexpr double kMaxBlack = 0.25, kMinWhite = 0.6;
constexpr double kMinRange = 0.5;
constexpr double kDarkMidtone = 0.36, kDarkTarget = 0.40;
constexpr double kBrightMidtone = 0.62, kBrightTarget = 0.56;
constexpr double kMinGamma = 0.6, kMaxGamma = 1.6;
constexpr double kCurveTolerance = 0.01;
// Vibrance: mean saturation below which colours count as dull.
constexpr double kDullSaturation = 0.2, kGreySaturation = 0.01, kVibranceGain = 2.0, kMaxVibrance = 0.4;
// Highlights and shadows: what counts as dark or bright, how much of the
// picture may be so before anything is done.
constexpr double kDark = 0.1, kBright = 0.95, kAllowedDark = 0.2, kAllowedBright = 0.1;
constexpr double kShadowGain = 1.5, kMaxShadow = 0.5, kHighlightGain = 1.5, kMaxHighlightCut = 0.4;
constexpr double kRadiusShare = 0.01, kMinRadius = 2.0;

// The sums are not normalised: a share or mean comes from dividing by weight, which must be
// checked for zero first.
struct Statistics {
    std::array<double, kBins> histogram{};  // luma, weighted by alpha
    double weight = 0;
    double saturation = 0;  // weighted sum of max − min
};

Statistics measure(const vips::VImage& image) {
    Statistics stats;
    std::size_t size = 0;
    std::unique_ptr<float, decltype(&g_free)> pixels(static_cast<float*>(image.write_to_memory(&size)), g_free);
    const int bands = image.bands();
    const std::size_t count = std::size_t(image.width()) * std::size_t(image.height());
    if (!pixels || size < count * std::size_t(bands) * sizeof(float)) fail(kName, "the picture could not be read");
    for (std::size_t i = 0; i < count; ++i) {
        const float* p = pixels.get() + i * std::size_t(bands);
        // Transparent pixels count in proportion to their alpha, so hidden colours do not steer
        // the result. Without a fourth band each pixel counts fully.
        const double w = bands == 4 ? std::clamp(double(p[3]), 0.0, 1.0) : 1.0;
        // One test on the sum catches a NaN or an infinity in any of the three channels, which
        // would otherwise spoil the totals.
        if (w <= 0 || !std::isfinite(p[0] + p[1] + p[2])) continue;
        const double luma = std::clamp(double(kLumaRed * p[0] + kLumaGreen * p[1] + kLumaBlue * p[2]), 0.0, 1.0);
        // Luma 1.0 would give index 1024, one past the end, so it is put in the last bin.
        stats.histogram[std::min(kBins - 1, int(luma * kBins))] += w;
        stats.weight += w;
        stats.saturation += w * double(std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}));
    }
    return stats;
}

double percentile(const Statistics& s, double fraction) {
    // Walks up the bins until the wanted part of the weight is reached and answers with that bin's
    // centre. With a weight of 200, the 0.005 percentile is the first bin where the running sum
    // reaches 1.
    const double target = fraction * s.weight;
    double sum = 0;
    for (int i = 0; i < kBins; ++i) {
        sum += s.histogram[std::size_t(i)];
        if (sum >= target) return (i + 0.5) / kBins;
    }
    return 1.0;
}

PropertyValue point(double x, double y) { return PropertyList{PropertyValue(x), PropertyValue(y)}; }

// The tone curve the statistics call for, or nothing when it would be the
// identity.
std::optional<CurvePoints> toneCurveFor(const Statistics& s) {
    const double low = percentile(s, kLowPercentile);
    const double high = percentile(s, kHighPercentile);
    const double median = percentile(s, 0.5);

    // Most of the gap is closed, not all: low = 0.10 gives black = 0.085, and anything above 0.25
    // is held at 0.2125. In the same way high = 0.80 gives white = 0.83, and anything below 0.6
    // gives 0.66.
    double black = low > kBlackNeeded ? std::min(low, kMaxBlack) * kPointShare : 0.0;
    double white = high < kWhiteNeeded ? 1.0 - (1.0 - std::max(high, kMinWhite)) * kPointShare : 1.0;
    // Limits the stretch to a factor of two and keeps the divisor in levels away from zero. Black
    // 0.2125 and white 0.66 lie only 0.4475 apart, so white moves to 0.7125.
    if (white - black < kMinRange) white = std::min(1.0, black + kMinRange);
    auto levels = [&](double x) { return std::clamp((x - black) / (white - black), 0.0, 1.0); };

    const double mid = levels(median);
    double gamma = 1.0;
    // Solves mid^gamma = target. A levelled median of 0.25 gives log 0.40 / log 0.25 ≈ 0.66, which
    // lifts it to 0.40. Medians next to 0 or 1 are skipped because their logarithm is unbounded or
    // close to zero, and those from 0.36 to 0.62 keep gamma 1.
    if (mid > 1e-3 && mid < kDarkMidtone) gamma = std::log(kDarkTarget) / std::log(mid);
    if (mid < 1 - 1e-3 && mid > kBrightMidtone) gamma = std::log(kBrightTarget) / std::log(mid);
    // Extreme medians are only moved part of the way: 0.1 would need about 0.40, gets 0.6 and ends
    // near 0.25.
    gamma = std::clamp(gamma, kMinGamma, kMaxGamma);

    CurvePoints points = identityCurve();
    bool identity = true;
    for (auto& [x, y] : points) {
        y = std::pow(levels(x), gamma);
        // The curve is dropped only if all its points stay within 0.01 of the diagonal.
        identity = identity && std::fabs(y - x) < kCurveTolerance;
    }
    if (identity) return std::nullopt;
    return points;
}

// The fraction of the weight with luma, after the curve, below or above a level.
double shareBelow(const Statistics& s, const CurvePoints* curve, double level, bool below) {
    // The curve is applied to the bin centres, which spares a second pass over the pixels. The
    // weight must be above zero.
    double sum = 0;
    for (int i = 0; i < kBins; ++i) {
        double luma = (i + 0.5) / kBins;
        if (curve) luma = evaluateCurve(*curve, luma);
        if (below ? luma < level : luma > level) sum += s.histogram[std::size_t(i)];
    }
    return sum / s.weight;
}

std::optional<double> numberParameter(const PropertyDictionary& parameters, std::string_view key, double fallback,
                                  bool& usable) {
    // A missing key gives the fallback, while a value that is no finite number clears usable. The
    // flag is never set back to true, so one flag can serve several calls in a row.
    auto it = parameters.find(key);
    if (it == parameters.end()) return fallback;
    if (const double* n = it->second.number(); n && std::isfinite(*n)) return *n;
    usable = false;
    return std::nullopt;
}

std::optional<CurvePoints> curveParameters(const PropertyDictionary& parameters) {
    // Points that are not given keep their place on the identity curve, but one malformed point
    // rejects the whole set. Validity is checked last, on given and default points together.
    CurvePoints points = identityCurve();
    for (std::size_t i = 0; i < points.size(); ++i) {
        auto it = parameters.find("inputPoint" + std::to_string(i));
        if (it == parameters.end()) continue;
        const PropertyList* list = it->second.list();
        if (!list || list->size() != 2 || !(*list)[0].number() || !(*list)[1].number()) return std::nullopt;
        points[i] = {*(*list)[0].number(), *(*list)[1].number()};
    }
    if (!validCurve(points)) return std::nullopt;
    return points;
}

}  // namespace

AnalysisCopy analysisCopy(const vips::VImage& image, int longestSide) {
    constexpr std::string_view name = "automatic adjustment";
    requireWorkingForm(image, name);
    if (longestSide < 1) fail(name, "the analysis size is not positive");
    const int longest = std::max(image.width(), image.height());
    // Small pictures are never enlarged. Otherwise a longest side of 4000 with a limit of 1024
    // gives a scale of 0.256.
    if (longest <= longestSide) return {image, 1.0};
    const double g = double(longestSide) / double(longest);
    return guarded(name, [&] {
        vips::VImage copy;
        if (hasAlpha(image)) {
            auto opaque = vips::VImage::option()->set("max_alpha", 1.0);
            // Colours are multiplied by alpha before resizing and divided afterwards, so
            // transparent pixels do not bleed into visible neighbours. The final cast ensures the
            // float samples that measure reads.
            copy = image.premultiply(vips::VImage::option()->set("max_alpha", 1.0))
                       .resize(g, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3))
                       .unpremultiply(opaque)
                       .cast(VIPS_FORMAT_FLOAT);
        } else {
            copy = image.resize(g, vips::VImage::option()->set("kernel", VIPS_KERNEL_LANCZOS3));
        }
        return AnalysisCopy{copy, g};
    });
}

std::vector<AdjustmentFilter> autoAdjustmentFilters(const vips::VImage& analysisImage) {
    requireWorkingForm(analysisImage, kName);
    return guarded(kName, [&] {
        const int longest = std::max(analysisImage.width(), analysisImage.height());
        vips::VImage image = analysisImage;
        // Up to twice the analysis size the picture is measured as it is. The variable longest
        // keeps the size of the picture passed in, so the radius below stays in that picture's
        // pixels.
        if (longest > 2 * kAnalysisSize) image = analysisCopy(analysisImage).image;
        const Statistics stats = measure(image);
        std::vector<AdjustmentFilter> filters;
        // A fully transparent picture, or one without finite pixels, needs nothing; leaving here
        // also protects the divisions by weight below.
        if (stats.weight <= 0) return filters;

        const double meanSaturation = stats.saturation / stats.weight;
        // Nearly grey pictures are left alone, as there is hardly any colour to strengthen. A mean
        // of 0.1 gives an amount of 0.2, while 0.195 gives 0.01, too little to be listed.
        if (meanSaturation > kGreySaturation && meanSaturation < kDullSaturation) {
            const double amount = std::min(kMaxVibrance, (kDullSaturation - meanSaturation) * kVibranceGain);
            if (amount >= 0.02) filters.push_back({FilterNames::vibrance, {{"inputAmount", amount}}});
        }

        const std::optional<CurvePoints> curve = toneCurveFor(stats);
        if (curve) {
            PropertyDictionary parameters;
            for (std::size_t i = 0; i < curve->size(); ++i)
                parameters["inputPoint" + std::to_string(i)] = point((*curve)[i].first, (*curve)[i].second);
            filters.push_back({FilterNames::toneCurve, std::move(parameters)});
        }

        const CurvePoints* applied = curve ? &*curve : nullptr;
        const double dark = shareBelow(stats, applied, kDark, true);
        const double bright = shareBelow(stats, applied, kBright, false);
        // If 40 % of the weight is dark, the 20 % beyond the allowance gives a shadow amount of
        // 0.3. For highlights 1.0 means no change: a bright share of 30 % gives 0.7, and the cut
        // stops at 0.6.
        const double shadow = std::clamp((dark - kAllowedDark) * kShadowGain, 0.0, kMaxShadow);
        const double highlight = 1.0 - std::clamp((bright - kAllowedBright) * kHighlightGain, 0.0, kMaxHighlightCut);
        if (shadow >= 0.02 || highlight <= 0.98) {
            // A longest side of 1024 gives 10.24; below 200 the minimum of 2 takes over.
            const double radius = std::max(kMinRadius, kRadiusShare * longest);
            filters.push_back({FilterNames::highlightShadowAdjust,
                               {{"inputRadius", radius},
                                {"inputShadowAmount", shadow},
                                {"inputHighlightAmount", highlight}}});
        }
        return filters;
    });
}

namespace {

// The filter as a function of the picture, or nothing when it cannot run.
std::optional<std::function<vips::VImage(const vips::VImage&)>> resolve(const AdjustmentFilter& filter,
                                                                         double analysisScale) {
    const PropertyDictionary& p = filter.parameters;
    bool usable = true;
    if (filter.name == FilterNames::vibrance) {
        const auto amount = numberParameter(p, "inputAmount", 0.0, usable);
        if (!usable) return std::nullopt;
        // The value is captured by copy, so the function does not depend on the filter object
        // staying alive.
        return [a = *amount](const vips::VImage& image) { return vibrance(image, a); };
    }
    if (filter.name == FilterNames::toneCurve) {
        const auto points = curveParameters(p);
        if (!points) return std::nullopt;
        return [c = *points](const vips::VImage& image) { return toneCurve(image, c); };
    }
    if (filter.name == FilterNames::highlightShadowAdjust) {
        auto radius = numberParameter(p, "inputRadius", 0.0, usable);
        const auto shadow = numberParameter(p, "inputShadowAmount", 0.0, usable);
        const auto highlight = numberParameter(p, "inputHighlightAmount", 1.0, usable);
        if (!usable) return std::nullopt;
        // Converts the radius from copy pixels to full-picture pixels: 10.24 at a scale of 0.256
        // becomes 40. A scale of 1, or one outside the range, leaves it alone.
        if (p.find("inputRadius") != p.end() && analysisScale > 0 && analysisScale < 1) *radius /= analysisScale;
        return [r = *radius, s = *shadow, h = *highlight](const vips::VImage& image) {
            return highlightShadowAdjust(image, r, s, h);
        };
    }
    return std::nullopt;
}

}  // namespace

vips::VImage applyFilter(const vips::VImage& image, const AdjustmentFilter& filter, double analysisScale) {
    const auto apply = resolve(filter, analysisScale);
    if (!apply) {
        // The picture's form is checked even though no filter will run on it.
        requireWorkingForm(image, kName);
        return image;
    }
    return (*apply)(image);
}

// The scale affects only the size of the radius, not whether a filter resolves, so 1.0 serves
// here.
bool canApply(const AdjustmentFilter& filter) { return resolve(filter, 1.0).has_value(); }

}  // namespace velmora::Filters
