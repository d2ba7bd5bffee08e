/*
 * Checks the automatic adjustment and the filters it is made of on small pictures computed from
 * formulas. The analysis looks at a picture and returns a list of named filters with parameters;
 * applying these one after another, each to the previous result, gives the adjusted picture. The
 * tests compare brightness, spread and colour before and after, or check exact values where the
 * formula gives them. Where a filter has nothing to do, they expect the very same image object
 * back, not just equal pixels.
 */
#include "engine/filters/AutoAdjust.h"
#include "engine/filters/Dissolve.h"
#include "engine/filters/HighlightShadowAdjust.h"
#include "engine/filters/ToneCurve.h"
#include "engine/filters/Vibrance.h"

#include "FilterTestSupport.h"
#include "core/EnhanceError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

using filtertest::makeImage;
using filtertest::moments;
using filtertest::Pixels;
using filtertest::read;

// A smooth wave between 0.25 and 0.75, repeating about every 30 pixels across and 37 down. It
// depends on the position alone, so each run sees the same picture.
float texture(int x, int y) { return 0.5f + 0.25f * std::sin(float(x) * 0.21f) * std::cos(float(y) * 0.17f); }

// A colourful, well-exposed picture: brightness evenly from black to white
// across, hues changing downwards, saturated in the midtones.
vips::VImage wellExposed(int width = 200, int height = 150) {
    return makeImage(width, height, 3, [=](int x, int y, int c) {
        const float base = float(x) / float(width - 1);
        const float u = float(y) / float(height - 1);
        const float hue[3] = {u, 1.0f - u, 0.5f + 0.5f * std::sin(6.0f * u)};
        // The colour offset shrinks to nothing at black and white, which keeps values within 0 to
        // 1 without clipping: at base 0.5 a band runs from 0.1 to 0.9, at base 0 or 1 it stays
        // put. The width and height must be at least 2, because the ramps divide by one less.
        return base + 1.6f * std::min(base, 1.0f - base) * (hue[c] - 0.5f);
    });
}

// Dark and flat: values 0.08–0.33 with some colour.
vips::VImage darkFlat(int width = 200, int height = 150) {
    return makeImage(width, height, 3, [](int x, int y, int c) {
        return 0.08f + 0.25f * texture(x, y) * (0.9f + 0.1f * float(c)) + 0.02f * float(c);
    });
}

vips::VImage applyAll(const vips::VImage& image, double scale = 1.0) {
    vips::VImage out = image;
    // The analysis runs once, on the untouched picture, while the filters are applied to the
    // running result. Analysing again after each step would give different filters.
    for (const auto& filter : Filters::autoAdjustmentFilters(image)) out = Filters::applyFilter(out, filter, scale);
    return out;
}

double percentileOfLuma(const Pixels& p, double fraction) {
    std::vector<float> l;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) l.push_back(p.luma(x, y));
    std::sort(l.begin(), l.end());
    // The index is cut down to a whole number: 200 × 150 pixels and a fraction of 0.5 give 14999.
    // The fraction must lie in 0 to 1 and the picture must not be empty, or the index leaves the
    // list.
    return l[std::size_t(fraction * double(l.size() - 1))];
}

// The pointer leads into the caller's list and is valid only as long as that list; nullptr means
// that no filter has this name.
const AdjustmentFilter* find(const std::vector<AdjustmentFilter>& filters, const char* name) {
    for (const auto& f : filters)
        if (f.name == name) return &f;
    return nullptr;
}

TEST(AutoAdjust, BrightensAndWidensADarkFlatPicture) {
    const vips::VImage dark = darkFlat();
    const auto filters = Filters::autoAdjustmentFilters(dark);
    ASSERT_NE(find(filters, "CIToneCurve"), nullptr);
    const Pixels before = read(dark);
    const Pixels after = read(applyAll(dark));
    EXPECT_GT(percentileOfLuma(after, 0.5), percentileOfLuma(before, 0.5) + 0.1);
    const double rangeBefore = percentileOfLuma(before, 0.99) - percentileOfLuma(before, 0.01);
    const double rangeAfter = percentileOfLuma(after, 0.99) - percentileOfLuma(after, 0.01);
    EXPECT_GT(rangeAfter, 1.5 * rangeBefore);
    // Float pixels can go above 1, so this checks that the wider range was not gained by pushing
    // the bright end past white.
    EXPECT_LE(percentileOfLuma(after, 0.99), 1.0);
}

