/*
 * Renders small synthetic pictures through Enhancer and checks the result's pixels, size, chosen
 * engine, note, progress and errors. A fake upscaler stands in for the AI model: the factory given
 * to Enhancer creates it, it enlarges frames by repeating pixels, and it writes what it was asked
 * into a log shared with the test. The source ramps have known values at each position, so an
 * expected output pixel can be worked out by mapping its coordinates back to the input. Other
 * tests compare whole renders with each other or with a filter chain built by hand.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <mutex>
#include <vips/vips8>

#include "engine/Enhancer.h"
#include "engine/filters/Filters.h"
#include "imaging/Imaging.h"

using namespace velmora;

namespace {

// A working-form picture: a horizontal ramp in red, a vertical one in green,
// constant blue; optionally with an alpha band that is 0 on the left half.
SourceImage makeSource(int w, int h, bool alpha = false) {
    // vips has to be started before the first VImage is made, so callers can use this helper
    // without starting it themselves.
    Imaging::initialize();
    vips::VImage xy = vips::VImage::xyz(w, h);
    // Dividing by w - 1 makes the last column exactly 1.0, which becomes 255 in the output: with w
    // = 40, column 39 gives 39 / 39. The max keeps a picture one pixel wide from dividing by zero.
    vips::VImage r = xy[0].cast(VIPS_FORMAT_FLOAT) / std::max(1, w - 1);
    vips::VImage g = xy[1].cast(VIPS_FORMAT_FLOAT) / std::max(1, h - 1);
    vips::VImage b = (xy[0] * 0 + 0.5).cast(VIPS_FORMAT_FLOAT);
    vips::VImage rgb = r.bandjoin(g).bandjoin(b);
    // The colour under alpha 0 is left as it is, not zeroed. A test can therefore tell whether the
    // render multiplied the colour by alpha.
    if (alpha) rgb = rgb.bandjoin((xy[0] >= w / 2).ifthenelse(1.0, 0.0).cast(VIPS_FORMAT_FLOAT));
    SourceImage s;
    s.url = "/pictures/test.png";
    // vips pipelines are lazy; copy_memory works the pixels out once here, so repeated renders of
    // one source read finished pixels.
    s.image = Image(rgb.copy_memory());
    s.size = {w, h};
    s.colorSpace = ColorSpace::sRGB();
    s.hasAlpha = alpha;
    return s;
}

// Switches off the optional adjustments so that scaling is nearly all that happens to the ramp.
// The Lanczos path still applies its fixed unsharp mask after scaling, as the filter chain test
// below shows, and AI detail keeps its default.
EnhanceSettings plainSettings(UpscaleFactor factor) {
    EnhanceSettings s;
    s.factor = factor;
    s.autoEnhance = false;
    s.denoise = 0;
    s.sharpen = 0;
    return s;
}

// The 4 matches the default factor of recordingEnhancer; the two should change together. With
// preferAI false the model is ready but the render must still take the Lanczos path.
EngineCapabilities readyModel(bool preferAI = true) { return {ModelState::ready(), {4}, preferAI}; }

// Reads four bytes per pixel straight from the row, with no bounds check: the caller keeps x and y
// inside the bitmap, as edgePositions does by clamping x.
std::array<int, 4> pixel(const Bitmap& b, std::int64_t x, std::int64_t y) {
    const auto* p = b.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

// Enlarges frames by nearest neighbour and records what it was asked.
struct RecordingUpscaler : FrameUpscaler {
    // Lives in a shared_ptr held by the test, the factory and the upscalers, so it can still be
    // read after the render has destroyed its upscaler. A log used for several renders keeps
    // adding up, which matters for tests that check calls more than once.
    struct Log {
        // Guards the lists and the counter while a render runs; the tests read them without the
        // lock, after render has returned or thrown.
        std::mutex mutex;
        std::vector<PixelSize> createdFor;
        std::vector<FrameMode> modes;
        std::vector<Rect> frameExtents;
        int calls = 0;
    };
    RecordingUpscaler(std::shared_ptr<Log> log, std::int64_t factor, std::function<void(int)> onFrame)
        : log_(std::move(log)), factor_(factor), onFrame_(std::move(onFrame)) {}
    std::int64_t factor() const override { return factor_; }
    Image upscale(const Image& frame) override {
        int call;
        {
            // The lock covers only the bookkeeping and is released before the callback runs, so a
            // callback may throw or take its time without holding the log. A frame whose callback
            // throws has already been counted.
            std::lock_guard lock(log_->mutex);
            log_->frameExtents.push_back(frame.extent());
            call = ++log_->calls;
        }
        // Call numbers start at 1. A test uses this hook to make a chosen frame fail or to request
        // a stop while a frame is in progress.
        if (onFrame_) onFrame_(call);
        // zoom repeats each pixel factor × factor times, so output (x, y) is exactly input (x /
        // factor, y / factor) and expected values need no filter arithmetic. copy_memory does the
        // work now rather than when the result is first read.
        return Image(frame.vips().zoom(int(factor_), int(factor_)).copy_memory());
    }
    std::shared_ptr<Log> log_;
    std::int64_t factor_;
    std::function<void(int)> onFrame_;
};

Enhancer recordingEnhancer(std::shared_ptr<RecordingUpscaler::Log> log, std::int64_t factor = 4,
                           std::function<void(int)> onFrame = {}) {
    // The factory copies the log pointer, factor and callback, so the returned Enhancer does not
    // depend on this function's arguments. Whatever a callback captures by reference must still
    // outlive the render. An empty createdFor afterwards proves that the render never asked for a
    // model, even though one was ready.
    return Enhancer([=](PixelSize frame, FrameMode mode) -> std::unique_ptr<FrameUpscaler> {
        {
            std::lock_guard lock(log->mutex);
            log->createdFor.push_back(frame);
            log->modes.push_back(mode);
        }
        return std::make_unique<RecordingUpscaler>(log, factor, onFrame);
    });
}

}  // namespace

// At 1× the ready model must stay unused. The progress values 0.5 and 1.0 show the 2100 columns
// being drawn as two rectangles, with one report after each.
TEST(Enhancer, SameSizeIsCleanUpOnlyInOutputRectangles) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log);
    const auto source = makeSource(2100, 40);
    std::vector<double> progress;
    const auto result = enhancer.render(source, plainSettings(UpscaleFactor::x1), readyModel(),
                                        SizeLimits::standard(), [&](double f) { progress.push_back(f); });
    EXPECT_EQ(result.engine, EngineKind::none);
    EXPECT_EQ(result.engineNote, "Same size: clean-up only.");
    EXPECT_EQ(result.image.width, 2100);
    EXPECT_EQ(result.image.height, 40);
    EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0}));
    EXPECT_TRUE(log->createdFor.empty());
    // Untouched pixels: the ramp survives exactly (within rounding).
    EXPECT_NEAR(pixel(result.image, 2099, 0)[0], 255, 1);
    // Column 1050 holds 1050 / 2099, which is 127.56 in bytes, so either rounding lies within 1 of
    // 127.
    EXPECT_NEAR(pixel(result.image, 1050, 39)[0], 127, 1);
    EXPECT_EQ(pixel(result.image, 5, 5)[3], 255);
    EXPECT_GE(result.seconds, 0);
}

TEST(Enhancer, ANearlySameSizePlanDrawsOnlyThePicturesOwnPixels) {
    // At 2× this width is limited to a scale of 16384 / 16383: the picture is
    // cleaned up at its own size, with no column beyond its edge.
    auto log = std::make_shared<RecordingUpscaler::Log>();
    EnhanceSettings settings = plainSettings(UpscaleFactor::x2);
    // Sharpening looks at neighbouring pixels, so a wrong column beyond the right edge would also
    // disturb the last real one, which is checked below at three heights.
    settings.sharpen = 0.5;
    const auto result = recordingEnhancer(log).render(makeSource(16383, 100), settings, readyModel());
    EXPECT_EQ(result.engine, EngineKind::none);
    ASSERT_EQ(result.image.width, 16383);
    ASSERT_EQ(result.image.height, 100);
    // The limited scale would add only one column, and the plan drops it: the output size equals
    // the input size and no engine is used.
    EXPECT_EQ(result.plan.output, result.plan.input);
    for (int y : {0, 50, 99}) {
        const auto last = pixel(result.image, 16382, y);
        EXPECT_NEAR(last[0], 255, 2) << y;
        EXPECT_NEAR(last[2], 128, 2) << y;
    }
}

TEST(Enhancer, LanczosPathKeepsThePictureAndItsSize) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log);
    const auto source = makeSource(300, 200);
    const auto result =
        enhancer.render(source, plainSettings(UpscaleFactor::x2), readyModel(/*preferAI=*/false));
    EXPECT_EQ(result.engine, EngineKind::coreImage);
    EXPECT_EQ(result.engineNote, "On-device AI upscaling is switched off in the settings.");
    ASSERT_EQ(result.image.width, 600);
    ASSERT_EQ(result.image.height, 400);
    // A smooth ramp stays a ramp: output x maps to input (x + 0.5) / 2 - 0.5.
    for (int x : {100, 300, 500}) {
        // The half-pixel terms line up pixel centres rather than corners. For x = 300 the input
        // position is 300.5 / 2 - 0.5 = 149.75, and 149.75 / 299 × 255 gives about 127.7.
        const double expected = ((x + 0.5) / 2 - 0.5) / 299.0 * 255;
        EXPECT_NEAR(pixel(result.image, x, 200)[0], expected, 2) << x;
    }
    EXPECT_NEAR(pixel(result.image, 300, 200)[2], 128, 1);
}

