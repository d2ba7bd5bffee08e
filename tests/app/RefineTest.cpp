// The preview on the model path: the stand-in first, tiles in the order of
// what is on screen, finished regions published as patches, the network's
// output kept for a change of sharpening, and a save that finishes the same
// render. The model is a nearest-neighbour enlargement behind the engine's
// upscaler seam, so that the tests are fast and count its passes.
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "TestSupport.h"
#include "engine/Enhancer.h"
#include "engine/RenderSession.h"

namespace velmora::apptest {

namespace {

// Counts the calls that pass it and holds the one with a chosen number
// until released.
class CallGate {
public:
    int calls() const { return calls_; }
    void holdCall(int number) {
        std::lock_guard lock(mutex_);
        holdNumber_ = number;
        held_ = released_ = false;
    }
    void holdNextCall() { holdCall(calls_ + 1); }
    bool held() const {
        std::lock_guard lock(mutex_);
        return held_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    void pass() {
        const int call = ++calls_;
        std::unique_lock lock(mutex_);
        if (call == holdNumber_) {
            held_ = true;
            changed_.wait(lock, [&] { return released_; });
        }
    }

private:
    std::atomic<int> calls_{0};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int holdNumber_ = 0;
    bool held_ = false;
    bool released_ = false;
};

// The network behind the seam: its frames pass a gate.
class FakeModel : public CallGate {
public:
    Image upscale(const Image& frame) {
        pass();
        return Image(frame.vips().zoom(4, 4).copy_memory());
    }

    const Enhancer& enhancer() const { return enhancer_; }

private:
    struct Upscaler : FrameUpscaler {
        FakeModel* model;
        explicit Upscaler(FakeModel* m) : model(m) {}
        std::int64_t factor() const override { return 4; }
        Image upscale(const Image& frame) override { return model->upscale(frame); }
    };

    Enhancer enhancer_{[this](PixelSize, FrameMode) { return std::make_unique<Upscaler>(this); }};
};

// A 1400 × 700 picture, 2× with the model ready: 2800 × 1400, 4 × 2 tiles.
struct RefineFixture : ModelFixture {
    explicit RefineFixture(QRectF visible = {}, std::shared_ptr<FakeModel> made = std::make_shared<FakeModel>(),
                           std::shared_ptr<std::atomic<int>> loadCount = std::make_shared<std::atomic<int>>(0),
                           std::shared_ptr<CallGate> gate = std::make_shared<CallGate>())
        : ModelFixture([made, loadCount, gate](AppServices& services) {
              services.load = [load = services.load, loadCount](const std::string& path) {
                  ++*loadCount;
                  return load(path);
              };
              services.modelState = [] { return ModelState::ready(); };
              services.nativeFactors = [] { return std::vector<std::int64_t>{4}; };
              services.openSession = [made, gate](const SourceImage& source, const EnhanceSettings& settings,
                                                  const EngineCapabilities& caps, Rect visible) {
                  gate->pass();
                  return made->enhancer().openSession(source, settings, caps, visible);
              };
          }),
          fake(std::move(made)),
          loads(std::move(loadCount)),
          opening(std::move(gate)) {
        model->setVisibleRegion(visible);
        path = dir / "wide.png";
        writePicture(path, 1400, 700);
        fs::create_directories(out);
        connect();
        model->add({fileUrl(path)});
    }
    ~RefineFixture() {
        opening->release();
        fake->release();
    }

    void connect() {
        QObject::connect(model.get(), &AppModel::previewChanged, model.get(), [this] {
            if (const auto& p = model->preview()) published.push_back(*p);
        });
    }
    bool finished() const {
        return model->previewIsCurrent() && !model->preview()->isRefining() && !model->working();
    }
    std::vector<QRect> patchOrder() const {
        std::vector<QRect> rects;
        if (model->preview() && model->preview()->patchSet)
            for (const auto& patch : *model->preview()->patchSet) rects.push_back(patch.rect);
        return rects;
    }

    std::shared_ptr<FakeModel> fake;
    std::shared_ptr<std::atomic<int>> loads;  // pictures loaded through the services
    std::shared_ptr<CallGate> opening;        // the services' session opening
    TestFolder dir;
    fs::path path;
    fs::path out = dir / "Enhanced copies";
    std::vector<PreviewResult> published;
};

EnhanceSettings with(EnhanceSettings s, double denoise, double sharpen) {
    s.denoise = denoise;
    s.sharpen = sharpen;
    return s;
}

}  // namespace

class RefineTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void theStandInComesFirstAndTilesFillIn() {
        RefineFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        const PreviewResult& p = *f.model->preview();
        QCOMPARE(p.engine, EngineKind::superResolution);
        QCOMPARE(p.picture.width(), 2800);
        QCOMPARE(f.fake->calls(), 8);
        QCOMPARE(f.probe->renders(), 0);  // no second, whole-picture render

