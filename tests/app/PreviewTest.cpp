// Preview scheduling: the debounce, cancellation and late results, what
// keeps a preview current, large previews, failures and the model going away.
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "core/EnhanceError.h"
#include "engine/RenderPlan.h"

#include <vips/vips8>

namespace velmora::apptest {

namespace {

using namespace std::chrono_literals;

// A model with one picture, selected, whose first preview is published.
struct PreviewFixture : ModelFixture {
    explicit PreviewFixture(int width = 48, int height = 36, std::function<void(UserDefaults&)> prepare = {},
                            const std::string& name = "photo.png")
        : ModelFixture({}, std::move(prepare)) {
        path = dir / name;
        writePicture(path, width, height);
        model->add({fileUrl(path)});
    }
    bool ready() { return model->adding() == 0 && model->preview().has_value() && !model->working(); }

    TestFolder dir;
    fs::path path;
};

EnhanceSettings withDenoise(EnhanceSettings s, double denoise) {
    s.denoise = denoise;
    return s;
}

}  // namespace

class PreviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void selectingPublishesPreviewAndBefore() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        const PreviewResult& p = *model.preview();
        QCOMPARE(p.itemID, *model.selection());
        QCOMPARE(p.outputSize(), QSize(96, 72));  // 2× by default
        QCOMPARE(p.picture.width(), 96);
        QCOMPARE(p.look, model.settings().look());
        QVERIFY(model.previewIsCurrent());
        QVERIFY(model.before().valid());
        QCOMPARE(model.before().width(), 48);
        QCOMPARE(p.engine, EngineKind::coreImage);
        QVERIFY(!p.note.empty());
        QVERIFY(p.properties && p.properties->count("PixelWidth"));
        // The views read the same through the property system.
        const QVariant published = model.property("preview");
        QCOMPARE(published.value<PreviewResult>().itemIDText(), model.selectionText());
        QVERIFY(!model.property("working").isValid());
    }

    // What the controls are told before anything renders: a picture with
    // see-through parts never goes to the model (so AI detail means nothing
    // for it), and at AI detail 0 the model is not run, though the setting
    // still applies to the picture.
    void thePlanKnowsSeeThroughPicturesAndAiDetail() {
        ModelFixture f([](AppServices& services) {
            services.modelState = [] { return ModelState::ready(); };
            services.nativeFactors = [] { return std::vector<std::int64_t>{4}; };
        });
        TestFolder dir;
        const fs::path clear = dir / "clear.png", opaque = dir / "opaque.png";
        vips::VImage::black(48, 36, vips::VImage::option()->set("bands", 4)).pngsave(clear.c_str());
        writePicture(opaque, 48, 36);
        AppModel& model = *f.model;
        model.add({fileUrl(clear), fileUrl(opaque)});
        QTRY_COMPARE_WITH_TIMEOUT(model.items().size(), size_t(2), 30000);
        const PhotoItem& seeThrough = model.items()[0];
        const PhotoItem& plain = model.items()[1];
        QVERIFY(seeThrough.hasAlpha);
        QVERIFY(!plain.hasAlpha);

        struct Case {
            const PhotoItem* item;
            double aiDetail;
            EngineKind engine;
            const char* note;
            bool modelEnlarges;
        };
        for (const Case& c : {Case{&seeThrough, 1.0, EngineKind::coreImage, RenderPlan::alphaNote, false},
                              Case{&seeThrough, 0.0, EngineKind::coreImage, RenderPlan::alphaNote, false},
                              Case{&plain, 1.0, EngineKind::superResolution, "The on-device AI model.", true},
                              Case{&plain, 0.0, EngineKind::coreImage, "With AI detail at 0 the Lanczos path is used.",
                                   true}}) {
            EnhanceSettings settings = model.settings();
            settings.aiDetail = c.aiDetail;
            model.setSettings(settings);
            const auto planned = model.plan(*c.item);
            QCOMPARE(planned.engine, c.engine);
            QCOMPARE(QString::fromStdString(planned.note), QString::fromUtf8(c.note));
            const QVariantMap shown = model.planFor(c.item->id.toString(QUuid::WithoutBraces));
            QCOMPARE(shown.value(QStringLiteral("modelEnlarges")).toBool(), c.modelEnlarges);
        }
    }

    void slidersAreDebounced() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        const int before = f.probe->renders();

        model.setSettings(withDenoise(model.settings(), 0.6));
        QCOMPARE(model.working(), std::optional<double>(0.0));  // accepted at once, during the wait too
        QVERIFY(!model.previewIsCurrent());
        QTest::qWait(200);
        const auto second = std::chrono::steady_clock::now();
        model.setSettings(withDenoise(model.settings(), 0.7));  // within the wait: restarts it
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 30000);

        QCOMPARE(f.probe->renders(), before + 1);  // only the last value is rendered
        const auto started = f.probe->callTimes().back();
        QVERIFY2(started - second >= 440ms, "the render started before the 0.45-second wait was over");
        QCOMPARE(model.preview()->look.denoise, 0.7);
        QCOMPARE(f.probe->originals(), 1);  // the before picture is made once per item
    }

    void exportSettingsKeepThePreviewCurrent() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        QSignalSpy workingSpy(&model, &AppModel::workingChanged);
        EnhanceSettings s = model.settings();
        s.format = ExportFormat::png;
        s.quality = 0.55;
        model.setSettings(s);
        QVERIFY(model.previewIsCurrent());
        QTest::qWait(600);
        QCOMPARE(workingSpy.count(), 0);
        QCOMPARE(f.probe->renders(), 1);
        QCOMPARE(EnhanceSettings::load(f.defaults), s);  // stored at once
    }

    void aLateResultOfACancelledRequestIsDropped() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        // The next render is held and then finishes as if it had missed its
        // cancellation.
        f.probe->holdCall(f.probe->renders() + 1);
        f.probe->ignoreStopWhenHeld = true;
        model.schedulePreview(0);  // current: nothing is rendered
        QCOMPARE(f.probe->renders(), 1);
        model.setSettings(withDenoise(model.settings(), 0.1));
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->held(), 30000);
        const int finishedBefore = f.probe->finishedRenders();
        model.setSettings(withDenoise(model.settings(), 0.9));  // a newer request
        QTest::qWait(100);
        f.probe->release();
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->finishedRenders() >= finishedBefore + 2, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 30000);
        QTest::qWait(200);  // room for the late result to arrive, if it were going to
        QCOMPARE(model.preview()->look.denoise, 0.9);
        QVERIFY(model.previewIsCurrent());
    }

    void switchingPreferAIOffAndOnKeepsThePreview() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        const BitmapRef shown = model.preview()->picture;
        f.probe->holdCall(2);
        f.probe->ignoreStopWhenHeld = true;
        model.setPreferAI(false);
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->held(), 30000);
        model.setPreferAI(true);  // current again: cancels the render the first switch started
        QVERIFY(model.previewIsCurrent());
        QVERIFY(!model.working());
        f.probe->release();
        QTRY_COMPARE_WITH_TIMEOUT(f.probe->finishedRenders(), 2, 30000);
        QTest::qWait(200);
        // The cancelled render's result never replaces the preview on show.
        QCOMPARE(model.preview()->picture, shown);
        QVERIFY(model.previewIsCurrent());
        QCOMPARE(f.probe->renders(), 2);
    }

    void aLargePreviewIsReleasedBeforeTheNextRender_data() {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("released");
        QTest::newRow("a small one stays until replaced") << 48 << 36 << false;
        // 4×: 1252 × 1200 → 5008 × 4800 = 24,038,400 pixels.
        QTest::newRow("above 24,000,000 pixels go") << 1252 << 1200 << true;
    }

    void aLargePreviewIsReleasedBeforeTheNextRender() {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, released);
        EnhanceSettings large;
        large.factor = UpscaleFactor::x4;
        large.denoise = 0;
        large.sharpen = 0;
        large.autoEnhance = false;
        PreviewFixture f(width, height, [&](UserDefaults& store) { large.save(store); });
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 120000);
        AppModel& model = *f.model;
        QCOMPARE(model.preview()->outputPixels(), std::int64_t(width) * 4 * height * 4);

        f.probe->holdCall(f.probe->renders() + 1);
        model.setSettings(withDenoise(model.settings(), 0.5));
        // Dropped when the request is accepted, before the wait and the render.
        QCOMPARE(!model.preview().has_value(), released);
        f.probe->release();
    }

    void deselectingClearsEverything() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        model.setErrorText(QStringLiteral("shown"));
        QSignalSpy selectionSpy(&model, &AppModel::selectionChanged);
        model.setSelectionText(QString());
        QCOMPARE(selectionSpy.count(), 1);
        QVERIFY(!model.preview());
        QVERIFY(!model.before().valid());
        QVERIFY(model.errorText().isEmpty());
        QVERIFY(!model.working());
        model.setSelectionText(QString());  // the same value again: nothing happens
        QCOMPARE(selectionSpy.count(), 1);
    }

    void anUnreadablePictureShowsTheEngineMessage() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        writePicture(f.dir / "other.png", 40, 40);
        model.add({fileUrl(f.dir / "other.png")});
        QTRY_COMPARE_WITH_TIMEOUT(model.items().size(), size_t(2), 30000);
        const QUuid broken = model.items()[0].id;
        const QUuid other = model.items()[1].id;
        writeJunk(f.path);  // the file is damaged after it was listed
        model.setSelection(other);
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent(), 30000);

        model.setSelection(broken);
        QTRY_COMPARE_WITH_TIMEOUT(model.errorText(),
                                  QString::fromStdString(EnhanceError::unreadable("photo.png").message()), 30000);
        QVERIFY(!model.working());
        QVERIFY(!model.preview());  // it belonged to the other picture
        model.setSelection(other);
        QVERIFY(model.errorText().isEmpty());
    }

    void aPictureThatFailedIsTriedAgainWhenSelectedAgain() {
        PreviewFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        writePicture(f.dir / "other.png", 40, 40);
        model.add({fileUrl(f.dir / "other.png")});
        QTRY_COMPARE_WITH_TIMEOUT(model.items().size(), size_t(2), 30000);
        const QUuid broken = model.items()[0].id;
        const QUuid other = model.items()[1].id;
        writeJunk(f.path);
        model.setSelection(other);
        model.setSelection(broken);
        QTRY_VERIFY_WITH_TIMEOUT(model.items()[0].unreadable, 30000);
        QVERIFY(!model.items()[0].tooLarge);
        QVERIFY(!model.errorText().isEmpty());

        // Mended meanwhile: selected again, it is opened and previewed.
        writePicture(f.path, 48, 36);
        model.setSelection(other);
        model.setSelection(broken);
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 30000);
        QCOMPARE(model.preview()->itemID, broken);
        QVERIFY(!model.items()[0].unreadable);
        QVERIFY(model.before().valid());
        QVERIFY(model.errorText().isEmpty());
    }

    void destroyingTheModelDoesNotWaitForARender() {
        auto f = std::make_unique<PreviewFixture>();
        f->probe->holdCall(1);
        QTRY_VERIFY_WITH_TIMEOUT(f->probe->held(), 30000);
        // The render is held: a destructor that waited for it would never return.
        auto probe = f->probe;
        f->model.reset();
        probe->release();
        f.reset();
        // The render goes on without its model (stopped, its result dropped).
        QTest::qWait(100);
    }
};

static SuiteRegistration<PreviewTest> registration("PreviewTest");

}  // namespace velmora::apptest

#include "PreviewTest.moc"