// Alpha overrides the preference for AI: the model is ready and preferred, yet the factory is
// never called.
TEST(Enhancer, TransparentPicturesStayOnTheLanczosPathWithTheirAlpha) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log);
    const auto result = enhancer.render(makeSource(64, 48, /*alpha=*/true), plainSettings(UpscaleFactor::x2), readyModel());
    EXPECT_EQ(result.engine, EngineKind::coreImage);
    EXPECT_EQ(result.engineNote, "Pictures with see-through parts use the Lanczos path (the AI model drops transparency).");
    EXPECT_TRUE(log->createdFor.empty());
    EXPECT_EQ(result.image.alpha, AlphaKind::premultipliedLast);
    // Alpha changes at input column 32, which is output column 64. Columns 4 and 120 lie far
    // enough from it that the filter's blending across the edge does not reach them.
    EXPECT_EQ(pixel(result.image, 4, 40)[3], 0);
    EXPECT_EQ(pixel(result.image, 120, 40)[3], 255);
    // The source has blue 0.5 here, so three zero colour bytes can only come from multiplying by
    // alpha 0.
    const auto transparent = pixel(result.image, 4, 40);
    EXPECT_EQ(transparent[0] + transparent[1] + transparent[2], 0);  // premultiplied
}

TEST(Enhancer, SmallPictureIsOneWholeFrameOfAtLeast64) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log, 4);
    std::vector<double> progress;
    const auto result = enhancer.render(makeSource(40, 30), plainSettings(UpscaleFactor::x4), readyModel(),
                                        SizeLimits::standard(), [&](double f) { progress.push_back(f); });
    EXPECT_EQ(result.engine, EngineKind::superResolution);
    EXPECT_EQ(result.engineNote, "The on-device AI model.");
    // A 40 × 30 picture is filled up to a 64 × 64 frame. The filling must be cut off again after
    // upscaling: the result is 160 × 120, not 256 × 256.
    ASSERT_EQ(log->createdFor, (std::vector<PixelSize>{{64, 64}}));
    EXPECT_EQ(log->modes, (std::vector<FrameMode>{FrameMode::wholeFrame}));
    EXPECT_EQ(log->frameExtents, (std::vector<Rect>{{0, 0, 64, 64}}));
    EXPECT_EQ(result.image.width, 160);
    EXPECT_EQ(result.image.height, 120);
    EXPECT_EQ(progress, (std::vector<double>{1.0}));
    // Nearest-neighbour ×4 without rescaling: output (x, y) is input (x/4, y/4).
    EXPECT_NEAR(pixel(result.image, 159, 0)[0], 255, 1);
    EXPECT_NEAR(pixel(result.image, 0, 119)[1], 255, 1);
    // Output (80, 60) is input (20, 15), and red there is 20 / 39 × 255 = 130.8, rounded to 131.
    EXPECT_NEAR(pixel(result.image, 80, 60)[0], std::round(20 / 39.0 * 255), 1);
}