TEST(AutoAdjust, LeavesAWellExposedPictureAlmostAsItWas) {
    const vips::VImage good = wellExposed();
    const Pixels before = read(good);
    const Pixels after = read(applyAll(good));
    double total = 0;
    for (std::size_t i = 0; i < before.values.size(); ++i) total += std::fabs(after.values[i] - before.values[i]);
    // The mean change over all bands and pixels must stay below 0.01, about 2.5 levels out of 255.
    EXPECT_LT(total / double(before.values.size()), 0.01);
}

TEST(AutoAdjust, GivesFiltersInOrderWithTheirParameters) {
    // Backlit: nearly half in deep shadow, the rest midtones that stop short
    // of white, dull colour. The tone curve sets the white point and leaves
    // the shadows dark, so they get their own lift: vibrance, a tone curve
    // and a highlight–shadow adjustment, in that order.
    const vips::VImage shadowy = makeImage(300, 200, 3, [](int x, int y, int c) {
        // The left 45 % lies between 0.03 and 0.07 and the rest between 0.45 and 0.85. The small
        // offset per band adds just enough colour for vibrance to have something to work on.
        const float base = x < 135 ? 0.01f + 0.08f * texture(x, y) : 0.45f + 0.8f * (texture(x, y) - 0.25f);
        return base + 0.02f * float(c);
    });
    const auto filters = Filters::autoAdjustmentFilters(shadowy);
    ASSERT_EQ(filters.size(), 3u);
    EXPECT_EQ(filters[0].name, "CIVibrance");
    EXPECT_EQ(filters[1].name, "CIToneCurve");
    EXPECT_EQ(filters[2].name, "CIHighlightShadowAdjust");
    ASSERT_TRUE(Properties::number(filters[0].parameters, "inputAmount"));
    for (int i = 0; i < 5; ++i) {
        // Looks the key up first because at would throw for a missing point; this way the
        // assertion below fails and names the point's index instead.
        const auto* p = filters[1].parameters.find("inputPoint" + std::to_string(i)) != filters[1].parameters.end()
                            ? filters[1].parameters.at("inputPoint" + std::to_string(i)).list()
                            : nullptr;
        ASSERT_TRUE(p && p->size() == 2) << i;
    }
    const auto radius = Properties::number(filters[2].parameters, "inputRadius");
    ASSERT_TRUE(radius);
    EXPECT_NEAR(*radius, 3.0, 1e-9);  // 1 % of the longest side
    EXPECT_GT(*Properties::number(filters[2].parameters, "inputShadowAmount"), 0.0);
    for (const auto& f : filters) EXPECT_TRUE(Filters::canApply(f)) << f.name;
}

TEST(AutoAdjust, HighlightShadowRadiusIsDividedByTheAnalysisScale) {
    const vips::VImage picture = darkFlat(160, 120);
    const AdjustmentFilter filter{"CIHighlightShadowAdjust",
                                  {{"inputRadius", 4.0}, {"inputShadowAmount", 0.5}, {"inputHighlightAmount", 0.8}}};
    // The radius was measured on a copy at a quarter of the size, so 4 pixels there are 4 / 0.25 =
    // 16 in the full picture. The amounts have no length in them and are not scaled.
    const Pixels atQuarter = read(Filters::applyFilter(picture, filter, 0.25));
    const Pixels direct = read(Filters::highlightShadowAdjust(picture, 16.0, 0.5, 0.8));
    const Pixels undivided = read(Filters::highlightShadowAdjust(picture, 4.0, 0.5, 0.8));
    EXPECT_EQ(atQuarter.values, direct.values);
    // Shows that the two radii give different pixels here; without that, the equality above would
    // prove nothing about the division.
    EXPECT_NE(atQuarter.values, undivided.values);
    // At scale 1 (no reduced copy) the radius is used as given.
    EXPECT_EQ(read(Filters::applyFilter(picture, filter, 1.0)).values, undivided.values);
}

