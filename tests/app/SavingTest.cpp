// Saving one picture: reusing the preview, free names, beside the source,
// the HEIC fallback, the picture library and the messages.
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

#include "TestSupport.h"
#include "app/PhotoDelivery.h"
#include "output/photos/PhotosSaver.h"

namespace velmora::apptest {

namespace {

// Each test gets its own model with one 48 by 36 PNG already handed to it. The base is built
// first, so the model exists when the body adds the picture. `out` is built from `dir`, so `dir`
// must stay declared before it. Adding goes on after the constructor returns, so a test waits for
// ready() before it saves.
struct SaveFixture : ModelFixture {
    explicit SaveFixture(std::function<void(AppServices&)> adjust = {}) : ModelFixture(std::move(adjust)) {
        source = dir / "IMG_0042.png";
        writePicture(source, 48, 36);
        fs::create_directories(out);
        model->add({fileUrl(source)});
    }
    // Polled by QTRY_VERIFY_WITH_TIMEOUT, which runs the event loop between tries. Once the
    // picture is added, its preview current and no work left, a test can reason from the probe's
    // render count.
    bool ready() { return model->adding() == 0 && model->previewIsCurrent() && !model->working(); }

    TestFolder dir;
    fs::path source;
    fs::path out = dir / "Enhanced copies";
};

// Judges the content, not the file name: the first three bytes must be FF D8 FF, with at least one
// more byte after them. Empty input gives false.
bool isJpeg(const std::string& bytes) { return bytes.size() > 3 && bytes.compare(0, 3, "\xFF\xD8\xFF") == 0; }

}  // namespace

class SavingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void twoSavesReuseThePreviewAndTakeFreeNames() {
        SaveFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        EnhanceSettings s = model.settings();
        // The first copy gets the top quality so that the later one at 0.5 has to come out
        // smaller.
        s.quality = 1.0;
        model.setSettings(s);
        // Checked without a wait: a change of quality alone must not make the preview stale, not
        // even for a moment.
        QVERIFY(model.previewIsCurrent());

        model.saveSelected(SaveDestination::folder(f.out.string()));
        // saving() is already true when the call returns, so the wait for !saving() below cannot
        // pass before the save has begun.
        QVERIFY(model.saving());
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        QVERIFY2(model.errorText().isEmpty(), qPrintable(model.errorText()));
        QCOMPARE(model.notice(), QStringLiteral("Saved \u201CIMG_0042-enhanced-2x.jpg\u201D to \u201CEnhanced copies\u201D."));
        const auto first = f.out / "IMG_0042-enhanced-2x.jpg";
        const std::string firstBytes = readBytes(first);
        QVERIFY(isJpeg(firstBytes));

        s.quality = 0.5;  // only the quality: the preview stays current
        model.setSettings(s);
        model.saveSelectedToFolder(fileUrl(f.out));
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        QCOMPARE(model.notice(), QStringLiteral("Saved \u201CIMG_0042-enhanced-2x 2.jpg\u201D to \u201CEnhanced copies\u201D."));
        const std::string secondBytes = readBytes(f.out / "IMG_0042-enhanced-2x 2.jpg");
        QVERIFY(isJpeg(secondBytes));
        QVERIFY2(secondBytes.size() < firstBytes.size(), "the second copy was not written with the lower quality");
        QCOMPARE(readBytes(first), firstBytes);  // the first copy is untouched
        QCOMPARE(f.probe->renders(), 1);        // both saves used the preview
        // The exact set also shows that no temporary file stayed behind, since entries() lists
        // hidden names too.
        QCOMPARE(entries(f.out), (std::set<std::string>{"IMG_0042-enhanced-2x.jpg", "IMG_0042-enhanced-2x 2.jpg"}));
    }