TEST(Enhancer, ModelOutputIsScaledDownToThePlan) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log, 4);
    const auto result = enhancer.render(makeSource(200, 100), plainSettings(UpscaleFactor::x2), readyModel());
    EXPECT_EQ(result.engine, EngineKind::superResolution);
    ASSERT_EQ(result.image.width, 400);
    ASSERT_EQ(result.image.height, 200);
    // ×4 then ×0.5: a 2× picture of the ramp.
    for (int x : {50, 201, 350}) {
        // For x = 201 the input position is 100.25 and red about 128.5. The tolerance is wider
        // than on the Lanczos path because the fake model turns the ramp into steps of 255 / 199,
        // about 1.3 levels, before it is scaled down.
        const double expected = ((x + 0.5) / 2 - 0.5) / 199.0 * 255;
        EXPECT_NEAR(pixel(result.image, x, 100)[0], expected, 2.5) << x;
    }
}

TEST(Enhancer, LargePicturesAreTiledWithoutSeams) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log, 4);
    std::vector<double> progress;
    const auto result = enhancer.render(makeSource(1100, 500), plainSettings(UpscaleFactor::x4), readyModel(),
                                        SizeLimits::standard(), [&](double f) { progress.push_back(f); });
    EXPECT_EQ(result.engine, EngineKind::superResolution);
    EXPECT_EQ(log->createdFor, (std::vector<PixelSize>{{512, 512}}));
    EXPECT_EQ(log->modes, (std::vector<FrameMode>{FrameMode::tiled}));
    // Neighbouring tiles meet every 448 input pixels although a frame is 512 wide, which leaves 64
    // for overlap. 1100 / 448 rounds up to 3 columns and 500 / 448 to 2 rows.
    ASSERT_EQ(log->calls, 6);  // 3 columns × 2 rows
    // Frames arrive at full size with their origin at 0, 0, wherever they lie in the picture. At
    // 500 rows the picture is shorter than one frame, so each frame also holds rows beyond its
    // edge.
    for (const auto& extent : log->frameExtents) EXPECT_EQ(extent, (Rect{0, 0, 512, 512}));
    ASSERT_EQ(progress.size(), 6u);
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 6);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    ASSERT_EQ(result.image.width, 4400);
    // Across the seam between the first two columns (at x = 448 × 4).
    for (int x : {1790, 1791, 1792, 1793}) {
        // Columns 1790 and 1791 come from input column 447, the last of the first tile, and 1792
        // and 1793 from column 448, the first of the next. Their reds, 103.7 and 103.9, must carry
        // on as if there were no boundary.
        const double expected = std::floor(x / 4.0) / 1099.0 * 255;
        EXPECT_NEAR(pixel(result.image, x, 1000)[0], expected, 1) << x;
    }
    // And across the row seam (y = 448 × 4).
    EXPECT_NEAR(pixel(result.image, 10, 1791)[1], std::round(447 / 499.0 * 255), 1);
    EXPECT_NEAR(pixel(result.image, 10, 1792)[1], std::round(448 / 499.0 * 255), 1);
}

