/*
 * Compares Lanczos scaling with a slow reference worked out in double precision, then checks
 * properties that need no reference. The reference runs from the kernel formula through weights
 * for each column and row to a whole expected picture, for three colour bands without alpha. The
 * parameterised cases feed the same noise picture to the filter and to that reference and look at
 * the worst difference. The remaining tests cover constant and ramp pictures, exact output size,
 * alpha, lazy building and refused arguments.
 */
#include "engine/filters/LanczosScale.h"

#include "FilterTestSupport.h"
#include "core/EnhanceError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora {
namespace {

using filtertest::makeImage;
using filtertest::Pixels;
using filtertest::read;

// The product sinc(t) · sinc(t / 3), written as one fraction. At t = 1.5 it gives 3 × (−1) × 1 /
// 22.2, about −0.135: the negative lobe that makes edges overshoot.
double lanczos3(double t) {
    t = std::fabs(t);
    // At zero the formula is 0 / 0, and its limit is 1.
    if (t < 1e-12) return 1;
    if (t >= 3) return 0;
    const double pt = std::numbers::pi * t;
    return 3 * std::sin(pt) * std::sin(pt / 3) / (pt * pt);
}

// Straight from the definition: output pixel centre → source position,
// normalised Lanczos-3 weights (widened when shrinking), edge pixels repeated.
struct Weights {
    // The same index may appear several times near an edge, where clamped taps fall on one pixel;
    // their weights then simply add up.
    std::vector<int> index;
    std::vector<double> weight;
};
Weights axisWeights(int x, double scale, int length) {
    // Pixel centres lie at half positions, so at scale 2 output pixels 0 and 1 sample the source
    // at −0.25 and 0.25, evenly around the centre of source pixel 0.
    const double u = (x + 0.5) / scale - 0.5;
    // Enlarging keeps the kernel at 3 source pixels each way. Shrinking by 0.37 stretches it to 3
    // / 0.37, about 8.1 pixels, so that source pixels between the samples still count.
    const double widen = std::min(scale, 1.0);
    const double support = 3 / widen;
    Weights w;
    double sum = 0;
    // The range is one wider than needed on both sides, and zero weights are dropped inside. For u
    // = −0.25 at scale 2 the taps −3 to 2 remain, and clamping sends −3, −2, −1 and 0 all to pixel
    // 0.
    for (int i = int(std::floor(u - support)) - 1; i <= int(std::ceil(u + support)) + 1; ++i) {
        const double v = lanczos3((u - i) * widen);
        if (v == 0) continue;
        w.index.push_back(std::clamp(i, 0, length - 1));
        w.weight.push_back(v);
        sum += v;
    }
    // Sampled kernel values do not add up to exactly 1, so without this division a flat picture
    // would change brightness slightly from pixel to pixel.
    for (double& v : w.weight) v /= sum;
    return w;
}

// The whole expected picture, weights computed once per column and row.
std::vector<double> expectedPicture(const Pixels& in, int width, int height, double sx, double sy) {
    std::vector<Weights> wx, wy;
    for (int x = 0; x < width; ++x) wx.push_back(axisWeights(x, sx, in.width));
    for (int y = 0; y < height; ++y) wy.push_back(axisWeights(y, sy, in.height));
    std::vector<double> out(std::size_t(width) * std::size_t(height) * 3, 0.0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                double value = 0;
                // The kernel is separable: a source pixel's weight is its row weight times its
                // column weight.
                for (std::size_t j = 0; j < wy[y].index.size(); ++j)
                    for (std::size_t i = 0; i < wx[x].index.size(); ++i)
                        value += wy[y].weight[j] * wx[x].weight[i] * in.at(wx[x].index[i], wy[y].index[j], c);
                out[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3 + std::size_t(c)] = value;
            }
    return out;
}

float noise(int x, int y, int c) {
    // A fixed, irregular pattern in 0–1.
    const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u;
    return float((h * 2654435761u) >> 8) / float(1u << 24);
}

struct ScaleCase {
    int width, height;
    double scale, aspect;
    int outWidth, outHeight;
};

class LanczosAgainstDefinition : public ::testing::TestWithParam<ScaleCase> {};

// Every output pixel, edges included, against the definition: the 2× and 4×
// cases take the vectorised per-phase path (wide enough for several
// libvips tiles), the others the per-column path, shrinking a widened kernel.
TEST_P(LanczosAgainstDefinition, MatchesTheKernelEverywhere) {
    const ScaleCase k = GetParam();
    const vips::VImage source = makeImage(k.width, k.height, 3, noise);
    const Pixels in = read(source);
    const Pixels out = read(Filters::lanczosScale(source, k.scale, k.aspect, {k.outWidth, k.outHeight}));
    ASSERT_EQ(out.width, k.outWidth);
    ASSERT_EQ(out.height, k.outHeight);
    ASSERT_EQ(out.bands, 3);
    // The reference samples by the given factors, not by the ratio of the rounded sizes. In the
    // 41-pixel case, column 55 lies at 40.31 with the factor 1.36 but at 40.13 with 56 / 41, a
    // shift the comparison would show.
    const std::vector<double> want = expectedPicture(in, out.width, out.height, k.scale * k.aspect, k.scale);
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i) worst = std::max(worst, std::fabs(out.values[i] - want[i]));
    // One worst value keeps a failure to a single message; the margin allows for the filter's
    // float output against double sums.
    EXPECT_LT(worst, 2e-5);
}