        // Published: the stand-in with all eight tiles pending, then one patch
        // per tile over that same picture, then the finished picture.
        QCOMPARE(f.published.size(), std::size_t(10));
        const PreviewResult& standIn = f.published[f.published.size() - 10];
        QCOMPARE(standIn.pending.size(), std::size_t(8));
        QCOMPARE(standIn.patchCount(), std::size_t(0));
        for (std::size_t i = 1; i <= 8; ++i) {
            const PreviewResult& step = f.published[f.published.size() - 10 + i];
            QCOMPARE(step.picture, standIn.picture);
            QCOMPARE(step.patchCount(), i);
            QCOMPARE(step.tilesDone, int(i));
            QCOMPARE(step.pending.size(), 8 - i);
        }
        // The finished picture is the render's own picture, completed: no
        // copy of it was made for any publication; it comes under a handle of
        // its own, so that views take its final pixels.
        QCOMPARE(p.picture.bitmap(), standIn.picture.bitmap());
        QVERIFY(!(p.picture == standIn.picture));
        QCOMPARE(p.patchCount(), std::size_t(0));
    }

    void visibleTilesComeFirstAndAPanReordersTheRest() {
        const QRect visible(2000, 800, 700, 500);
        RefineFixture f(visible);
        f.fake->holdCall(3);
        QTRY_VERIFY_WITH_TIMEOUT(f.fake->held() && f.model->previewSession(), 60000);
        const QRect panned(0, 0, 600, 400);
        f.model->setVisibleRegion(panned);
        f.fake->release();
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);

        // The last refining publication holds every patch in the order made.
        std::vector<QRect> order;
        for (const auto& p : f.published)
            if (p.patchCount() > order.size() && p.patchSet) {
                order.clear();
                for (const auto& patch : *p.patchSet) order.push_back(patch.rect);
            }
        const int tiles = f.published.back().tiles;
        QCOMPARE(int(order.size()), tiles);
        QCOMPARE(f.fake->calls(), tiles);  // no tile twice
        std::set<std::pair<int, int>> distinct;
        for (const QRect& r : order) distinct.insert({r.x(), r.y()});
        QCOMPARE(int(distinct.size()), tiles);

        std::size_t first = 0;
        while (first < order.size() && order[first].intersects(visible)) ++first;
        QVERIFY(first >= 1);
        for (std::size_t i = first; i < order.size(); ++i) QVERIFY(!order[i].intersects(visible));
        // From the fourth tile on, those on screen after the pan come first.
        std::size_t next = 3;
        while (next < order.size() && order[next].intersects(panned)) ++next;
        QVERIFY(next > 3);
        for (std::size_t i = next; i < order.size(); ++i) QVERIFY(!order[i].intersects(panned));
    }

    void aSharpeningOrAiDetailChangeRunsNoNetworkPassAndAnUpstreamChangeDiscardsTheKeptOutput() {
        RefineFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        AppModel& model = *f.model;
        const auto firstPicture = model.preview()->picture;
        QCOMPARE(f.fake->calls(), 8);
        const int loads = f.loads->load();

        // Nor does it load the picture again.
        model.setSettings(with(model.settings(), model.settings().denoise, 0.9));
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        QCOMPARE(f.fake->calls(), 8);
        QCOMPARE(f.loads->load(), loads);
        QCOMPARE(model.preview()->look.sharpen, 0.9);
        QVERIFY(!(model.preview()->picture == firstPicture));

        // So does a change of AI detail.
        SettingsValue value = model.settingsValue();
        value.setAiDetail(0.6);
        model.setSettingsValue(value);
        QTRY_VERIFY_WITH_TIMEOUT(f.finished() && model.preview()->look.aiDetail == 0.6, 60000);
        QCOMPARE(f.fake->calls(), 8);
        QCOMPARE(f.loads->load(), loads);

        model.setSettings(with(model.settings(), 0.7, 0.9));
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        QCOMPARE(f.fake->calls(), 16);
        QCOMPARE(f.loads->load(), loads + 1);
        QCOMPARE(model.preview()->look.denoise, 0.7);
        QCOMPARE(f.probe->renders(), 0);
    }

    void partialPublicationsNeverMixTwoSettings() {
        RefineFixture f;
        f.fake->holdCall(3);
        QTRY_VERIFY_WITH_TIMEOUT(f.fake->held(), 60000);
        AppModel& model = *f.model;
        const double oldDenoise = model.settings().denoise;
        // Changed mid-refinement: the stopped render's third tile still
        // finishes, but nothing more of the old settings is published.
        model.setSettings(with(model.settings(), 0.8, model.settings().sharpen));
        const std::size_t changedAt = f.published.size();
        QTest::qWait(600);
        f.fake->release();
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        QCOMPARE(model.preview()->look.denoise, 0.8);

        for (std::size_t i = changedAt; i < f.published.size(); ++i)
            QVERIFY2(f.published[i].look.denoise != oldDenoise, "the cancelled settings were published");
        // Every patch lies over the stand-in of its own settings.
        for (std::size_t i = 1; i < f.published.size(); ++i) {
            const PreviewResult& p = f.published[i];
            if (p.patchCount() == 0) continue;
            const PreviewResult& before = f.published[i - 1];
            QCOMPARE(p.picture, before.picture);
            QCOMPARE(p.look, before.look);
        }
    }