// A picture with fine detail everywhere (a checker in blue over two ramps),
// where the nearest-neighbour "model" and Lanczos differ visibly.
SourceImage detailedSource(int w, int h) {
    SourceImage s = makeSource(w, h);
    vips::VImage xy = vips::VImage::xyz(w, h);
    // Casting to int cuts off the fraction, so cells are 7 × 5 pixels and the parity of the two
    // cell numbers picks the shade. Pixel (8, 3) is in cell 1 + 0 = 1, which becomes 0.8 below;
    // even sums become 0.2. Neither is close to black or white, which leaves sharpening room to
    // overshoot before it clips.
    vips::VImage b = ((xy[0] / 7).cast(VIPS_FORMAT_INT) + (xy[1] / 5).cast(VIPS_FORMAT_INT)) % 2;
    b = b.cast(VIPS_FORMAT_FLOAT) * 0.6 + 0.2;
    // Keeps the red and green ramps of makeSource and puts the checker in place of its blue band,
    // in the same band order.
    s.image = Image(s.image.vips().extract_band(0, vips::VImage::option()->set("n", 2)).bandjoin(b).copy_memory());
    return s;
}

TEST(Enhancer, AiDetailMixesTheModelWithTheLanczosEnlargementBeforeSharpening) {
    struct Case {
        int w, h;
        UpscaleFactor factor;
        const char* what;
    };
    // The two sizes take different routes to the blend: the first has to scale the 4× model output
    // by a half to reach 2×, the second uses it at its own size.
    for (const Case c : {Case{1400, 700, UpscaleFactor::x2, "tiled, model output scaled down"},
                         Case{150, 100, UpscaleFactor::x4, "one whole frame at the model's factor"}}) {
        SCOPED_TRACE(c.what);
        auto log = std::make_shared<RecordingUpscaler::Log>();
        const auto enhancer = recordingEnhancer(log, 4);
        const auto source = detailedSource(c.w, c.h);
        EnhanceSettings settings;  // default noise reduction and sharpening
        settings.autoEnhance = false;
        settings.factor = c.factor;
        // Renders the same source with only the AI detail changed. It compares the log before and
        // after, because the log is shared by all renders of this case and its total alone would
        // not show whether this one asked for a model.
        auto at = [&](double detail) {
            EnhanceSettings s = settings;
            s.aiDetail = detail;
            const auto made = log->createdFor.size();
            auto result = enhancer.render(source, s, readyModel());
            // At 0 nothing of the model's output would be kept: it is not run.
            EXPECT_EQ(result.engine, detail == 0 ? EngineKind::coreImage : EngineKind::superResolution);
            EXPECT_EQ(log->createdFor.size() > made, detail != 0);
            return result.image;
        };
        const Bitmap full = at(1.0), none = at(0.0), half = at(0.5);
        const Bitmap lanczos = enhancer.render(source, settings, readyModel(false)).image;
        ASSERT_EQ(none.pixels.size(), lanczos.pixels.size());

        // 0 % is the Lanczos path's picture, with the same sharpening.
        EXPECT_TRUE(none.pixels == lanczos.pixels);
        // 100 % is the model's picture as it always was, and so is anything
        // from the full-blend threshold up.
        EXPECT_TRUE(at(0.9995).pixels == full.pixels);
        EXPECT_FALSE(full.pixels == lanczos.pixels);
        // 50 % lies half-way: the sharpening is linear, so only rounding and
        // the clipping of overshoots to 0 or 255 at either end stand between.
        int worst = 0;
        std::int64_t compared = 0;
        for (std::int64_t y = 0; y < half.height; ++y)
            for (std::int64_t x = 0; x < half.width * 4; ++x) {
                const int a = full.row(y)[x], b = none.row(y)[x];
                // Clipped values no longer lie on a straight line between the two renders, so they
                // are left out. The loop covers all four bytes of a pixel, and this test also
                // drops the alpha byte, which is 255 in an opaque picture.
                if (a == 0 || a == 255 || b == 0 || b == 255) continue;
                ++compared;
                // ceil lets a distance of up to 1.0 pass: for a = 100 and b = 103 the middle is
                // 101.5, so 102 counts as 1, while 103 is 1.5 away, counts as 2 and fails.
                worst = std::max(worst, int(std::ceil(std::abs(double(half.row(y)[x]) - (a + b) / 2.0))));
            }
        // At most three bytes per pixel remain, so more than two per pixel must have been
        // compared. Without this, a render clipped nearly everywhere would pass with hardly
        // anything checked.
        EXPECT_GT(compared, half.width * half.height * 2);
        EXPECT_LE(worst, 1);
    }
}

