#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vips/vips8>

#include "engine/Enhancer.h"
#include "engine/RenderSession.h"
#include "imaging/Imaging.h"

using namespace velmora;

namespace {

// A picture with detail everywhere: two ramps and a fine checker in blue.
SourceImage makeSource(int w, int h) {
    // Has to come first, as the next line already calls into libvips.
    Imaging::initialize();
    vips::VImage xy = vips::VImage::xyz(w, h);
    // Dividing by the last index makes the ramp run from 0 to 1; the lower bound of 1 avoids a
    // division by zero for a picture one pixel wide.
    vips::VImage r = xy[0].cast(VIPS_FORMAT_FLOAT) / std::max(1, w - 1);
    vips::VImage g = xy[1].cast(VIPS_FORMAT_FLOAT) / std::max(1, h - 1);
    // The casts cut the quotients to whole cell numbers, 7 pixels wide and 5 high, and the parity
    // of their sum alternates. At x = 8, y = 0 the sum is 1 + 0, which the next line turns into
    // 0.8; even cells become 0.2.
    vips::VImage b = ((xy[0] / 7).cast(VIPS_FORMAT_INT) + (xy[1] / 5).cast(VIPS_FORMAT_INT)) % 2;
    b = b.cast(VIPS_FORMAT_FLOAT) * 0.6 + 0.2;
    SourceImage s;
    // libvips pictures are computed on demand; copying to memory fixes the pixels once, so every
    // render of this source reads the same values.
    s.image = Image(r.bandjoin(g).bandjoin(b).copy_memory());
    s.size = {w, h};
    s.colorSpace = ColorSpace::sRGB();
    return s;
}

EnhanceSettings settingsWith(double sharpen, double denoise = 0) {
    EnhanceSettings s;
    s.factor = UpscaleFactor::x2;
    // Switched off so that the renders differ only by the values a test passes in.
    s.autoEnhance = false;
    s.denoise = denoise;
    s.sharpen = sharpen;
    return s;
}

// Tests that want the Lanczos path pass the same values with the last one false.
const EngineCapabilities model{ModelState::ready(), {4}, true};

// Nearest-neighbour ×4, counting its frames; may fail or act at a chosen
// call, and give up a frame when asked to stop inside it.
struct CountingUpscaler : FrameUpscaler {
    // Not owned: it points at the counter in Engine, so the frames of every upscaler made there
    // add up in one place. It has no default and must be set before the first frame.
    std::atomic<int>* calls;
    std::function<void(int)> onFrame;
    // When false, a stop requested during a frame is ignored here and the frame is still
    // delivered.
    bool stopsInside = false;
    std::int64_t factor() const override { return 4; }
    Image upscale(const Image& frame) override {
        // Calls are numbered from 1, and a frame counts even if the hook then throws or the result
        // is given up.
        const int call = ++*calls;
        if (onFrame) onFrame(call);
        // Repeating pixels looks different from Lanczos scaling, so the comparisons can tell which
        // path drew a tile.
        return Image(frame.vips().zoom(4, 4).copy_memory());
    }
    Image upscaleOrStop(const Image& frame, std::stop_token stop) override {
        Image up = upscale(frame);
        // The stop is looked at only after the work, so the call has been counted although its
        // result is lost.
        if (stopsInside && stop.stop_requested()) throw EnhanceError::cancelled();
        return up;
    }
};

struct Engine {
    std::atomic<int> calls{0};
    std::function<void(int)> onFrame;
    bool stopsInside = false;
    // The lambda holds this Engine's address and copies the hook when an upscaler is made, so a
    // later change to onFrame does not reach one that already exists. Being the last member, the
    // enhancer is destroyed first, while the counter is still alive.
    Enhancer enhancer{[this](PixelSize, FrameMode) -> std::unique_ptr<FrameUpscaler> {
        auto up = std::make_unique<CountingUpscaler>();
        up->calls = &calls;
        up->onFrame = onFrame;
        up->stopsInside = stopsInside;
        return up;
    }};
};

// Takes width × 4 bytes from each row, so padding between rows cannot make equal pictures look
// different.
std::string bytesOf(const Bitmap& b) {
    std::string bytes;
    for (std::int64_t y = 0; y < b.height; ++y)
        bytes.append(reinterpret_cast<const char*>(b.row(y)), std::size_t(b.width * 4));
    return bytes;
}

// Mean over all channel bytes, on a scale of 0 to 255. Both pictures must have the same size,
// because b is read with the dimensions of a.
double meanDifference(const Bitmap& a, const Bitmap& b) {
    double sum = 0;
    for (std::int64_t y = 0; y < a.height; ++y)
        for (std::int64_t x = 0; x < a.width * 4; ++x) sum += std::abs(int(a.row(y)[x]) - int(b.row(y)[x]));
    return sum / double(a.height * a.width * 4);
}

bool intersects(const Rect& a, const Rect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

using Kind = RenderSession::Update::Kind;

}  // namespace

TEST(RenderSession, AtFitTheStandInComesFirstAndTheFinishedPictureIsTheRendersOwn) {
    Engine engine;
    const auto source = makeSource(1400, 700);  // 4 × 2 tiles
    const auto session = engine.enhancer.openSession(source, settingsWith(0.6, 0.3), model);
    ASSERT_EQ(session->tileCount(), 8u);
    std::vector<RenderSession::Update> updates;
    std::string standIn;  // the picture as it was when the stand-in was published
    session->run([&](const RenderSession::Update& u) {
        // The pixels have to be copied during the callback: later tiles are drawn into the same
        // bitmap, so reading it after the run would show the finished picture.
        if (u.kind == Kind::standIn) standIn = bytesOf(*u.pixels);
        updates.push_back(u);
    });

    ASSERT_EQ(updates.size(), 10u);
    EXPECT_EQ(updates.front().kind, Kind::standIn);
    EXPECT_EQ(updates.front().pending.size(), 8u);
    const auto lanczos = engine.enhancer.render(source, settingsWith(0.6, 0.3), {ModelState::ready(), {4}, false});
    EXPECT_EQ(standIn, bytesOf(lanczos.image));
    for (std::size_t i = 1; i <= 8; ++i) {
        EXPECT_EQ(updates[i].kind, Kind::refined);
        EXPECT_EQ(updates[i].tilesDone, i);
        EXPECT_EQ(updates[i].pending.size(), 8 - i);
        EXPECT_EQ(updates[i].pixels, updates.front().pixels);  // one picture, never copied
    }
    ASSERT_EQ(updates.back().kind, Kind::finished);
    EXPECT_EQ(engine.calls, 8);

    // This render runs the model on its own eight frames, which brings the count from 8 to the 16
    // checked at the end.
    const auto rendered = engine.enhancer.render(source, settingsWith(0.6, 0.3), model);
    EXPECT_EQ(bytesOf(*updates.back().pixels), bytesOf(rendered.image));
    const auto result = session->finish();
    EXPECT_EQ(result.engine, EngineKind::superResolution);
    EXPECT_EQ(bytesOf(result.image), bytesOf(rendered.image));
    EXPECT_EQ(engine.calls, 16);  // finishing again runs nothing
}

// Every path of the watched render gives the pixels of render() with the
// same settings: the same size (clean-up only), the Lanczos path, the model
// with part of its detail.
TEST(RenderSession, TheFinishedPictureIsTheRendersOwnOnEveryPath) {
    Engine engine;
    const auto source = makeSource(600, 400);
    struct Case {
        const char* name;
        UpscaleFactor factor;
        double sharpen;
        double aiDetail;
        EngineCapabilities caps;
        EngineKind engine;
    };
    const EngineCapabilities noModel{ModelState::ready(), {4}, false};
    for (const auto& c : {Case{"same size, sharpened", UpscaleFactor::x1, 0.8, 1, model, EngineKind::none},
                          Case{"same size, not sharpened", UpscaleFactor::x1, 0, 1, model, EngineKind::none},
                          Case{"Lanczos", UpscaleFactor::x2, 0.5, 1, noModel, EngineKind::coreImage},
                          Case{"model, part of its detail", UpscaleFactor::x2, 0.5, 0.4, model,
                               EngineKind::superResolution}}) {
        SCOPED_TRACE(c.name);
        EnhanceSettings settings = settingsWith(c.sharpen, 0.2);
        settings.factor = c.factor;
        settings.aiDetail = c.aiDetail;
        const auto rendered = engine.enhancer.render(source, settings, c.caps);
        // Calling finish() without a run before it does the whole render.
        const auto watched = engine.enhancer.openSession(source, settings, c.caps)->finish();
        EXPECT_EQ(rendered.engine, c.engine);
        EXPECT_EQ(watched.engine, c.engine);
        EXPECT_TRUE(bytesOf(watched.image) == bytesOf(rendered.image));  // megabytes: not printed
    }
}

TEST(RenderSession, VisibleTilesComeFirstAndAPanReordersTheRest) {
    Engine engine;
    const auto source = makeSource(2400, 1400);  // output 4800 × 2800
    // Given in output pixels: at x2 this is 500 × 350 of the source. With the margins that is 564
    // × 414, small enough for one cut frame, so a single tile covers it.
    const Rect visible{3000, 1800, 1000, 700};
    const auto session = engine.enhancer.openSession(source, settingsWith(0), model, visible);
    const std::size_t total = session->tileCount();

    // The frames are cut around the visible part: one covers it.
    std::size_t covering = 0;
    for (const Rect& r : session->pendingRegions()) covering += intersects(r, visible);
    EXPECT_EQ(covering, 1u);

    // First the visible part's stand-in alone, then its tile, then the rest
    // of the stand-in, then the other tiles.
    const auto lanczos = engine.enhancer.render(source, settingsWith(0), {ModelState::ready(), {4}, false});
    const Rect corner{4700, 2700, 100, 100};
    auto sameAsLanczos = [&](const Bitmap& picture, const Rect& r) {
        for (auto y = std::int64_t(r.y); y < std::int64_t(r.maxY()); ++y)
            if (std::memcmp(picture.row(y) + std::int64_t(r.x) * 4, lanczos.image.row(y) + std::int64_t(r.x) * 4,
                            std::size_t(r.width) * 4) != 0)
                return false;
        return true;
    };
    std::vector<Kind> kinds;
    const Rect panned{0, 0, 900, 600};
    std::vector<Rect> order;
    session->run([&](const RenderSession::Update& u) {
        kinds.push_back(u.kind);
        if (kinds.size() == 1) {
            EXPECT_TRUE(sameAsLanczos(*u.pixels, visible));
            EXPECT_FALSE(sameAsLanczos(*u.pixels, corner));  // not drawn yet
        }
        if (kinds.size() == 3) {
            EXPECT_TRUE(sameAsLanczos(*u.pixels, corner));
        }
        if (u.kind != Kind::refined) return;
        order.push_back(u.rect);
        // The view is moved from inside the callback, so the new order has to hold from the fourth
        // tile on.
        if (order.size() == 3) session->setVisible(panned);
    });
    // Fatal, because the next check reads the first four entries.
    ASSERT_GE(kinds.size(), 4u);
    EXPECT_EQ((std::vector<Kind>(kinds.begin(), kinds.begin() + 4)),
              (std::vector<Kind>{Kind::standIn, Kind::refined, Kind::standIn, Kind::refined}));
    ASSERT_EQ(order.size(), total);
    EXPECT_EQ(engine.calls, int(total));
    std::set<std::pair<double, double>> distinct;
    for (const Rect& r : order) distinct.insert({r.x, r.y});
    EXPECT_EQ(distinct.size(), total);  // no tile twice

    for (std::size_t i = 0; i < covering; ++i) EXPECT_TRUE(intersects(order[i], visible)) << i;
    // After the pan: the tiles of the new rectangle before any other.
    std::size_t newlyVisible = 0;
    // Tiles of the new rectangle that were already refined are not counted. The others must fill
    // the places from index 3 on without a gap, which the last loop checks.
    for (std::size_t i = 3; i < order.size(); ++i) newlyVisible += intersects(order[i], panned);
    ASSERT_GT(newlyVisible, 0u);
    for (std::size_t i = 3; i < 3 + newlyVisible; ++i) EXPECT_TRUE(intersects(order[i], panned)) << i;
}

TEST(RenderSession, ASharpeningChangeRunsNoNetworkPass) {
    Engine engine;
    const auto source = makeSource(1400, 700);
    auto first = engine.enhancer.openSession(source, settingsWith(0.2), model);
    first->run({});
    ASSERT_EQ(engine.calls, 8);

    // Sharpening works on the model's output, so the kept tiles stay usable. Noise reduction is
    // part of what they were made from, and changing it from 0 to 0.5 makes them useless.
    EXPECT_TRUE(first->sameUpstream(settingsWith(0.9)));
    EXPECT_FALSE(first->sameUpstream(settingsWith(0.9, 0.5)));
    const auto second = RenderSession::resharpened(first, settingsWith(0.9));
    ASSERT_TRUE(second);
    std::vector<Kind> kinds;
    second->run([&](const RenderSession::Update& u) { kinds.push_back(u.kind); });
    // With every tile kept there is nothing to stand in for, so the finished picture is the only
    // update.
    EXPECT_EQ(kinds, std::vector<Kind>{Kind::finished});
    EXPECT_EQ(engine.calls, 8);
    // The first session is spent; the new picture is the fresh render's
    // within the rounding of the kept output.
    EXPECT_THROW(first->run({}), EnhanceError);
    EXPECT_EQ(engine.calls, 8);
    const auto fresh = engine.enhancer.render(source, settingsWith(0.9), model);
    EXPECT_LT(meanDifference(second->finish().image, fresh.image), 0.5);
    const auto before = engine.enhancer.render(source, settingsWith(0.2), model);
    // Shows that the new sharpening took effect; without this, returning the old picture could go
    // unnoticed if the two settings hardly differed.
    EXPECT_GT(meanDifference(second->finish().image, before.image), 1.0);
}

TEST(RenderSession, AnAiDetailChangeRunsNoNetworkPass) {
    Engine engine;
    const auto source = makeSource(1400, 700);
    const auto withDetail = [](double detail) {
        EnhanceSettings s = settingsWith(0.4);
        s.aiDetail = detail;
        return s;
    };
    auto session = engine.enhancer.openSession(source, withDetail(1), model);
    session->run({});
    ASSERT_EQ(engine.calls, 8);
    const auto full = session->finish().image;

    EXPECT_TRUE(session->sameUpstream(withDetail(0.6)));
    EXPECT_FALSE(session->sameUpstream([&] {
        EnhanceSettings s = withDetail(0.6);
        s.factor = UpscaleFactor::x4;
        return s;
    }()));
    // Going through 0 and back to 1 shows that the model's output is kept even while none of it is
    // visible in the picture.
    for (const double detail : {0.6, 0.0, 1.0}) {
        SCOPED_TRACE(detail);
        const int calls = engine.calls;
        // The new session takes the place of the one it was made from, so each round builds on the
        // last and not on the first session.
        session = RenderSession::resharpened(session, withDetail(detail));
        ASSERT_TRUE(session);
        std::vector<Kind> kinds;
        session->run([&](const RenderSession::Update& u) { kinds.push_back(u.kind); });
        EXPECT_EQ(kinds, std::vector<Kind>{Kind::finished});
        EXPECT_EQ(engine.calls, calls);
        const auto picture = session->finish().image;
        const auto fresh = engine.enhancer.render(source, withDetail(detail), model);
        engine.calls = calls;  // the fresh render's own frames
        EXPECT_LT(meanDifference(picture, fresh.image), 0.5);
        if (detail == 0.0) {
            // Nothing of the model is left: exactly the Lanczos path.
            const auto lanczos = engine.enhancer.render(source, withDetail(0), {ModelState::ready(), {4}, false});
            EXPECT_EQ(bytesOf(picture), bytesOf(lanczos.image));
        }
        if (detail == 0.6) {
            // The mixed picture must also move away from full detail, or ignoring the setting
            // would pass.
            EXPECT_GT(meanDifference(picture, full), 0.5);
        }
    }

    // Refined from the start below full detail, the finished picture is the
    // render's own.
    Engine other;
    const auto mixed = other.enhancer.openSession(source, withDetail(0.6), model);
    EXPECT_EQ(bytesOf(mixed->finish().image), bytesOf(other.enhancer.render(source, withDetail(0.6), model).image));
}

TEST(RenderSession, AStoppedRenderKeepsItsTilesForTheNextRunOrTheSharpeningChange) {
    Engine engine;
    std::stop_source stop;
    engine.onFrame = [&](int call) {
        // The request comes during the third frame, but this upscaler still delivers it. That tile
        // is drawn and published before run() throws, hence three refined updates below.
        if (call == 3) stop.request_stop();
    };
    const auto source = makeSource(1400, 700);
    auto session = engine.enhancer.openSession(source, settingsWith(0.3), model);
    std::vector<Kind> kinds;
    EXPECT_THROW(session->run([&](const RenderSession::Update& u) { kinds.push_back(u.kind); }, stop.get_token()),
                 EnhanceError);
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::standIn, Kind::refined, Kind::refined, Kind::refined}));
    EXPECT_EQ(session->tilesDone(), 3u);

    // Sharpening changed: the stand-in again, with the three tiles in it,
    // then only the five missing tiles.
    const auto next = RenderSession::resharpened(session, settingsWith(0.8));
    std::vector<RenderSession::Update> updates;
    next->run([&](const RenderSession::Update& u) { updates.push_back(u); });
    ASSERT_EQ(updates.size(), 7u);
    EXPECT_EQ(updates.front().kind, Kind::standIn);
    EXPECT_EQ(updates.front().pending.size(), 5u);
    EXPECT_EQ(engine.calls, 8);
    const auto fresh = engine.enhancer.render(source, settingsWith(0.8), model);
    EXPECT_LT(meanDifference(*updates.back().pixels, fresh.image), 0.5);
}