INSTANTIATE_TEST_SUITE_P(Scales, LanczosAgainstDefinition,
                         ::testing::Values(ScaleCase{150, 40, 2.0, 1.0, 300, 80},     // integer, several tiles wide
                                           ScaleCase{37, 29, 4.0, 1.0, 148, 116},     // integer 4×
                                           ScaleCase{41, 23, 1.7, 0.8, 56, 39},       // non-integer, aspect ≠ 1
                                           ScaleCase{64, 48, 0.37, 1.3, 31, 18},      // shrinking
                                           ScaleCase{5, 4, 2.5, 1.0, 13, 10},         // fewer pixels than taps
                                           ScaleCase{1, 1, 3.0, 1.0, 3, 3}));         // a single pixel

TEST(LanczosScale, KeepsAConstantPictureConstant) {
    const vips::VImage flat = makeImage(33, 21, 3, [](int, int, int c) { return 0.2f + 0.3f * float(c); });
    const Pixels out = read(Filters::lanczosScale(flat, 2.0, 1.0, {66, 42}));
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) ASSERT_NEAR(out.at(x, y, c), 0.2f + 0.3f * float(c), 1e-5);
}

TEST(LanczosScale, KeepsALinearRampLinearInTheInterior) {
    const vips::VImage ramp = makeImage(60, 40, 3, [](int x, int y, int) { return 0.01f * float(x) + 0.005f * float(y); });
    for (double scale : {2.0, 1.5}) {
        const int w = int(std::lround(60 * scale)), h = int(std::lround(40 * scale));
        const Pixels out = read(Filters::lanczosScale(ramp, scale, 1.0, {w, h}));
        // Away from the repeated edges the value is the ramp at the sampled
        // position, up to Lanczos-3's own small phase error (a few hundredths
        // of a pixel), and rises steadily.
        const double tolerance = 0.05 * (0.01 + 0.005);
        // Eight output pixels keep the kernel off the repeated edges. At scale 2, column 8 samples
        // at 3.75, so its leftmost tap is pixel 1. The margin also keeps the x + 1 and y + 1 reads
        // inside the picture.
        for (int y = 8; y < h - 8; ++y)
            for (int x = 8; x < w - 8; ++x) {
                const double u = (x + 0.5) / scale - 0.5, v = (y + 0.5) / scale - 0.5;
                ASSERT_NEAR(out.at(x, y, 1), 0.01 * u + 0.005 * v, tolerance) << scale << " at " << x << "," << y;
                ASSERT_GT(out.at(x + 1, y, 1), out.at(x, y, 1));
                ASSERT_GT(out.at(x, y + 1, 1), out.at(x, y, 1));
            }
    }
}

