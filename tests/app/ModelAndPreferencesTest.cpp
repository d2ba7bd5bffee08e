// The on-device model's download followed to the end, the stored
// preferences and the QSettings store.
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>

#include "TestSupport.h"
#include "app/QSettingsDefaults.h"
#include "superres/SuperResolution.h"

namespace velmora::apptest {

namespace {

// Points the model store and its download source somewhere for the life of
// the object.
struct ModelPlaces {
    // The environment belongs to the whole process, so both variables are overwritten here and
    // dealt with again in the destructor. The old store folder has to be read before the first
    // setenv replaces it.
    ModelPlaces(const fs::path& store, const std::string& source) {
        if (const char* was = std::getenv("VELMORA_MODEL_DIR")) previousStore = was;
        ::setenv("VELMORA_MODEL_DIR", store.c_str(), 1);
        ::setenv("VELMORA_MODEL_SOURCE", source.c_str(), 1);
    }
    // Puts the earlier store folder back and removes the source altogether. An object must
    // therefore outlive each model that is to use its places.
    ~ModelPlaces() {
        ::setenv("VELMORA_MODEL_DIR", previousStore.c_str(), 1);
        ::unsetenv("VELMORA_MODEL_SOURCE");
    }
    // A copy rather than the pointer from getenv, because a later setenv may invalidate what that
    // pointer refers to.
    std::string previousStore;
};

// Gives only the kind as text and leaves out the fraction a download carries, so the waits below
// do not depend on how far a download has come.
std::string kindOf(const AppModel& model) { return model.modelStateValue().kind().toStdString(); }

}  // namespace

// Qt Test runs each private slot as a test of its own. A slot ending in _data only fills the table
// for the slot of the same name, which then runs once per row. The class has no fields, so nothing
// passes from one test to the next through it.
class ModelAndPreferencesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs the real download service twice behind a counter. The first source is a missing file
    // and ends in "failed"; the second is a copy of the package and ends in "ready". A preview
    // made before the download shows that the model later replaces it by itself.
    void theDownloadIsFollowedToReadyAndThePreviewRemade() {
        if (SuperResolution::nativeFactors().empty())
            QFAIL("this computer cannot run the super-resolution network (no AVX2): the download cannot be shown");
        // Declared before the places and the model, so it is destroyed after both of them, which
        // use paths inside it.
        TestFolder dir;
        const fs::path package = dir / "package.tgz";
        fs::copy_file(VELMORA_MODEL_PACKAGE, package);
        // First from a source that does not exist, then from the copy of the package.
        ModelPlaces places(dir / "models", "file://" + (dir / "missing.tgz").string());

        std::atomic<int> downloads{0};
        EnhanceSettings fourTimes;
        fourTimes.factor = UpscaleFactor::x4;
        // The first function changes the services the model is given. The second fills the store
        // beforehand, so the model already starts with a factor of 4.
        ModelFixture f(
            [&](AppServices& services) {
                // The capture copies the existing service before the assignment replaces it.
                // Without that copy the wrapper would end up calling itself.
                services.downloadModel = [&downloads, real = services.downloadModel](const auto& progress, auto stop) {
                    ++downloads;
                    return real(progress, stop);
                };
            },
            [&](UserDefaults& store) { fourTimes.save(store); });
        AppModel& model = *f.model;
        QCOMPARE(kindOf(model), std::string("downloadNeeded"));
        writePicture(dir / "small.png", 40, 30);
        model.add({fileUrl(dir / "small.png")});
        // The first preview has to be finished before the download starts, or the two checks below
        // could not show a picture made without the model.
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 30000);
        QCOMPARE(model.preview()->engine, EngineKind::coreImage);
        QVERIFY(!model.preview()->modelReady);

        model.downloadModelIfNeeded();
        QCOMPARE(model.modelState(), ModelState::downloading(0));  // at once
        model.downloadModelIfNeeded();                              // one task only
        // Two calls were made while the state was "downloading", yet the counter checked next
        // stands at 1.
        QTRY_COMPARE_WITH_TIMEOUT(kindOf(model), std::string("failed"), 30000);
        QCOMPARE(downloads.load(), 1);
        QVERIFY(!model.modelStateValue().message().isEmpty());

        ::setenv("VELMORA_MODEL_SOURCE", ("file://" + package.string()).c_str(), 1);
        std::vector<std::string> seen;
        // Connected only after the failure, so the list holds the changes of the second download
        // and none of the first.
        connect(&model, &AppModel::modelStateChanged, this, [&] { seen.push_back(kindOf(model)); });
        model.downloadModelIfNeeded();  // after a failure: a new download
        QCOMPARE(model.modelState(), ModelState::downloading(0));
        QTRY_COMPARE_WITH_TIMEOUT(kindOf(model), std::string("ready"), 120000);
        QCOMPARE(downloads.load(), 2);
        QCOMPARE(seen.back(), std::string("ready"));
        // The last entry is the "ready" checked just above, so end() - 1 leaves it out and only
        // the steps before it must be progress.
        QVERIFY(std::all_of(seen.begin(), seen.end() - 1, [](const auto& k) { return k == "downloading"; }));

