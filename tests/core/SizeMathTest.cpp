/*
 * Checks the planning of output sizes under a pixel budget and a longest-side limit, and the
 * splitting of an output into tiles. Worked examples fix the exact sizes, scales and limited
 * flags; a sweep over many sizes then guards the rule that a plan counted as same size keeps the
 * input size. The tiling checks cover tile order, cut-off edge tiles and empty input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/SizeMath.h"

using namespace velmora;

struct PlanCase {
    PixelSize input;
    UpscaleFactor factor;
    PixelSize output;
    double scale;
    bool limited;
};

class PlanExamples : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanExamples, MatchesTheWorkedExample) {
    const auto& c = GetParam();
    const auto plan = SizeMath::plan(c.input, c.factor, SizeLimits::standard());
    EXPECT_EQ(plan.output, c.output) << plan.output.text();
    // The expected scales are rounded to a few decimals, hence the tolerance; the output sizes
    // must match exactly.
    EXPECT_NEAR(plan.effectiveScale, c.scale, 1e-5);
    EXPECT_EQ(plan.limited, c.limited);
    EXPECT_EQ(plan.requested, intValue(c.factor));
    // A picture already beyond the limits is kept at its size, never shrunk to meet them.
    EXPECT_GE(plan.output.width, plan.input.width);
    EXPECT_GE(plan.output.height, plan.input.height);
    // Within the limits unless the picture already exceeded them.
    EXPECT_LE(plan.output.width, std::max<std::int64_t>(16384, plan.input.width));
    EXPECT_LE(plan.output.height, std::max<std::int64_t>(16384, plan.input.height));
}

// The tighter limit sets the scale. For 4000 × 3000 at 4× it is the budget: the root of 120 over
// 12 million is 3.16228, and 3000 times that is 9486.8, cut to 9486. For 8000 × 2000 it is the
// side: 16384 / 8000 = 2.048. A 16383 wide picture could reach 16384, but a scale that close to 1
// keeps the input size.
INSTANTIATE_TEST_SUITE_P(
    Standard, PlanExamples,
    ::testing::Values(PlanCase{{4000, 3000}, UpscaleFactor::x2, {8000, 6000}, 2, false},
                      PlanCase{{1200, 800}, UpscaleFactor::x4, {4800, 3200}, 4, false},
                      PlanCase{{4000, 3000}, UpscaleFactor::x4, {12649, 9486}, 3.16228, true},
                      PlanCase{{8000, 2000}, UpscaleFactor::x4, {16384, 4096}, 2.048, true},
                      PlanCase{{12000, 9000}, UpscaleFactor::x2, {12649, 9486}, 1.05409, true},
                      PlanCase{{16000, 12000}, UpscaleFactor::x2, {16000, 12000}, 1, true},
                      PlanCase{{3000, 2000}, UpscaleFactor::x1, {3000, 2000}, 1, false},
                      // edge cases
                      PlanCase{{16384, 100}, UpscaleFactor::x2, {16384, 100}, 1, true},
                      // scales just above 1 that would round up to one more pixel
                      PlanCase{{16383, 100}, UpscaleFactor::x2, {16383, 100}, 1.000061, true},
                      PlanCase{{16000, 7499}, UpscaleFactor::x2, {16000, 7499}, 1.0000667, true},
                      PlanCase{{0, 0}, UpscaleFactor::x2, {2, 2}, 2, false},
                      PlanCase{{-5, 10}, UpscaleFactor::x1, {1, 10}, 1, false},
                      PlanCase{{30000, 10000}, UpscaleFactor::x4, {30000, 10000}, 1, true}));

TEST(SizeMath, NonPositiveInputIsPlannedAsAtLeastOnePixel) {
    auto plan = SizeMath::plan({0, 0}, UpscaleFactor::x1);
    EXPECT_EQ(plan.input, (PixelSize{1, 1}));
    EXPECT_EQ(plan.output, (PixelSize{1, 1}));
    // Each side is raised to 1 on its own, so the valid height of 10 stays.
    plan = SizeMath::plan({-5, 10}, UpscaleFactor::x1);
    EXPECT_EQ(plan.input, (PixelSize{1, 10}));
    EXPECT_FALSE(plan.limited);
}

TEST(SizeMath, LimitedOnlyWhenScaleFallsShortBeyondTolerance) {
    // Budget of exactly 4× for 100 × 100: not limited.
    EXPECT_FALSE(SizeMath::plan({100, 100}, UpscaleFactor::x4, {160000, 16384}).limited);
    // One pixel short of the budget: scale just below 4, limited.
    const auto plan = SizeMath::plan({100, 100}, UpscaleFactor::x4, {159999, 16384});
    EXPECT_LT(plan.effectiveScale, 4.0);
    EXPECT_TRUE(plan.limited);
    // The scale is the root of 15.9999, about 3.9999875, which makes each side 399.99875; rounding
    // down loses the whole pixel.
    EXPECT_EQ(plan.output, (PixelSize{399, 399}));
}

TEST(SizeMath, ASameSizePlanNeverAddsAPixel) {
    // Every size whose scale lands within the same-size tolerance because of
    // the pixel budget (about 250,000 sizes near 120 megapixels), and the
    // widths next to the longest-side limit.
    const SizeLimits limits = SizeLimits::standard();
    // The budget scale is the root of maxPixels over the pixel count, so it falls to sameSizeScale
    // once the count reaches maxPixels over that value squared.
    const double lowest = double(limits.maxPixels) / (SizeMath::sameSizeScale * SizeMath::sameSizeScale);
    int sameSize = 0;
    std::vector<std::string> grown;
    auto check = [&](std::int64_t w, std::int64_t h) {
        const auto plan = SizeMath::plan({w, h}, UpscaleFactor::x2, limits);
        // The sweep starts at a height rounded down, so it can touch sizes just outside the
        // tolerance; those are not counted.
        if (plan.effectiveScale > SizeMath::sameSizeScale) return;
        ++sameSize;
        if (plan.output != plan.input) grown.push_back(plan.input.text() + " → " + plan.output.text());
    };
    for (std::int64_t w = 1; w <= limits.maxSide; ++w) {
        const std::int64_t last = limits.maxPixels / w;
        for (std::int64_t h = std::max<std::int64_t>(1, std::int64_t(lowest / double(w))); h <= last; ++h) check(w, h);
    }
    for (std::int64_t w = limits.maxSide - 2; w <= limits.maxSide + 1; ++w)
        for (std::int64_t h : {1, 100, 4000, 7323}) check(w, h);
    // Without a minimum count the test would also pass if the loops met no same-size plan at all.
    EXPECT_GT(sameSize, 100000);
    // GoogleTest evaluates the streamed message only on failure, so front() is not called on an
    // empty list.
    EXPECT_TRUE(grown.empty()) << grown.size() << " sizes grow, the first: " << grown.front();
}

TEST(Tiling, OutputRects) {
    const auto rects = Tiling::outputRects({2048, 2049}, 2048);
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (Rect{0, 0, 2048, 2048}));
    EXPECT_EQ(rects[1], (Rect{0, 2048, 2048, 1}));

    // Tiles run row by row. 5000 is 2 × 2048 + 904 and 3000 is 2048 + 952, giving three columns
    // and two rows; index 2 ends the first row and index 5 is the corner with both remainders.
    const auto many = Tiling::outputRects({5000, 3000}, 2048);
    ASSERT_EQ(many.size(), 6u);
    EXPECT_EQ(many[2], (Rect{4096, 0, 904, 2048}));
    EXPECT_EQ(many[5], (Rect{4096, 2048, 904, 952}));
    // A tile side of 0 or an empty picture gives no tiles instead of failing.
    EXPECT_TRUE(Tiling::outputRects({10, 10}, 0).empty());
    EXPECT_TRUE(Tiling::outputRects({0, 10}, 2048).empty());
}