// Positions (in output pixels, continuous coordinates) of the edges along
// row `y` of the red band: the centroid of the differences between
// neighbouring pixels around each crossing of the half-way value, which does
// not depend on where the edge falls between two pixels.
std::vector<double> edgePositions(const Bitmap& b, std::int64_t y) {
    std::vector<double> edges;
    // Clamping repeats the border pixel, so a window reaching past the side adds differences of 0
    // instead of reading outside the row.
    const auto value = [&](std::int64_t x) { return double(pixel(b, std::clamp<std::int64_t>(x, 0, b.width - 1), y)[0]); };
    for (std::int64_t x = 0; x + 1 < b.width; ++x) {
        if ((value(x) < 127.5) == (value(x + 1) < 127.5)) continue;
        double sum = 0, moment = 0;
        // The window takes in the filter's ringing on both sides of an edge. It must hold one edge
        // only, since a neighbour of opposite direction would cancel part of the sum; the stripes
        // used here are at least 41 output pixels apart.
        for (std::int64_t k = x - 6; k <= x + 6; ++k) {
            const double d = value(k + 1) - value(k);
            sum += d;
            // Pixels k and k + 1 meet at coordinate k + 1, so that is where their difference sits.
            // A clean step between pixels 9 and 10 gives exactly 10.
            moment += d * double(k + 1);
        }
        edges.push_back(moment / sum);
    }
    return edges;
}

TEST(Enhancer, FramesLandAtTheirExactPositionWhenThePlanIsLimited) {
    // Sharp vertical edges every 20 pixels across four frames; the sides
    // limited so that the scale is not a whole number.
    Imaging::initialize();
    const int w = 1500, h = 80;
    vips::VImage xy = vips::VImage::xyz(w, h);
    // Stripes of 0.1 and 0.9 leave some room for overshoot at both ends; clipping one side of the
    // ringing would shift the measured centroid.
    vips::VImage stripes = ((xy[0] / 20).cast(VIPS_FORMAT_INT) % 2).cast(VIPS_FORMAT_FLOAT) * 0.8 + 0.1;
    SourceImage source;
    source.image = Image(stripes.bandjoin(stripes).bandjoin(stripes).copy_memory());
    source.size = {w, h};
    source.colorSpace = ColorSpace::sRGB();

    // 4743 / 1500 is 3.162, so the tile boundary at input column 448 falls at output 1416.58.
    // Placing that tile on whole pixels would shift its edges by about 0.42, well above the 0.1
    // allowed below.
    for (const std::int64_t maxSide : {4743, 5994, 3100}) {  // 3.162×, 3.996×, 2.067×
        auto log = std::make_shared<RecordingUpscaler::Log>();
        const auto result = recordingEnhancer(log, 4).render(source, plainSettings(UpscaleFactor::x4), readyModel(),
                                                             {120'000'000, maxSide});
        ASSERT_EQ(result.engine, EngineKind::superResolution);
        ASSERT_TRUE(result.plan.limited);
        ASSERT_EQ(log->calls, 4);
        const double sx = double(result.image.width) / w;
        const auto edges = edgePositions(result.image, h * sx / 2);
        // 1500 / 20 makes 75 stripes and so 74 inner edges. The count must match first, because
        // the loop below pairs edge i with input column 20 × (i + 1).
        ASSERT_EQ(edges.size(), std::size_t(w / 20 - 1)) << maxSide;
        // Where each edge lies against where it should, and the largest jog
        // between neighbouring edges.
        double lowest = 1e9, highest = -1e9, worst = 0, previous = 0;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const double offset = edges[i] - double(20 * (i + 1)) * sx;
            lowest = std::min(lowest, offset);
            highest = std::max(highest, offset);
            if (i > 0) worst = std::max(worst, std::fabs(offset - previous));
            previous = offset;
        }
        // The spread catches a drift that builds up across the picture, while the jog between
        // neighbours catches a sudden step where two frames meet.
        EXPECT_LT(highest - lowest, 0.1) << "scale " << sx;
        EXPECT_LT(worst, 0.1) << "scale " << sx;
        std::printf("scale %.4f: edge offsets %.3f … %.3f px, worst jog %.3f px\n", sx, lowest, highest, worst);
    }
}