    void aSaveDuringRefinementFinishesTheSameRender() {
        RefineFixture f;
        f.fake->holdCall(3);
        QTRY_VERIFY_WITH_TIMEOUT(f.fake->held(), 60000);
        AppModel& model = *f.model;
        const fs::path early = f.out / "early", late = f.out / "late";
        fs::create_directories(early);
        fs::create_directories(late);

        model.saveSelected(SaveDestination::folder(early.string()));
        QVERIFY(model.saving());
        f.fake->release();
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 60000);
        QVERIFY2(model.errorText().isEmpty(), qPrintable(model.errorText()));
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        model.saveSelected(SaveDestination::folder(late.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 60000);

        const std::string name = "wide-enhanced-2x.jpg";
        const std::string bytes = readBytes(early / name);
        QVERIFY(bytes.size() > 1000);
        QVERIFY(bytes == readBytes(late / name));
        QCOMPARE(f.fake->calls(), 8);  // one render for both
        QCOMPARE(f.probe->renders(), 0);
    }

    void selectingAnotherPictureMidRefinementPublishesNothingMore() {
        RefineFixture f;
        f.fake->holdCall(2);
        QTRY_VERIFY_WITH_TIMEOUT(f.fake->held(), 60000);
        AppModel& model = *f.model;
        const QUuid first = *model.selection();
        const fs::path other = f.dir / "other.png";
        writePicture(other, 40, 30);
        model.add({fileUrl(other)});
        QTRY_VERIFY_WITH_TIMEOUT(model.adding() == 0 && model.items().size() == 2, 30000);
        model.setSelection(model.items()[1].id);
        const std::size_t changedAt = f.published.size();
        f.fake->release();
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 60000);
        QTest::qWait(300);
        for (std::size_t i = changedAt; i < f.published.size(); ++i) QVERIFY(f.published[i].itemID != first);
        QVERIFY(f.fake->calls() <= 3);  // the first picture's render stopped
    }

    // Refinement stopped half way by something the person undid or that
    // ended by itself goes on to the last tile.
    void aStoppedRefinementGoesOnOnceNothingChanges_data() {
        QTest::addColumn<QString>("interruption");
        QTest::newRow("a slider moved and put back within the wait") << QStringLiteral("slider");
        QTest::newRow("the AI switched off and on") << QStringLiteral("ai switch");
        QTest::newRow("a batch run") << QStringLiteral("batch");
    }

    void aStoppedRefinementGoesOnOnceNothingChanges() {
        QFETCH(QString, interruption);
        RefineFixture f;
        f.fake->holdCall(3);  // two of the eight tiles done, the third under way
        QTRY_VERIFY_WITH_TIMEOUT(f.fake->held(), 60000);
        AppModel& model = *f.model;
        QTRY_VERIFY_WITH_TIMEOUT(model.preview() && model.preview()->tilesDone == 2, 60000);
        if (interruption == QStringLiteral("slider")) {
            const EnhanceSettings was = model.settings();
            model.setSettings(with(was, 0.9, was.sharpen));
            model.setSettings(was);
        } else if (interruption == QStringLiteral("ai switch")) {
            model.setPreferAI(false);
            model.setPreferAI(true);
        } else {
            model.startBatch(SaveDestination::folder(f.out.string()));
            QVERIFY(model.batchRunning());
        }
        f.fake->release();
        if (interruption == QStringLiteral("batch")) {
            QTRY_VERIFY_WITH_TIMEOUT(!model.batchRunning(), 60000);
            QCOMPARE(model.batch()->done, 1);
        }
        QTRY_VERIFY_WITH_TIMEOUT(f.finished(), 60000);
        const PreviewResult& p = *model.preview();
        QCOMPARE(p.engine, EngineKind::superResolution);
        QCOMPARE(p.tiles, 8);
        QCOMPARE(p.tilesDone, p.tiles);
        QVERIFY(p.pending.empty());
        // Nothing upstream changed: the finished tiles were not made again.
        if (interruption != QStringLiteral("ai switch")) QCOMPARE(f.fake->calls(), 8);
    }

    void theModelGoingAwayWhileASessionOpensLeavesTheWorkToEndOnItsOwn() {
        // The worker learns nothing of the model's end until it polls: it
        // must then reach neither the model nor anything of it.
        auto f = std::make_unique<RefineFixture>();
        QTRY_VERIFY_WITH_TIMEOUT(f->finished(), 60000);
        f->opening->holdNextCall();
        f->model->setSettings(with(f->model->settings(), 0.7, f->model->settings().sharpen));
        QTRY_VERIFY_WITH_TIMEOUT(f->opening->held(), 60000);
        const auto fake = f->fake;
        const int calls = fake->calls();
        f->model.reset();
        f->opening->release();
        QTest::qWait(500);
        QVERIFY(fake->calls() <= calls + 1);  // stopped before its second frame at most
        f.reset();
    }
};

static SuiteRegistration<RefineTest> registration("RefineTest");

}  // namespace velmora::apptest

#include "RefineTest.moc"
