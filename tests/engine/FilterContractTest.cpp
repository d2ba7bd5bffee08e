// What every filter promises: the working form or a clear error, laziness,
// edges that repeat the edge pixel, and results that do not depend on how
// many threads render them.
#include "engine/filters/Filters.h"

#include "FilterTestSupport.h"
#include "core/EnhanceError.h"
#include "core/SizeMath.h"
#include "engine/Enhancer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

namespace velmora {
namespace {

using filtertest::makeImage;
using filtertest::Pixels;
using filtertest::read;

using Filter = std::function<vips::VImage(const vips::VImage&)>;

// A filter with its settings already bound, so a test can loop over different filters through one
// call; the name appears in failure messages to tell which entry broke.
struct NamedFilter {
    const char* name;
    Filter apply;
};

// The tests that loop over this list cover a new filter as soon as it gets an entry here. An entry
// must cope with pictures down to 1×1 and with 3 or 4 bands, since the tests below pass both.
std::vector<NamedFilter> everyFilter() {
    return {
        {"noise reduction", [](const vips::VImage& i) { return Filters::noiseReduction(i, 0.05); }},
        {"Lanczos 2x",
         [](const vips::VImage& i) {
             return Filters::lanczosScale(i, 2.0, 1.0, {i.width() * 2, i.height() * 2});
         }},
        {"Lanczos 0.6x",
         [](const vips::VImage& i) {
             // Integer division rounds down, so 37×23 asks for 22×13, while a one-pixel side would
             // give 3 / 5 = 0. The max keeps that side at 1, because a target size of 0 is
             // refused.
             return Filters::lanczosScale(i, 0.6, 1.0, {std::max(1, i.width() * 3 / 5), std::max(1, i.height() * 3 / 5)});
         }},
        {"unsharp mask", [](const vips::VImage& i) { return Filters::unsharpMask(i, 1.4, 0.3); }},
        {"luminance sharpening", [](const vips::VImage& i) { return Filters::sharpenLuminance(i, 0.5, 2.0); }},
        {"dissolve",
         [](const vips::VImage& i) {
             // linear takes one factor per band here, and the single offset is spread over the
             // bands, so the vector must be as long as the band count.
             std::vector<double> half(std::size_t(i.bands()), 0.5);
             if (i.bands() == 4) half[3] = 1.0;  // colour halved, alpha kept
             return Filters::dissolve(i, i.linear(half, {0.0}), 0.5);
         }},
        {"tone curve",
         [](const vips::VImage& i) {
             return Filters::toneCurve(i, {{{0, 0}, {0.25, 0.3}, {0.5, 0.55}, {0.75, 0.8}, {1, 1}}});
         }},
        {"vibrance", [](const vips::VImage& i) { return Filters::vibrance(i, 0.3); }},
        {"highlight-shadow, small radius", [](const vips::VImage& i) { return Filters::highlightShadowAdjust(i, 3.0, 0.4, 0.8); }},
        {"highlight-shadow, large radius", [](const vips::VImage& i) { return Filters::highlightShadowAdjust(i, 40.0, 0.4, 0.8); }},
    };
}

TEST(FilterContract, RefusesPicturesNotInTheWorkingForm) {
    // Each picture breaks one condition alone: the first two are float with too few bands, the
    // third has three bands but holds bytes.
    const vips::VImage grey = makeImage(16, 16, 1, [](int, int, int) { return 0.5f; });
    const vips::VImage greyAlpha = makeImage(16, 16, 2, [](int, int, int) { return 0.5f; });
    const vips::VImage bytes = makeImage(16, 16, 3, [](int, int, int) { return 100.0f; }).cast(VIPS_FORMAT_UCHAR);
    for (const auto& filter : everyFilter())
        for (const vips::VImage& bad : {grey, greyAlpha, bytes}) {
            // ADD_FAILURE only records and does not throw, so it cannot land in the handler below.
            // An exception of another type leaves the test body and fails it too.
            try {
                filter.apply(bad);
                ADD_FAILURE() << filter.name << " took a picture it cannot work on";
            } catch (const EnhanceError& e) {
                EXPECT_EQ(e.kind(), EnhanceError::Kind::engine);
                EXPECT_NE(std::string(e.what()).find("failed"), std::string::npos) << e.what();
            }
        }
}

TEST(FilterContract, KeepsBandsAndFloatAndRepeatsEdgesWithoutDarkBorders) {
    // A bright constant picture (with and without alpha) stays that bright up
    // to and including its outermost pixels, whatever the filter.
    for (int bands : {3, 4}) {
        const vips::VImage flat = makeImage(37, 23, bands, [](int, int, int c) { return c == 3 ? 1.0f : 0.8f; });
        for (const auto& filter : everyFilter()) {
            const vips::VImage out = filter.apply(flat);
            ASSERT_EQ(out.bands(), bands) << filter.name;
            ASSERT_EQ(out.format(), VIPS_FORMAT_FLOAT) << filter.name;
            const Pixels p = read(out);
            // Filters such as the tone curve may rightly move 0.8 to another level, so pixels are
            // compared with the output's own corner and not with the input. A darkened border
            // would make the corner differ from the middle.
            const float corner = p.at(0, 0, 1);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x)
                    ASSERT_NEAR(p.at(x, y, 1), corner, 1e-4) << filter.name << " at " << x << "," << y;
            if (bands == 4) {
                EXPECT_NEAR(p.at(0, 0, 3), 1.0f, 1e-6) << filter.name;
            }
        }
    }
}

TEST(FilterContract, TakesPicturesSmallerThanItsKernels) {
    // The 9×1 picture has room for a kernel along one axis only, and 1×1 along neither.
    for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{9, 1}}) {
        // The brightest value is 0.1 × (8 + 0 + 2) = 1.0, in the 9×1 picture, so the input stays
        // within 0–1.
        const vips::VImage tiny = makeImage(w, h, 4, [](int x, int y, int c) { return c == 3 ? 1.0f : 0.1f * float(x + y + c); });
        for (const auto& filter : everyFilter()) {
            const Pixels p = read(filter.apply(tiny));
            EXPECT_EQ(p.bands, 4) << filter.name;
            for (float v : p.values) ASSERT_TRUE(std::isfinite(v)) << filter.name << " on " << w << "x" << h;
        }
    }
}