// Covers both moments at which a model can fail: when it is created, before any frame, and in the
// middle of a tiled picture. In both cases render handles the engine error itself, draws the whole
// picture with Lanczos and puts the error's message into the note.
TEST(Enhancer, ModelFailuresFallBackToLanczosWithTheirNote) {
    const auto source = makeSource(100, 80);
    const Enhancer refusing([](PixelSize, FrameMode) -> std::unique_ptr<FrameUpscaler> {
        throw EnhanceError::engine("this picture size is not supported by the AI model");
    });
    auto result = refusing.render(source, plainSettings(UpscaleFactor::x2), readyModel());
    EXPECT_EQ(result.engine, EngineKind::coreImage);
    EXPECT_EQ(result.engineNote,
              "The AI model could not take this picture (The upscaler stopped: this picture size is not supported by "
              "the AI model), so the Lanczos path was used.");
    EXPECT_EQ(result.image.width, 200);

    auto log = std::make_shared<RecordingUpscaler::Log>();
    // The first tile succeeds and the second throws, so finished model output already exists when
    // the fall-back begins.
    const auto failingLater = recordingEnhancer(log, 4, [](int call) {
        if (call == 2) throw EnhanceError::engine("the AI model failed: boom");
    });
    std::vector<double> progress;
    result = failingLater.render(makeSource(1100, 500), plainSettings(UpscaleFactor::x2), readyModel(),
                                 SizeLimits::standard(), [&](double f) { progress.push_back(f); });
    EXPECT_EQ(result.engine, EngineKind::coreImage);
    EXPECT_EQ(result.engineNote,
              "The AI model could not take this picture (The upscaler stopped: the AI model failed: boom), so the "
              "Lanczos path was used.");
    // One tile's progress, then the Lanczos path from its first rectangle.
    ASSERT_GE(progress.size(), 2u);
    EXPECT_DOUBLE_EQ(progress[0], 1.0 / 6);
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
}

