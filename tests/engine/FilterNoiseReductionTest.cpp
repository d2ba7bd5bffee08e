/*
 * Checks noise reduction from both sides: grain below the noise level must go, while steps,
 * stripes and transparency must survive. Test pictures are flat or simple patterns, some with
 * repeatable grain added, and results are judged by mean and standard deviation over a rectangle
 * or pixel by pixel. Most thresholds are tied to the level that a denoise strength of 0.35 gives.
 * Further tests fix the zero level, the optional sharpness and the refusal of values that are not
 * finite.
 */
#include "engine/filters/NoiseReduction.h"

#include "FilterTestSupport.h"
#include "core/EnhanceError.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

using filtertest::makeImage;
using filtertest::moments;
using filtertest::Pixels;
using filtertest::read;
using filtertest::withGrain;

// Computed before main, and so before libvips is started; noiseLevelFor has to remain plain
// arithmetic for this to work.
const double kDefaultLevel = Filters::noiseLevelFor(0.35);

// The three values lie on one line, 0.012 + 0.1 × strength: a strength of 0.35 gives 0.047.
// Strength 0 still leaves a small level and does not switch the filter off.
TEST(NoiseReduction, LevelFollowsTheDenoiseStrength) {
    EXPECT_DOUBLE_EQ(Filters::noiseLevelFor(0.0), 0.012);
    EXPECT_DOUBLE_EQ(Filters::noiseLevelFor(1.0), 0.112);
    EXPECT_NEAR(kDefaultLevel, 0.047, 1e-12);
}

TEST(NoiseReduction, RemovesGrainBelowTheNoiseLevel) {
    const vips::VImage noisy = makeImage(96, 96, 3, withGrain([](int, int, int) { return 0.5f; }, 0.03f));
    const Pixels before = read(noisy);
    const Pixels after = read(Filters::noiseReduction(noisy, kDefaultLevel));
    for (int c = 0; c < 3; ++c) {
        // The outer four pixels are left out, so repeated edges do not affect the figures; 88×88
        // samples remain, enough to measure the grain well within 0.003.
        const auto in = moments(before, c, 4, 4, 92, 92);
        const auto out = moments(after, c, 4, 4, 92, 92);
        EXPECT_NEAR(in.stddev, 0.03, 0.003);
        EXPECT_LT(out.stddev, in.stddev / 2) << "band " << c;
        EXPECT_NEAR(out.mean, in.mean, 0.002);
    }
}

TEST(NoiseReduction, StrongerSettingsRemoveMore) {
    const vips::VImage noisy = makeImage(64, 64, 3, withGrain([](int, int, int) { return 0.4f; }, 0.03f));
    // Starts far above the grain of 0.03, so the first strength passes easily and the real
    // comparisons are between successive strengths.
    double previous = 1;
    for (double denoise : {0.0, 0.35, 1.0}) {
        const double sd = moments(read(Filters::noiseReduction(noisy, Filters::noiseLevelFor(denoise))), 1, 4, 4, 60, 60).stddev;
        EXPECT_LT(sd, previous) << denoise;
        previous = sd;
    }
}

TEST(NoiseReduction, KeepsAStepEdgeSharp) {
    // A vertical step of height 0.5 with grain of 0.01: the grain goes, the
    // step stays one pixel wide at full height.
    const vips::VImage edge = makeImage(64, 32, 3, withGrain([](int x, int, int) { return x < 32 ? 0.25f : 0.75f; }, 0.01f));
    const Pixels out = read(Filters::noiseReduction(edge, kDefaultLevel));
    for (int y = 2; y < 30; ++y) {
        EXPECT_NEAR(out.at(31, y, 1), 0.25f, 0.02) << y;
        EXPECT_NEAR(out.at(32, y, 1), 0.75f, 0.02) << y;
    }
    // Compares the plateaus on either side, without the two columns nearest the step on the left:
    // the height must survive as well as the sharpness.
    EXPECT_NEAR(moments(out, 1, 32, 2, 62, 30).mean - moments(out, 1, 2, 2, 31, 30).mean, 0.5, 0.005);
}