        // The preview is made again by the model, with no action of the user.
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 120000);
        QCOMPARE(model.preview()->engine, EngineKind::superResolution);
        QVERIFY(model.preview()->modelReady);
        // 40 × 30 enlarged by the stored factor of 4 gives 160 × 120.
        QCOMPARE(model.preview()->outputSize(), QSize(160, 120));

        model.downloadModelIfNeeded();  // ready: nothing happens
        // Leaves time for a wrongly started background task to reach the counter before it is
        // read.
        QTest::qWait(50);
        QCOMPARE(downloads.load(), 2);
    }

    void noDownloadWhenTheModelIsUnsupported() {
        std::atomic<int> downloads{0};
        ModelFixture f([&](AppServices& services) {
            services.modelState = [] { return ModelState::unsupported(); };
            // Would count itself and turn the state to "ready", so a download started by mistake
            // shows up in both the counter and the kind.
            services.downloadModel = [&downloads](const auto&, auto) {
                ++downloads;
                return ModelState::ready();
            };
        });
        // Created after the model, so changes during its construction are not counted.
        QSignalSpy changes(f.model.get(), &AppModel::modelStateChanged);
        f.model->downloadModelIfNeeded();
        QTest::qWait(50);
        QCOMPARE(changes.count(), 0);
        QCOMPARE(downloads.load(), 0);
        QCOMPARE(kindOf(*f.model), std::string("unsupported"));
    }

    void aDownloadOfSomeoneElseIsPolled() {
        // The service says the download goes on elsewhere; polling finds it done.
        std::atomic<int> polls{0};
        ModelFixture f([&](AppServices& services) {
            // The old value of the counter decides: calls 0 and 1 answer that the download is half
            // done, call 2 and later answer "ready".
            services.modelState = [&polls] {
                return polls++ < 2 ? ModelState::downloading(0.5) : ModelState::ready();
            };
            // Ends while still reporting a download at 0.4. That result is not final, so the model
            // has to go on asking modelState until it hears something else.
            services.downloadModel = [](const auto& progress, auto) {
                progress(0.25);
                return ModelState::downloading(0.4);
            };
        });
        AppModel& model = *f.model;  // the initialiser asked once (downloading)
        model.downloadModelIfNeeded();
        QTRY_COMPARE_WITH_TIMEOUT(kindOf(model), std::string("ready"), 10000);
        // The third call is the first that can answer "ready", so fewer than three calls could not
        // have led here.
        QVERIFY(polls.load() >= 3);
    }

    void preferAIIsStoredAndDefaultsToTrue_data() {
        QTest::addColumn<int>("stored");  // -1 missing, 0 false, 1 true, 2 not a Boolean
        QTest::addColumn<bool>("expected");
        QTest::newRow("missing") << -1 << true;
        QTest::newRow("false") << 0 << false;
        QTest::newRow("true") << 1 << true;
        QTest::newRow("not a Boolean") << 2 << true;
    }

    void preferAIIsStoredAndDefaultsToTrue() {
        QFETCH(int, stored);
        QFETCH(bool, expected);
        ModelFixture f({}, [&](UserDefaults& store) {
            // The row with -1 writes nothing at all. The row with 2 stores bytes under the same
            // key, so the key exists but holds no Boolean, and the default of true has to apply.
            if (stored == 0 || stored == 1) store.setBoolean("preferAI", stored == 1);
            if (stored == 2) store.setData("preferAI", "yes");
        });
        QCOMPARE(f.model->preferAI(), expected);
    }

    void switchingPreferAIWritesAndSchedules() {
        TestFolder dir;
        writePicture(dir / "p.png", 32, 32);
        ModelFixture f;
        AppModel& model = *f.model;
        model.add({fileUrl(dir / "p.png")});
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 30000);
        QSignalSpy spy(&model, &AppModel::preferAIChanged);
        model.setPreferAI(false);
        QCOMPARE(f.defaults.boolean("preferAI"), std::optional<bool>(false));
        QCOMPARE(spy.count(), 1);
        QVERIFY(!model.previewIsCurrent());
        QCOMPARE(model.working(), std::optional<double>(0.0));  // scheduled without delay
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent() && !model.working(), 30000);
        QVERIFY(!model.preview()->preferAI);
        // Taking the key away behind the model's back makes the next write visible; otherwise the
        // value left by the first switch would hide a missing one.
        f.defaults.remove("preferAI");
        model.setPreferAI(false);  // the same value is written again, nothing else
        QCOMPARE(f.defaults.boolean("preferAI"), std::optional<bool>(false));
        QCOMPARE(spy.count(), 1);
        // One render for the added picture and one for the switch; the repeated call adds none.
        QCOMPARE(f.probe->renders(), 2);
    }

    void settingsAreStoredOnEveryChange() {
        ModelFixture f;
        EnhanceSettings s;
        s.factor = UpscaleFactor::x4;
        s.denoise = 1.7;  // stored brought into range
        f.model->setSettings(s);
        QCOMPARE(f.model->settings().factor, UpscaleFactor::x4);
        // Compared with the clamped copy, since the 1.7 set above is not what reaches the store.
        QCOMPARE(EnhanceSettings::load(f.defaults), s.clamped());
        // The views write single fields through the value type.
        SettingsValue value = f.model->settingsValue();
        value.setFormat(QStringLiteral("png"));
        value.setFactor(3);  // not a factor: ignored
        f.model->setSettingsValue(value);
        QCOMPARE(f.model->settings().format, ExportFormat::png);
        QCOMPARE(f.model->settings().factor, UpscaleFactor::x4);
        // Another model over the same store starts from them.
        AppModel again(f.defaults, f.probe->wrap(AppServices::standard()));
        QCOMPARE(again.settings().format, ExportFormat::png);
    }

    void aiDetailIsStoredAndOldSettingsLoadWithAllOfIt() {
        TestFolder dir;
        const QString file = QString::fromStdString((dir / "store.ini").string());
        {
            // Stored by a version without the setting.
            QSettingsDefaults store(file);
            // The neighbouring raw strings are joined into one JSON object. It has no entry for
            // aiDetail, which is why the model below must come up with 1.0 while it takes the
            // other values from here.
            store.setData("settings", R"({"factor":4,"denoise":0.2,"sharpen":0.7,"autoEnhance":false,)"
                                      R"("autoStrength":0.3,"format":"png","quality":0.8})");
            store.sync();
        }
        auto probe = std::make_shared<RenderProbe>();
        {
            // The store is declared before the model that refers to it, so the model is destroyed
            // first. The block ends both before the file is opened again.
            QSettingsDefaults store(file);
            AppModel model(store, probe->wrap(AppServices::standard()));
            QCOMPARE(model.settings().aiDetail, 1.0);
            QCOMPARE(model.settings().factor, UpscaleFactor::x4);
            QCOMPARE(model.settings().sharpen, 0.7);
            QCOMPARE(model.settingsValue().aiDetail(), 1.0);
            SettingsValue value = model.settingsValue();
            value.setAiDetail(0.6);
            model.setSettingsValue(value);
            store.sync();
        }
        QSettingsDefaults store(file);
        AppModel again(store, probe->wrap(AppServices::standard()));
        QCOMPARE(again.settings().aiDetail, 0.6);
        QCOMPARE(again.settings().format, ExportFormat::png);
    }

    void qsettingsKeepsBothKeysAcrossStores() {
        TestFolder dir;
        const QString file = QString::fromStdString((dir / "store.ini").string());
        {
            QSettingsDefaults store(file);
            store.setBoolean("preferAI", false);
            // The length is given because the text holds a zero byte, at which a plain C string
            // would end: 12 bytes of JSON, the zero and 5 more make 18.
            store.setData("settings", std::string("{\"factor\":4}\0bytes", 18));
            store.sync();
        }
        QSettingsDefaults store(file);
        QCOMPARE(store.boolean("preferAI"), std::optional<bool>(false));
        QCOMPARE(store.data("settings"), std::optional<std::string>(std::string("{\"factor\":4}\0bytes", 18)));
        // Each key is asked for as the other kind of value. Both answers must be empty, so neither
        // kind is converted into the other.
        QCOMPARE(store.boolean("settings"), std::optional<bool>());
        QCOMPARE(store.data("preferAI"), std::optional<std::string>());
        store.remove("preferAI");
        QCOMPARE(store.boolean("preferAI"), std::optional<bool>());

        // The standard store lives where QSettings keeps "Velmora"'s settings.
        {
            QSettingsDefaults standard;
            standard.setBoolean("preferAI", true);
            standard.sync();
        }
        // The variable must be set before this test runs, as a path cannot be built from a null
        // pointer. On Unix, QSettings keeps a file named after the application in a folder named
        // after the organisation below it.
        const fs::path config = std::getenv("XDG_CONFIG_HOME");
        QVERIFY(fs::exists(config / "Velmora" / "Velmora.conf"));
        QCOMPARE(QSettingsDefaults().boolean("preferAI"), std::optional<bool>(true));
    }
};

static SuiteRegistration<ModelAndPreferencesTest> registration("ModelAndPreferencesTest");

}  // namespace velmora::apptest

#include "ModelAndPreferencesTest.moc"