TEST(RenderSession, AStopGivesUpTheFrameInProgressAndTheNextRunDoesItAgain) {
    Engine engine;
    engine.stopsInside = true;
    std::stop_source stop;
    engine.onFrame = [&](int call) {
        if (call == 3) stop.request_stop();
    };
    const auto source = makeSource(1400, 700);
    const auto session = engine.enhancer.openSession(source, settingsWith(0.3), model);
    EXPECT_THROW(session->run({}, stop.get_token()), EnhanceError);
    // The third frame was run but given up, so only two of the eight tiles are done and six are
    // still pending.
    EXPECT_EQ(session->tilesDone(), 2u);
    EXPECT_EQ(session->pendingRegions().size(), 6u);

    const auto result = session->finish();
    // Three calls before the stop, of which two counted, and six more for the pending tiles, the
    // abandoned one included: 3 + 6 = 9.
    EXPECT_EQ(engine.calls, 9);
    engine.onFrame = {};
    EXPECT_EQ(bytesOf(result.image), bytesOf(engine.enhancer.render(source, settingsWith(0.3), model).image));
}

TEST(RenderSession, AModelFailureFinishesOnTheLanczosPath) {
    Engine engine;
    engine.onFrame = [](int call) {
        // The second frame fails, after one tile has already been refined. The result must still
        // equal the pure Lanczos picture, so that tile may not stay in it.
        if (call == 2) throw EnhanceError::engine("the AI model failed: boom");
    };
    const auto source = makeSource(1400, 700);
    const auto session = engine.enhancer.openSession(source, settingsWith(0.3), model);
    const auto result = session->finish();
    EXPECT_EQ(result.engine, EngineKind::coreImage);
    EXPECT_EQ(result.engineNote, Enhancer::fallbackNote(EnhanceError::engine("the AI model failed: boom")));
    const auto lanczos = engine.enhancer.render(source, settingsWith(0.3), {ModelState::ready(), {4}, false});
    EXPECT_EQ(bytesOf(result.image), bytesOf(lanczos.image));
}

TEST(RenderSession, TheViewMovesAndReadsFromAnotherThreadWhileItRuns) {
    Engine engine;
    const auto source = makeSource(1400, 700);
    const auto session = engine.enhancer.openSession(source, settingsWith(0.3), model, {0, 0, 500, 500});
    std::atomic<bool> finished{false};
    // The thread is joined when it goes out of scope, so finished must be set before that or the
    // join would not return. What it uses is declared earlier and therefore outlives it.
    std::jthread view([&] {
        for (int i = 0; !finished; ++i) {
            session->setVisible({double(i % 2000), 0, 800, 600});
            EXPECT_LE(session->tilesDone() + session->pendingRegions().size(), session->tileCount());
            std::this_thread::yield();
        }
    });
    std::size_t refined = 0;
    session->run([&](const RenderSession::Update& u) { refined += u.kind == Kind::refined; });
    finished = true;
    // Each move reorders the pending tiles while others are being worked on; one lost or done
    // twice would show in this count or in the number of calls.
    EXPECT_EQ(refined, session->tileCount());
    EXPECT_EQ(engine.calls, int(session->tileCount()));
}