    void aStalePreviewIsRenderedAgain() {
        SaveFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        EnhanceSettings s = model.settings();
        // Unlike the quality, the factor makes the preview stale. It also changes the name: at x1
        // the copy has no "-2x".
        s.factor = UpscaleFactor::x1;
        model.setSettings(s);  // the preview waits 0.45 s; the save does not
        model.saveSelected(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        QVERIFY2(model.errorText().isEmpty(), qPrintable(model.errorText()));
        QVERIFY(fs::exists(f.out / "IMG_0042-enhanced.jpg"));
        // One render made the first preview and one served the save. The delayed preview may add a
        // third before this line, so only the lower bound is fixed.
        QVERIFY(f.probe->renders() >= 2);
    }

    void savingBesideTheSourceLeavesItAlone() {
        SaveFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        const std::string original = readBytes(f.source);
        f.model->saveSelected(SaveDestination::folder(f.dir.path().string()));
        QTRY_VERIFY_WITH_TIMEOUT(!f.model->saving(), 30000);
        QCOMPARE(readBytes(f.source), original);
        QVERIFY(fs::exists(f.dir / "IMG_0042-enhanced-2x.jpg"));
        // rfind with position 0 matches only at the start of the name, so this fails on a hidden
        // working file left next to the source.
        for (const auto& name : entries(f.dir.path())) QVERIFY2(name.rfind(".vlm-", 0) != 0, name.c_str());
    }

    void heicFallsBackToJpegWhenItCannotBeWritten() {
        SaveFixture f([](AppServices& services) {
            // ModelFixture applies this before it builds the model, so HEIC counts as unwritable
            // from the start, whatever the machine itself can encode.
            services.canWrite = [](ExportFormat format) { return format != ExportFormat::heic; };
        });
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        EnhanceSettings s = f.model->settings();
        s.format = ExportFormat::heic;
        f.model->setSettings(s);
        f.model->saveSelected(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!f.model->saving(), 30000);
        QVERIFY2(f.model->errorText().isEmpty(), qPrintable(f.model->errorText()));
        QCOMPARE(entries(f.out), (std::set<std::string>{"IMG_0042-enhanced-2x.jpg"}));
        // The .jpg name alone would not prove the fallback, so the bytes are checked as well.
        QVERIFY(isJpeg(readBytes(f.out / "IMG_0042-enhanced-2x.jpg")));
    }

    void savingToThePictureLibrary_data() {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("added") << true;
        QTest::newRow("refused") << false;
    }

    void savingToThePictureLibrary() {
        QFETCH(bool, allowed);
        SaveFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        // A library inside a plain file can never be made: the library refuses.
        writeJunk(f.dir / "plain file");
        // Permission bits would not stop a run as root, but a path that leads through a regular
        // file fails for every user.
        const fs::path library = allowed ? f.dir / "Pictures" : f.dir / "plain file" / "Pictures";
        // Must outlive the save: its destructor puts the earlier library path back.
        PicturesFolder pictures(library);
        model.setNotice(QStringLiteral("earlier notice"));

        model.saveSelectedToPhotos();
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        if (allowed) {
            QVERIFY2(model.errorText().isEmpty(), qPrintable(model.errorText()));
            QCOMPARE(model.notice(), QStringLiteral("Saved \u201CIMG_0042-enhanced-2x.jpg\u201D to Pictures \u203A Velmora."));
            QCOMPARE(entries(library / "Velmora"), (std::set<std::string>{"IMG_0042-enhanced-2x.jpg"}));
            // The notice knows the copy, for "Show in Folder".
            QCOMPARE(model.noticeFiles(),
                     QStringList{QString::fromStdString((library / "Velmora" / "IMG_0042-enhanced-2x.jpg").string())});
        } else {
            // The message names the folder and why it cannot be written.
            QCOMPARE(model.errorText(), QStringLiteral("Velmora cannot write to \u201C") +
                                            QString::fromStdString((library / "Velmora").string()) +
                                            QStringLiteral("\u201D: not a directory."));
            QCOMPARE(model.notice(), QStringLiteral("earlier notice"));  // a failure leaves it in place
        }
        // Holds for both rows: the staging folder has to go after a refusal as well as after a
        // success.
        QVERIFY(photosWorkingFolders().empty());
        QCOMPARE(entries(f.out), std::set<std::string>{});
    }

    void aSecondSaveWhileOneRunsIsIgnored() {
        SaveFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        EnhanceSettings s = model.settings();
        s.sharpen = 0.8;
        model.setSettings(s);                      // the preview is stale: the save renders
        // Call numbers start at 1. The preview was call 1, so the render held here is call 2. The
        // hold is set before saveSelected, or the render could slip past it.
        f.probe->holdCall(f.probe->renders() + 1);  // and that render is held
        model.saveSelected(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->held(), 30000);
        // Connected after the save has begun, so it sees only the switch back to not saving. A
        // second save that was taken up would add to the one signal expected below.
        QSignalSpy savingSpy(&model, &AppModel::savingChanged);
        model.saveSelected(SaveDestination::folder(f.out.string()));
        // Removing pictures waits for the save as well.
        model.removeAll();
        QCOMPARE(model.items().size(), size_t(1));
        f.probe->release();
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        QCOMPARE(savingSpy.count(), 1);
        // Gives a second save that was queued by mistake time to show itself; its copy would be a
        // second entry in the folder.
        QTest::qWait(200);
        QCOMPARE(entries(f.out), (std::set<std::string>{"IMG_0042-enhanced-2x.jpg"}));
    }

    void aFailedSaveShowsItsMessage() {
        SaveFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        model.setNotice(QStringLiteral("earlier notice"));
        // The target folder has to exist beforehand: the save fails instead of creating it, which
        // the last check confirms.
        model.saveSelected(SaveDestination::folder((f.dir / "no such folder").string()));
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        QVERIFY(!model.errorText().isEmpty());
        QCOMPARE(model.notice(), QStringLiteral("earlier notice"));
        QVERIFY(!fs::exists(f.dir / "no such folder"));
    }

    // At start, what a crashed run left goes: old hidden files and the
    // staging folders they were in, in the staging area and in the output
    // folders named; fresh ones stay.
    void leftoversOfACrashedRunGoAtStart() {
        TestFolder out;
        const fs::path staging = fs::temp_directory_path();
        const fs::path oldStage = staging / "To Photos 0ld", freshStage = staging / "To Photos fresh";
        // Given a folder instead of a file, the stream fails to open and writes nothing, so the
        // call changes only the folder's time.
        const auto make = [](const fs::path& file, bool old) {
            std::ofstream(file) << "half";
            if (!old) return;
            // UTIME_OMIT keeps the access time. The modification time goes back 2 * 24 * 3600 =
            // 172800 seconds, two days, which is past the one-day limit the checks below rely on.
            const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 2 * 24 * 3600, 0}};
            QCOMPARE(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
        };
        fs::create_directories(oldStage);
        fs::create_directories(freshStage);
        make(oldStage / ".vlm-6CD39A07-F48A-43C0-A576-9BBCD3F47A8A.jpg", true);
        // Must come after the file is made, because creating an entry renews the folder's
        // modification time.
        make(oldStage, true);  // the folder too
        // An old file in a folder whose own time is new: here the folder's age decides, so the
        // file must survive.
        make(freshStage / ".vlm-7DE4AB18-A59B-44D1-B687-ACCDE4A58B9B.jpg", true);
        make(out / ".vlm-8EF5BC29-B6AC-45E2-8798-BDDEF5B69CAC.png", true);
        make(out / ".vlm-9FA6CD3A-C7BD-46F3-98A9-CEEFA6C7ADBD.png", false);

        // The second folder does not exist; the cleanup has to pass over it and still clear the
        // first.
        PhotoDelivery::removeLeftovers({out.path(), out / "not there"});
        QVERIFY(!fs::exists(oldStage));
        QVERIFY(!fs::exists(out / ".vlm-8EF5BC29-B6AC-45E2-8798-BDDEF5B69CAC.png"));
        QVERIFY(fs::exists(out / ".vlm-9FA6CD3A-C7BD-46F3-98A9-CEEFA6C7ADBD.png"));
        // A staging folder used in the last day is left alone.
        QVERIFY(fs::exists(freshStage / ".vlm-7DE4AB18-A59B-44D1-B687-ACCDE4A58B9B.jpg"));
        // photosWorkingFolders() searches this same directory, so a folder left here would break
        // the emptiness checks of suites run later in the process.
        fs::remove_all(freshStage);
    }

    void nothingSelectedSavesNothing() {
        // The plain fixture adds no picture, so there is nothing to select. A save that starts
        // sets saving() within the call, so the checks need no wait.
        ModelFixture f;
        QSignalSpy savingSpy(f.model.get(), &AppModel::savingChanged);
        f.model->saveSelectedToPhotos();
        QCOMPARE(savingSpy.count(), 0);
        QVERIFY(!f.model->saving());
    }
};

static SuiteRegistration<SavingTest> registration("SavingTest");

}  // namespace velmora::apptest

#include "SavingTest.moc"