TEST(NoiseReduction, BarelyChangesACleanPicture) {
    // Smooth shading with fine stripes well above the noise level (a plain
    // blur would wash them out), bright up to the borders.
    const vips::VImage clean = makeImage(80, 60, 3, [](int x, int y, int c) {
        // Stripes three pixels wide differ by 0.3, more than six times the level of 0.047. With
        // the shading the values run from about 0.18 to 0.80, so nothing touches the ends of the
        // range.
        const float stripe = (x / 3) % 2 ? 0.15f : -0.15f;
        return 0.45f + 0.002f * float(x) - 0.002f * float(y) + stripe + 0.02f * float(c);
    });
    const Pixels before = read(clean);
    const Pixels after = read(Filters::noiseReduction(clean, kDefaultLevel));
    double worst = 0;
    for (std::size_t i = 0; i < before.values.size(); ++i)
        worst = std::max(worst, double(std::fabs(after.values[i] - before.values[i])));
    EXPECT_LT(worst, 0.004);
}

TEST(NoiseReduction, TransparentNeighboursGiveNoColour) {
    // Left half opaque red, right half fully transparent green: the red side
    // stays red right up to the boundary, and alpha is kept as it was.
    const vips::VImage image = makeImage(32, 16, 4, [](int x, int, int c) {
        // The hidden colour is green because the red side has none, so any leak across the
        // boundary shows up in band 1.
        const bool left = x < 16;
        if (c == 3) return left ? 1.0f : 0.0f;
        return left ? (c == 0 ? 1.0f : 0.0f) : (c == 1 ? 1.0f : 0.0f);
    });
    const Pixels out = read(Filters::noiseReduction(image, Filters::noiseLevelFor(1.0)));
    ASSERT_EQ(out.bands, 4);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x) {
            EXPECT_FLOAT_EQ(out.at(x, y, 3), x < 16 ? 1.0f : 0.0f);
            if (x < 16) {
                EXPECT_NEAR(out.at(x, y, 0), 1.0f, 1e-6);
                EXPECT_NEAR(out.at(x, y, 1), 0.0f, 1e-6);
            }
        }
}

TEST(NoiseReduction, ZeroLevelGivesThePictureItself) {
    const vips::VImage image = makeImage(8, 8, 3, [](int x, int, int) { return float(x) / 8; });
    // Compares the underlying image pointers: the same picture must come back, not an equal copy
    // or an extra pipeline step.
    EXPECT_EQ(Filters::noiseReduction(image, 0.0).get_image(), image.get_image());
}

TEST(NoiseReduction, SharpnessAddsContrastAtEdges) {
    const vips::VImage edge = makeImage(32, 8, 3, [](int x, int, int) { return x < 16 ? 0.3f : 0.7f; });
    const Pixels plain = read(Filters::noiseReduction(edge, kDefaultLevel, 0.0));
    const Pixels sharp = read(Filters::noiseReduction(edge, kDefaultLevel, 0.8));
    EXPECT_NEAR(plain.at(16, 4, 0), 0.7f, 1e-5);
    // Sharpening must overshoot the plateaus of 0.7 and 0.3 by more than 0.02 on both sides of the
    // step.
    EXPECT_GT(sharp.at(16, 4, 0), 0.72f);
    EXPECT_LT(sharp.at(15, 4, 0), 0.28f);
}

TEST(NoiseReduction, RejectsNonNumbers) {
    const vips::VImage image = makeImage(8, 8, 3, [](int, int, int) { return 0.5f; });
    EXPECT_THROW(Filters::noiseReduction(image, std::nan("")), EnhanceError);
    EXPECT_THROW(Filters::noiseReduction(image, 0.05, INFINITY), EnhanceError);
}

}  // namespace
}  // namespace velmora