TEST(AutoAdjust, UnknownFiltersAndUnusableParametersLeaveThePicture) {
    const vips::VImage picture = darkFlat(40, 30);
    const std::vector<AdjustmentFilter> cases = {
        {"CIRedEyeCorrection", {}},
        {"CIHighlightShadowAdjust", {{"inputRadius", "wide"}}},
        {"CIToneCurve", {{"inputPoint1", PropertyList{PropertyValue(0.2)}}}},
        {"CIToneCurve", {{"inputPoint1", PropertyList{PropertyValue(0.9), PropertyValue(0.5)}}}},  // not increasing
        {"CIVibrance", {{"inputAmount", std::nan("")}}},
    };
    // Covers an unknown name, text in place of a number, a point with one coordinate, points out
    // of order and NaN. canApply and applyFilter must agree: what the first refuses, the second
    // passes through as the same image object.
    for (const auto& filter : cases) {
        EXPECT_FALSE(Filters::canApply(filter)) << filter.name;
        EXPECT_EQ(Filters::applyFilter(picture, filter, 0.5).get_image(), picture.get_image()) << filter.name;
    }
}

TEST(AutoAdjust, AnalysisCopyIsAtMost1024PixelsLong) {
    filtertest::startVips();
    const vips::VImage big = vips::VImage::black(4000, 3000, vips::VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_FLOAT);
    const auto copy = Filters::analysisCopy(big);
    // The longest side sets the scale: 1024 / 4000 = 0.256, and 3000 × 0.256 = 768.
    EXPECT_DOUBLE_EQ(copy.scale, 0.256);
    EXPECT_EQ(copy.image.width(), 1024);
    EXPECT_EQ(copy.image.height(), 768);
    EXPECT_EQ(copy.image.format(), VIPS_FORMAT_FLOAT);

    // Its longest side is exactly 1024, so the limit itself still counts as small enough, and the
    // picture is returned without a copy.
    const vips::VImage small = darkFlat(300, 1024);
    const auto same = Filters::analysisCopy(small);
    EXPECT_DOUBLE_EQ(same.scale, 1.0);
    EXPECT_EQ(same.image.get_image(), small.get_image());
}

TEST(AutoAdjust, GreyPicturesGetNoVibranceAndTransparentOnesNoFilters) {
    const vips::VImage grey = makeImage(64, 48, 3, [](int x, int y, int) { return 0.1f + 0.2f * texture(x, y); });
    EXPECT_EQ(find(Filters::autoAdjustmentFilters(grey), "CIVibrance"), nullptr);
    // Alpha is 0 everywhere while the colour is 0.1, so an analysis that ignored alpha would see a
    // dark picture and try to brighten it.
    const vips::VImage clear = makeImage(16, 16, 4, [](int, int, int c) { return c == 3 ? 0.0f : 0.1f; });
    EXPECT_TRUE(Filters::autoAdjustmentFilters(clear).empty());
}

TEST(ToneCurve, PassesThroughItsPointsAndStaysMonotone) {
    // The last two points are both 1. A plain cubic curve could swing above 1 on that flat
    // stretch, which is why the loop checks the upper bound as well as the rise between samples.
    const Filters::CurvePoints points{{{0, 0}, {0.25, 0.45}, {0.5, 0.87}, {0.75, 1}, {1, 1}}};
    for (const auto& [x, y] : points) EXPECT_NEAR(Filters::evaluateCurve(points, x), y, 1e-12);
    double previous = -1;
    for (int i = 0; i <= 200; ++i) {
        const double v = Filters::evaluateCurve(points, i / 200.0);
        EXPECT_GE(v, previous - 1e-12);
        EXPECT_LE(v, 1.0 + 1e-12);
        previous = v;
    }
    const vips::VImage ramp = makeImage(101, 1, 4, [](int x, int, int c) { return c == 3 ? 0.5f : float(x) / 100; });
    const Pixels out = read(Filters::toneCurve(ramp, points));
    for (int x = 0; x <= 100; ++x) {
        EXPECT_NEAR(out.at(x, 0, 0), Filters::evaluateCurve(points, x / 100.0), 2e-4);
        // The curve must leave the alpha band alone; sent through these points, 0.5 would come out
        // as 0.87.
        EXPECT_FLOAT_EQ(out.at(x, 0, 3), 0.5f);
    }
}

