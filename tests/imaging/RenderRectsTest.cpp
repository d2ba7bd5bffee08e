// Rendering a set of rectangles into a context in one pass: the pixels of
// one render per rectangle, each rectangle reported once, stopping between
// tiles, and sets of rectangles that do not tile their bounds.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/PictureFixtures.h"
#include "core/SizeMath.h"
#include "imaging/BitmapContext.h"
#include "imaging/Image.h"
#include "imaging/Imaging.h"

namespace velmora {
namespace {

using vips::VImage;
using Outcome = Imaging::RenderOutcome;

// Noise blurred by a neighbourhood operation, so that every rectangle's
// pixels depend on pixels beyond its borders.
Image blurredNoise(int width, int height, bool alpha, std::int64_t x = 0, std::int64_t y = 0) {
    Imaging::initialize();
    // Bytes become floats from 0 to 1, the range that rendering maps back to 0 to 255.
    VImage pixels = picturefixtures::noisy(width, height).cast(VIPS_FORMAT_FLOAT).linear(1.0 / 255, 0.0);
    pixels = pixels.gaussblur(1.5, VImage::option()->set("precision", VIPS_PRECISION_FLOAT));
    // Alpha is the x coordinate divided by the width, so it rises from 0 at the left edge: column
    // 150 of 300 has 0.5. It is joined after the blur and so stays an exact ramp.
    if (alpha) pixels = pixels.bandjoin(VImage::xyz(width, height).extract_band(0).linear(1.0 / width, 0.0));
    return Image(pixels, x, y);
}

std::vector<Rect> shifted(std::vector<Rect> rects, double dx, double dy) {
    for (auto& r : rects) {
        r.x += dx;
        r.y += dy;
    }
    return rects;
}

TEST(RenderRectsTest, OnePassGivesThePixelsOfOneRenderPerRectangle) {
    struct Case {
        const char* what;
        Image image;
        std::vector<Rect> rects;
        AlphaKind kind;
    };
    // At 64, a width of 300 leaves a last column of 44 and a height of 200 a last row of 8. The
    // picture in the third case covers x 40 to 240 and y 30 to 180, so some rectangles lie partly
    // or wholly outside it. The shifted ones start at (50, 20) rather than at the context's
    // corner.
    const Case cases[] = {
        {"opaque, rectangles with short ones at the edges", blurredNoise(300, 200, false),
         Tiling::outputRects({300, 200}, 64), AlphaKind::noneSkipLast},
        {"alpha, premultiplied", blurredNoise(300, 200, true), Tiling::outputRects({300, 200}, 128),
         AlphaKind::premultipliedLast},
        {"picture inside a larger set of rectangles", blurredNoise(200, 150, false, 40, 30),
         Tiling::outputRects({320, 240}, 100), AlphaKind::last},
        {"rectangles away from the target's origin", blurredNoise(300, 200, false),
         shifted(Tiling::outputRects({200, 150}, 64), 50, 20), AlphaKind::noneSkipLast},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto perRect = BitmapContext::create(320, 240, ColorSpace::sRGB(), c.kind);
        auto onePass = BitmapContext::create(320, 240, ColorSpace::sRGB(), c.kind);
        ASSERT_TRUE(perRect && onePass);
        for (const Rect& r : c.rects)
            ASSERT_TRUE(perRect->drawRendered(c.image, r, std::int64_t(r.x), std::int64_t(r.y)));
        std::vector<std::size_t> reported;
        bool otherThread = false;
        const auto caller = std::this_thread::get_id();
        // The first callback receives the number of rectangles finished, the second answers
        // whether to stop. Both write plain locals without a lock, which holds only while they run
        // on the calling thread; otherThread records a call from another one.
        const Outcome outcome = onePass->drawRendered(c.image, c.rects,
                                                      {[&](std::size_t done) {
                                                           reported.push_back(done);
                                                           otherThread |= std::this_thread::get_id() != caller;
                                                       },
                                                       [&] {
                                                           otherThread |= std::this_thread::get_id() != caller;
                                                           return false;
                                                       }});
        EXPECT_FALSE(otherThread) << "callbacks must come on the calling thread";
        EXPECT_EQ(outcome, Outcome::done);
        // The counts must run 1, 2 and so on up to the number of rectangles, with no repeat or
        // gap, whichever rectangle finishes first.
        std::vector<std::size_t> expected;
        for (std::size_t i = 1; i <= c.rects.size(); ++i) expected.push_back(i);
        EXPECT_EQ(reported, expected);
        // Taking a snapshot hands the pixels over, so it comes after all drawing.
        EXPECT_TRUE(perRect->snapshot()->pixels == onePass->snapshot()->pixels);
    }
}

TEST(RenderRectsTest, StopsBetweenTilesWhenAsked) {
    const Image image = blurredNoise(1024, 1024, false);
    const auto rects = Tiling::outputRects({1024, 1024}, 128);  // 64 rectangles

    // Asked after the first rectangle is in: the workers stop within tiles.
    auto context = BitmapContext::create(1024, 1024, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    // The first report sets stop, which the second callback returns at its next question, so the
    // render ends partway.
    std::size_t reported = 0;
    bool stop = false;
    EXPECT_EQ(context->drawRendered(image, rects,
                                    {[&](std::size_t done) {
                                         reported = done;
                                         stop = true;
                                     },
                                     [&] { return stop; }}),
              Outcome::stopped);
    // A range and not exactly 1, because more rectangles may be finished before the stop takes
    // effect.
    EXPECT_GE(reported, 1u);
    EXPECT_LT(reported, rects.size());

    // Asked from the start: stopped after the first tile.
    auto second = BitmapContext::create(1024, 1024, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    // Reset, or the count of the first render would still stand if nothing is reported here.
    reported = 0;
    EXPECT_EQ(second->drawRendered(image, rects, {[&](std::size_t done) { reported = done; }, [] { return true; }}),
              Outcome::stopped);
    EXPECT_LT(reported, rects.size());

    // An exception from a callback stops the render and reaches the caller.
    auto third = BitmapContext::create(1024, 1024, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    // The stop callback is left empty, so the render has to run without asking it.
    EXPECT_THROW(third->drawRendered(image, rects,
                                     {[](std::size_t) { throw std::runtime_error("progress failed"); }, {}}),
                 std::runtime_error);
}

TEST(RenderRectsTest, RectanglesThatDoNotTileTheirBoundsAndBrokenPixelsFail) {
    const Image image = blurredNoise(64, 64, false);
    auto context = BitmapContext::create(64, 64, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    const Imaging::RectsWatch watch;
    struct Case {
        const char* what;
        std::vector<Rect> rects;
    };
    // The overlapping pair shares columns 32 to 39, and the gap is columns 30 and 31. In the
    // fourth case the first rectangle covers the bounds alone, so only the zero width of the
    // second can be the cause.
    const Case cases[] = {
        {"none", {}},
        {"overlapping", {{0, 0, 40, 64}, {32, 0, 32, 64}}},
        {"with a gap", {{0, 0, 30, 64}, {32, 0, 32, 64}}},
        {"an empty one", {{0, 0, 64, 64}, {10, 10, 0, 5}}},
        {"not finite", {{0, 0, std::numeric_limits<double>::infinity(), 64}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(context->drawRendered(image, c.rects, watch), Outcome::failed);
    }
    EXPECT_EQ(context->drawRendered(Image::broken(), {{0, 0, 64, 64}}, watch), Outcome::failed);

    // A file cut short is found only while the pixels are computed.
    picturefixtures::TempDir dir;
    const Image damaged = picturefixtures::cutShortAfterOpening(dir);
    auto big = BitmapContext::create(512, 512, ColorSpace::sRGB(), AlphaKind::noneSkipLast);
    // The error arises in the middle of the render and must come back as a return value, not as an
    // exception.
    EXPECT_EQ(big->drawRendered(damaged, Tiling::outputRects({512, 512}, 128), watch), Outcome::failed);

    (void)context->snapshot();
    // Image and rectangle are valid here; the snapshot taken above is what makes the call fail.
    EXPECT_EQ(context->drawRendered(image, {{0, 0, 64, 64}}, watch), Outcome::failed);  // spent
}

}  // namespace
}  // namespace velmora