TEST(LanczosScale, GivesExactlyTheRequestedSize) {
    const vips::VImage source = makeImage(101, 77, 3, noise);
    // The last size squeezes 77 rows into one while widening the picture, so the two axes go in
    // opposite directions.
    for (PixelSize size : {PixelSize{139, 107}, PixelSize{202, 154}, PixelSize{51, 39}, PixelSize{317, 1}}) {
        // Scale comes from the height, and aspect carries what the width needs beyond it: for
        // 139×107 that is about 1.390 and 0.990, whose product is 139 / 101.
        const double scale = double(size.height) / 77;
        const double aspect = (double(size.width) / 101) / scale;
        const vips::VImage out = Filters::lanczosScale(source, scale, aspect, size);
        EXPECT_EQ(out.width(), size.width);
        EXPECT_EQ(out.height(), size.height);
        EXPECT_EQ(out.bands(), 3);
        EXPECT_EQ(out.format(), VIPS_FORMAT_FLOAT);
    }
}

TEST(LanczosScale, ResamplesAlphaWithoutDarkFringes) {
    // An opaque orange square on fully transparent black: wherever any alpha
    // remains, the colour is still orange (colour is resampled premultiplied).
    const vips::VImage source = makeImage(24, 24, 4, [](int x, int y, int c) {
        const bool inside = x >= 8 && x < 16 && y >= 8 && y < 16;
        if (c == 3) return inside ? 1.0f : 0.0f;
        if (!inside) return 0.0f;
        return c == 0 ? 1.0f : c == 1 ? 0.5f : 0.0f;
    });
    const Pixels out = read(Filters::lanczosScale(source, 2.5, 1.0, {60, 60}));
    ASSERT_EQ(out.bands, 4);
    int partial = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const float a = out.at(x, y, 3);
            // The kernel's negative lobes push values past both ends next to a hard edge, so these
            // bounds hold only if alpha is limited to 0–1.
            ASSERT_GE(a, 0.0f);
            ASSERT_LE(a, 1.0f);
            // Getting colour back from premultiplied values means dividing by alpha, which
            // magnifies rounding when alpha is tiny, so nearly transparent pixels are left out.
            if (a < 0.05f) continue;
            partial += a < 0.95f;
            ASSERT_NEAR(out.at(x, y, 0), 1.0f, 1e-4);
            ASSERT_NEAR(out.at(x, y, 1), 0.5f, 1e-4);
            ASSERT_NEAR(out.at(x, y, 2), 0.0f, 1e-4);
        }
    EXPECT_GT(partial, 0);  // the edge really was resampled
}

TEST(LanczosScale, BuildsLazily) {
    filtertest::startVips();
    // Rendering this would take minutes and gigabytes; building must not.
    const vips::VImage huge = vips::VImage::black(20000, 15000, vips::VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_FLOAT);
    const vips::VImage out = Filters::lanczosScale(huge, 2.0, 1.0, {40000, 30000});
    EXPECT_EQ(out.width(), 40000);
    // A small part renders on its own.
    const Pixels corner = read(out.crop(100, 100, 16, 16));
    EXPECT_FLOAT_EQ(corner.at(3, 3, 0), 0.0f);
}

TEST(LanczosScale, RejectsUnusableArguments) {
    const vips::VImage source = makeImage(8, 8, 3, noise);
    const vips::VImage grey = makeImage(8, 8, 1, noise);
    // True only for an EnhanceError of the engine kind. A call that succeeds, or fails with
    // another kind, gives false, and a foreign exception passes through and fails the test.
    auto fails = [](auto&& call) {
        try {
            call();
        } catch (const EnhanceError& e) {
            return e.kind() == EnhanceError::Kind::engine;
        }
        return false;
    };
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(source, 0.0, 1.0, {8, 8}); }));
    // NaN compares false with everything, so a plain test for scale <= 0 would let it pass.
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(source, std::nan(""), 1.0, {8, 8}); }));
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(source, 2.0, -1.0, {16, 16}); }));
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(source, 2.0, 1.0, {0, 16}); }));
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(source, 2.0, 1.0, {16, 200000}); }));
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(grey, 2.0, 1.0, {16, 16}); }));
    // By the widening rule the kernel would reach 3 / 0.0002 = 15,000 pixels each way, for 90,000
    // columns and rows, although the source has only 8×8 pixels.
    EXPECT_TRUE(fails([&] { Filters::lanczosScale(source, 0.0002, 1.0, {90000, 90000}); }));  // absurd work
}

}  // namespace
}  // namespace velmora