TEST(Vibrance, SaturatesDullColoursMoreThanVividOnesAndKeepsGrey) {
    const vips::VImage image = makeImage(3, 1, 3, [](int x, int, int c) {
        static const float dull[3] = {0.5f, 0.45f, 0.4f}, vivid[3] = {0.9f, 0.1f, 0.1f}, grey[3] = {0.4f, 0.4f, 0.4f};
        return x == 0 ? dull[c] : x == 1 ? vivid[c] : grey[c];
    });
    const Pixels in = read(image);
    const Pixels out = read(Filters::vibrance(image, 0.5));
    // Red minus blue measures how colourful a pixel is: 0.1 for the dull one. The gain is this
    // difference after the filter divided by the one before, so a value above 1 means more
    // saturated.
    auto spread = [](const Pixels& p, int x) { return p.at(x, 0, 0) - p.at(x, 0, 2); };
    const double dullGain = spread(out, 0) / spread(in, 0);
    const double vividGain = (out.at(1, 0, 0) - out.at(1, 0, 1)) / (in.at(1, 0, 0) - in.at(1, 0, 1));
    EXPECT_GT(dullGain, vividGain);
    EXPECT_GT(vividGain, 1.0);
    EXPECT_NEAR(out.luma(0, 0), in.luma(0, 0), 1e-6);
    // Grey has no difference between its bands, so a gain would divide zero by zero; its values
    // are checked directly instead.
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(out.at(2, 0, c), 0.4f);
}

TEST(HighlightShadowAdjust, LiftsShadowsAndHoldsHighlightsKeepingHue) {
    // Left half dark, right half bright, each with texture; a large radius.
    const vips::VImage image = makeImage(240, 80, 3, [](int x, int y, int c) {
        const float base = x < 120 ? 0.1f : 0.85f;
        return base + 0.05f * texture(x, y) * float(c + 1) / 3;
    });
    const Pixels in = read(image);
    const Pixels out = read(Filters::highlightShadowAdjust(image, 20.0, 0.6, 0.6));
    // Both measured areas stay 20 pixels, one radius, away from the boundary at column 120, so the
    // blur across it hardly affects their means.
    EXPECT_GT(moments(out, 1, 10, 10, 100, 70).mean, moments(in, 1, 10, 10, 100, 70).mean * 1.3);
    EXPECT_LT(moments(out, 1, 140, 10, 230, 70).mean, moments(in, 1, 140, 10, 230, 70).mean * 0.97);
    // Every band of a pixel is scaled alike: ratios between bands stay.
    EXPECT_NEAR(out.at(50, 40, 2) / out.at(50, 40, 0), in.at(50, 40, 2) / in.at(50, 40, 0), 1e-4);
    // Neutral amounts change nothing.
    EXPECT_EQ(Filters::highlightShadowAdjust(image, 20.0, 0.0, 1.0).get_image(), image.get_image());
}

TEST(Dissolve, BlendsSourceTowardsTarget) {
    const vips::VImage a = makeImage(8, 6, 4, [](int, int, int c) { return 0.2f * float(c); });
    const vips::VImage b = makeImage(8, 6, 4, [](int x, int, int) { return float(x) / 8; });
    const Pixels pa = read(a), pb = read(b);
    const Pixels half = read(Filters::dissolve(a, b, 0.5));
    // All four bands are compared, so alpha is blended like the colours. At time 0 or 1 there is
    // nothing to mix, and the tests below expect one of the inputs itself.
    for (std::size_t i = 0; i < half.values.size(); ++i)
        EXPECT_NEAR(half.values[i], 0.5f * (pa.values[i] + pb.values[i]), 1e-6);
    EXPECT_EQ(Filters::dissolve(a, b, 0.0).get_image(), a.get_image());
    EXPECT_EQ(Filters::dissolve(a, b, 1.0).get_image(), b.get_image());
    EXPECT_EQ(Filters::dissolve(a, b, 7.0).get_image(), b.get_image());  // time clamped
}

TEST(Dissolve, RefusesPicturesThatDoNotMatch) {
    const vips::VImage a = makeImage(8, 6, 3, [](int, int, int) { return 0.2f; });
    // The second picture is one row taller here and has one band more in the next check; either
    // mismatch must raise an error rather than be cropped or filled up.
    EXPECT_THROW(Filters::dissolve(a, makeImage(8, 7, 3, [](int, int, int) { return 0.2f; }), 0.5), EnhanceError);
    EXPECT_THROW(Filters::dissolve(a, makeImage(8, 6, 4, [](int, int, int) { return 0.2f; }), 0.5), EnhanceError);
    // NaN cannot be brought into 0 to 1 by clamping, as 7.0 is above, so it has to be refused.
    EXPECT_THROW(Filters::dissolve(a, a, std::nan("")), EnhanceError);
}

}  // namespace
}  // namespace velmora