TEST(Enhancer, RequiringTheModelRaisesWhereTheLanczosPathWouldBeTaken) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto recording = recordingEnhancer(log, 4);
    const Enhancer refusing([](PixelSize, FrameMode) -> std::unique_ptr<FrameUpscaler> {
        throw EnhanceError::engine("this picture size is not supported by the AI model");
    });
    // With requireModel set, a reason for using Lanczos becomes an engine error for the caller
    // instead of a note on the result.
    const RenderOptions insist{.requireModel = true};
    struct Case {
        const char* what;
        // Holds a reference, so the two enhancers are declared before the table and outlive it.
        const Enhancer& enhancer;
        SourceImage source;
        SizeLimits limits;
        std::string message;
    };
    // In the second case 2× would need 200 × 200 = 40,000 pixels but only 12,000 are allowed,
    // which limits the scale to about the square root of 1.2, or 1.095.
    const Case cases[] = {
        {"transparency", recording, makeSource(64, 48, /*alpha=*/true), SizeLimits::standard(),
         "The upscaler stopped: the AI model drops transparency, and this picture has see-through parts"},
        {"a plan that grows only a little", recording, makeSource(100, 100), {12'000, 16'384},
         "The upscaler stopped: the AI model is not used for this picture (This picture can only grow a little on "
         "this device, so the faster Lanczos path is used)"},
        {"a model failure", refusing, makeSource(100, 80), SizeLimits::standard(),
         "The upscaler stopped: this picture size is not supported by the AI model"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.enhancer.render(c.source, plainSettings(UpscaleFactor::x2), readyModel(), c.limits, {}, {}, insist);
            ADD_FAILURE() << "expected an error";
        } catch (const EnhanceError& e) {
            EXPECT_EQ(e.kind(), EnhanceError::Kind::engine);
            EXPECT_EQ(e.message(), c.message);
        }
    }
    // At AI detail 0 nothing of the model's picture would be kept.
    EnhanceSettings noDetail = plainSettings(UpscaleFactor::x2);
    noDetail.aiDetail = 0;
    try {
        recording.render(makeSource(100, 80), noDetail, readyModel(), SizeLimits::standard(), {}, {}, insist);
        ADD_FAILURE() << "expected an error";
    } catch (const EnhanceError& e) {
        EXPECT_EQ(e.message(), "The upscaler stopped: AI detail 0 keeps nothing of the AI model's picture");
    }
    // The log is shared by the recording enhancer's renders above, so 0 means those refusals came
    // before any frame was upscaled. The successful render that follows brings it to 1.
    EXPECT_EQ(log->calls, 0);
    // A picture the model takes is enlarged as usual.
    const auto result =
        recording.render(makeSource(100, 80), plainSettings(UpscaleFactor::x2), readyModel(), SizeLimits::standard(),
                         {}, {}, insist);
    EXPECT_EQ(result.engine, EngineKind::superResolution);
    EXPECT_EQ(log->calls, 1);
}

TEST(Enhancer, CancellationStopsBeforeTheNextTileOrRectangle) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    std::stop_source stop;
    // The stop arrives while the first of six tiles is being upscaled. It is noticed before the
    // second tile, and the cancelled error must reach the caller rather than count as a model
    // failure that leads to Lanczos.
    const auto enhancer = recordingEnhancer(log, 4, [&](int) { stop.request_stop(); });
    // The frame being upscaled is finished, then the render stops: no fall-back.
    try {
        enhancer.render(makeSource(1100, 500), plainSettings(UpscaleFactor::x2), readyModel(), SizeLimits::standard(),
                        {}, stop.get_token());
        FAIL() << "expected cancellation";
    } catch (const EnhanceError& e) {
        EXPECT_EQ(e.kind(), EnhanceError::Kind::cancelled);
    }
    EXPECT_EQ(log->calls, 1);

    // Cancelled during the only frame: the render completes.
    std::stop_source stop2;
    // The stop is requested inside the only frame, so no later tile is left at which it could be
    // noticed. This reuses the earlier log, whose count is not checked again.
    const auto single = recordingEnhancer(log, 4, [&](int) { stop2.request_stop(); });
    const auto result = single.render(makeSource(40, 30), plainSettings(UpscaleFactor::x4), readyModel(),
                                      SizeLimits::standard(), {}, stop2.get_token());
    EXPECT_EQ(result.engine, EngineKind::superResolution);

    // The Lanczos path checks before every rectangle.
    std::stop_source stopped;
    stopped.request_stop();
    // The stop is already set before the render starts, so even a picture this small must throw
    // instead of being drawn.
    EXPECT_THROW(single.render(makeSource(40, 30), plainSettings(UpscaleFactor::x2), readyModel(false),
                               SizeLimits::standard(), {}, stopped.get_token()),
                 EnhanceError);
}

TEST(Enhancer, FullPipelineRunsWithEveryStepSwitchedOn) {
    auto log = std::make_shared<RecordingUpscaler::Log>();
    const auto enhancer = recordingEnhancer(log);
    EnhanceSettings s;  // defaults: auto, denoise, sharpen, 2×
    const auto result = enhancer.render(makeSource(320, 240), s, {ModelState::unsupported(), {}, true});
    EXPECT_EQ(result.engine, EngineKind::coreImage);
    EXPECT_EQ(result.engineNote, "On-device AI upscaling is not available on this device.");
    EXPECT_EQ(result.image.width, 640);
    EXPECT_EQ(result.image.height, 480);
}