TEST(FilterContract, BuildsWithoutComputingPixels) {
    // Needed here because this test calls libvips directly, without makeImage, which would
    // otherwise start it.
    filtertest::startVips();
    // 16,000 × 12,000 pixels of float RGB would take 2.3 GB and seconds;
    // each filter only builds a recipe.
    const vips::VImage huge = vips::VImage::black(16000, 12000, vips::VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_FLOAT);
    for (const auto& filter : everyFilter()) {
        const vips::VImage out = filter.apply(huge);
        EXPECT_GT(out.width(), 0) << filter.name;
    }
}

TEST(FilterContract, ResultsDoNotDependOnThreads) {
    // The render's whole chain, rendered by four threads at once, each render
    // itself split over libvips' workers, gives the same pixels every time.
    const vips::VImage source = makeImage(160, 120, 4, [](int x, int y, int c) {
        // Seven of each 37 diagonals are partly transparent, so the steps that handle alpha have
        // real work to do.
        if (c == 3) return (x + y) % 37 < 30 ? 1.0f : 0.3f;
        const unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(c) * 83492791u;
        // The shift leaves 24 bits, which a float holds exactly, so the noise term is below 0.3.
        // With the ramp's 0.002 × 159 the colour stays between 0.1 and about 0.72.
        return 0.1f + 0.3f * float((h * 2654435761u) >> 8) / float(1u << 24) + 0.002f * float(x);
    });
    // The render's own steps with the default settings.
    const EnhanceSettings settings;
    const OutputPlan plan = SizeMath::plan({160, 120}, UpscaleFactor::x2);
    // Each call builds a new pipeline over the same source; settings and plan are only read, so
    // threads can share them by reference.
    auto chain = [&] {
        const Image prepared = Enhancer::prepare(Image(source), settings);
        return Enhancer::sharpen(Enhancer::lanczos(prepared, plan), settings.sharpen, plan.effectiveScale).vips();
    };
    const vips::VImage pipeline = chain();
    const Pixels reference = read(pipeline);
    std::vector<Pixels> results(4);
    std::vector<std::thread> threads;
    // Odd threads read the one shared pipeline and even threads build their own, which covers both
    // concurrent reading and concurrent building. The index is captured by value because the loop
    // changes it, and each thread writes only its own element of results.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = read(i % 2 ? pipeline : chain()); });
    for (auto& t : threads) t.join();
    // Exact equality on purpose: a tolerance would hide sums that depend on how the work was
    // split.
    for (const auto& r : results) EXPECT_EQ(r.values, reference.values);
}

}  // namespace
}  // namespace velmora