// Each setting reaches the render through the filters' named helpers: a render
// with distinct values gives the filter chain built from those helpers, and
// differs from the render without the setting by far more than the tolerance,
// so a factor written differently in the render shows.
TEST(Enhancer, EachSettingReachesTheRenderThroughTheFiltersHelpers) {
    Imaging::initialize();
    // Grain and hard edges, so that noise reduction and sharpening both bite.
    vips::VImage xy = vips::VImage::xyz(96, 64);
    // The remainder gives a repeatable grain from 0 to 16 / 170, about 0.094; pixel (1, 0), for
    // example, gets 14 / 170. Being the same on each run, it makes the comparison below exact, and
    // on top of the 0.2 and 0.7 checker it stays below 0.8.
    vips::VImage grain = ((xy[0] * 7919 + xy[1] * 104729) % 17).cast(VIPS_FORMAT_FLOAT) / 170.0;
    vips::VImage check = ((((xy[0] / 9).floor() + (xy[1] / 7).floor()) % 2) * 0.5 + 0.2).cast(VIPS_FORMAT_FLOAT);
    SourceImage source = makeSource(96, 64);
    source.image = Image((check + grain).bandjoin(check * 0.5 + grain).bandjoin(check * 0 + 0.4 + grain).copy_memory());

    struct Case {
        const char* name;
        double denoise, sharpen;
        UpscaleFactor factor;
    };
    for (const Case& c : {Case{"noise reduction", 0.8, 0, UpscaleFactor::x2}, Case{"sharpening", 0, 0.9, UpscaleFactor::x2},
                          Case{"both at 4×", 0.3, 0.6, UpscaleFactor::x4}}) {
        SCOPED_TRACE(c.name);
        EnhanceSettings s = plainSettings(c.factor);
        s.denoise = c.denoise;
        s.sharpen = c.sharpen;
        // Without a usable model the render takes the Lanczos path, the one the hand-built chain
        // below repeats.
        const EngineCapabilities lanczosOnly{ModelState::unsupported(), {}, true};
        const auto result = Enhancer::shared().render(source, s, lanczosOnly);
        const auto plain = Enhancer::shared().render(source, plainSettings(c.factor), lanczosOnly);
        const OutputPlan& plan = result.plan;

        // The order has to match the render's: noise reduction at the source's size, then scaling,
        // then the fixed unsharp mask, then the optional sharpening. The last two take their
        // radius from the plan's effective scale, so a change to the render's order or radii has
        // to be repeated here.
        vips::VImage chain = source.image.vips();
        if (c.denoise > 0) chain = Filters::noiseReduction(chain, Filters::noiseLevelFor(c.denoise), 0);
        chain = Filters::lanczosScale(chain, double(intValue(c.factor)), 1.0, plan.output);
        chain = Filters::unsharpMask(chain, Filters::unsharpRadiusFor(plan.effectiveScale), Filters::kUnsharpIntensity);
        if (c.sharpen > 0)
            chain = Filters::sharpenLuminance(chain, Filters::sharpenSharpnessFor(c.sharpen),
                                              Filters::sharpenRadiusFor(plan.effectiveScale));
        const auto expected =
            Imaging::render(Image(chain), {0, 0, double(plan.output.width), double(plan.output.height)},
                            source.colorSpace, AlphaKind::noneSkipLast);
        ASSERT_TRUE(expected);
        // Equal sizes are required before the loop, which uses one index for both pixel buffers.
        ASSERT_EQ(result.image.pixels.size(), expected->pixels.size());
        int largest = 0, fromPlain = 0;
        for (std::size_t i = 0; i < expected->pixels.size(); ++i) {
            largest = std::max(largest, std::abs(int(result.image.pixels[i]) - int(expected->pixels[i])));
            fromPlain = std::max(fromPlain, std::abs(int(result.image.pixels[i]) - int(plain.image.pixels[i])));
        }
        EXPECT_LE(largest, 1);
        // Shows that the setting really changes the picture. Otherwise a setting that did nothing
        // would let the comparison with the chain prove little.
        EXPECT_GE(fromPlain, 8);
    }
}

TEST(Enhancer, BeforePictureIsCappedAt24Megapixels) {
    const auto& enhancer = Enhancer::shared();
    Imaging::initialize();
    SourceImage big;
    big.image = Image(vips::VImage::black(6000, 5000, vips::VImage::option()->set("bands", 3)).cast(VIPS_FORMAT_FLOAT));
    big.size = {6000, 5000};
    auto before = enhancer.originalImage(big);
    ASSERT_TRUE(before);
    // 6000 × 5000 is 30 megapixels, so both sides shrink by the square root of 24 / 30, about
    // 0.894, to 5366.6 and 4472.1. Both are rounded down, since 5367 × 4472 would already exceed
    // 24,000,000.
    EXPECT_EQ(before->width, 5366);
    EXPECT_EQ(before->height, 4472);

    const auto small = makeSource(120, 80);
    before = enhancer.originalImage(small);
    ASSERT_TRUE(before);
    // A picture below the cap keeps its size and its pixel values.
    EXPECT_EQ(before->width, 120);
    EXPECT_NEAR(pixel(*before, 119, 0)[0], 255, 1);
}
