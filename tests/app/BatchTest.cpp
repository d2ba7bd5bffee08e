// Batch runs: statuses and counts, failures, stopping inside a render,
// dismissing, the picture library, and previews during a run.
#include <QSignalSpy>
#include <QTest>

#include "TestSupport.h"
#include "core/EnhanceError.h"
#include "output/photos/PhotosSaver.h"

namespace velmora::apptest {

namespace {

// A model with three small pictures a, b and c; a is selected and previewed.
struct BatchFixture : ModelFixture {
    // The pictures must exist on disk before add() is called. Adding goes on after the constructor
    // returns, so each test waits for ready() first.
    BatchFixture() {
        for (const char* name : {"a", "b", "c"}) {
            paths.push_back(dir / (std::string(name) + ".png"));
            writePicture(paths.back(), 40, 30);
        }
        fs::create_directories(out);
        model->add({fileUrl(paths[0]), fileUrl(paths[1]), fileUrl(paths[2])});
    }
    // True when no file is still being added, the preview matches the current settings and nothing
    // is rendering. Without this wait, the render of a's preview could fall into a test's own
    // counts.
    bool ready() { return model->adding() == 0 && model->previewIsCurrent() && !model->working(); }
    const PhotoItem& item(int i) const { return model->items()[size_t(i)]; }
    // Also false when there is no record at all, so a run that never began makes the wait time out
    // instead of passing.
    bool ended() const { return model->batch() && !model->batch()->running; }

    TestFolder dir;
    std::vector<fs::path> paths;
    // Initialized from dir, which must therefore stay declared above it.
    fs::path out = dir / "out";
};

}  // namespace

// Each test builds its own model, and those that save use a fresh temporary folder. The probe
// counts renders and can hold one at a chosen picture, which lets a test act at a known point of
// the run.
class BatchTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRunGoesOnPastAFailure() {
        BatchFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        // Spoiled only after the list is ready, so b has already been accepted as a row and the
        // failure happens in the run.
        writeJunk(f.paths[1]);  // b cannot be read any more
        // An old error text, there to show that starting a run clears it.
        model.setErrorText(QStringLiteral("shown"));
        const int rendersBefore = f.probe->renders();

        model.startBatchToFolder(fileUrl(f.out));
        // These checks run before the event loop gets another turn, so they see the state
        // startBatchToFolder leaves on return: a record made and c still queued.
        QVERIFY(model.batchRunning());
        QVERIFY(model.errorText().isEmpty());
        QCOMPARE(model.batch()->total, 3);
        QCOMPARE(model.batch()->destination, QStringLiteral("\u201Cout\u201D"));
        QVERIFY(f.item(2).status.isQueued());
        QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 60000);

        const BatchState& b = *model.batch();
        // Built by the same function the application uses, so rewording the message does not break
        // the test.
        const QString unreadable = QString::fromStdString(EnhanceError::unreadable("b.png").message());
        QCOMPARE(b.done, 2);
        QCOMPARE(b.failed, 1);
        QCOMPARE(b.lastError, std::optional<QString>(unreadable));
        QVERIFY(!b.cancelled);
        QVERIFY(b.current.isEmpty());
        // Failures count as finished: (2 + 1) / 3 = 1.
        QCOMPARE(b.fraction(), 1.0);
        QCOMPARE(f.item(0).status, PhotoItem::Status::saved(QStringLiteral("a-enhanced-2x.jpg")));
        QCOMPARE(f.item(1).status, PhotoItem::Status::failed(unreadable));
        QCOMPARE(f.item(2).status, PhotoItem::Status::saved(QStringLiteral("c-enhanced-2x.jpg")));
        QCOMPARE(entries(f.out), (std::set<std::string>{"a-enhanced-2x.jpg", "c-enhanced-2x.jpg"}));
        // a's finished preview with these settings is its copy: only c is rendered.
        QCOMPARE(f.probe->renders() - rendersBefore, 1);
        // The record stays shown until dismissed.
        model.dismissBatch();
        QVERIFY(!model.batch());
    }

    void stoppingDuringTheSecondPicture() {
        BatchFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        // Holds b's render so that the stop is certain to fall inside it; a picture this small
        // could otherwise be finished first.
        f.probe->holdPath(f.paths[1].string());
        model.startBatch(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->held(), 30000);
        // The render can be held before the model's record names b, so this is waited for as well.
        QTRY_COMPARE_WITH_TIMEOUT(model.batch()->current, QStringLiteral("b"), 30000);
        QVERIFY(f.item(1).status.isWorking());

        // While it runs: no dismissing, no removing, no new run.
        model.dismissBatch();
        model.removeAll();
        model.remove(f.item(2).id);
        model.startBatchToFolder(fileUrl(f.dir.path()));
        QVERIFY(model.batch().has_value());
        QCOMPARE(model.items().size(), size_t(3));

        model.stopBatch();
        // Stopping marks the record at once, but the run ends only after the held render has been
        // released.
        QVERIFY(model.batch()->cancelled);
        f.probe->release();  // the render sees its cancellation at its first check
        QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 30000);
        const BatchState& b = *model.batch();
        QCOMPARE(b.done, 1);
        QCOMPARE(b.failed, 0);
        QVERIFY(b.cancelled);
        // A stop is not a failure: no error is recorded, and both the interrupted b and the
        // untouched c go back to ready.
        QVERIFY(!b.lastError);
        QCOMPARE(f.item(0).status, PhotoItem::Status::saved(QStringLiteral("a-enhanced-2x.jpg")));
        QVERIFY(f.item(1).status.isReady());
        QVERIFY(f.item(2).status.isReady());
        QCOMPARE(f.probe->finishedRenders(), 1);  // the preview, a's copy; b stopped inside its render
        QCOMPARE(entries(f.out), (std::set<std::string>{"a-enhanced-2x.jpg"}));
        // Only a is finished, so the fraction stays at 1 of 3 and does not jump to full when the
        // run is stopped.
        QCOMPARE(b.fraction(), 1.0 / 3);
        model.dismissBatch();
        QVERIFY(!model.batch());
    }

    void noPreviewIsMadeDuringARun() {
        BatchFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        f.probe->holdPath(f.paths[1].string());
        model.startBatch(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->held(), 30000);
        // Taken while b is held, so the count can change only if the new selection starts a
        // render.
        const int renders = f.probe->renders();
        model.setSelection(f.item(2).id);  // the selection may still move
        QVERIFY(!model.working());
        QVERIFY(!model.preview());
        // Its picture is shown at once; no render is made for it.
        QTRY_VERIFY_WITH_TIMEOUT(model.before().valid(), 30000);
        // The picture must belong to c, not be left over from a, which was selected before.
        QCOMPARE(model.beforeFor(), std::optional<QUuid>(f.item(2).id));
        // The absence of a render cannot be waited for, so a wrongly started one gets 100 ms to
        // show up in the count.
        QTest::qWait(100);
        QCOMPARE(f.probe->renders(), renders);
        QVERIFY(model.batchRunning());
        f.probe->release();
        QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 60000);
        // When the run ends, the selected picture's preview is made.
        QTRY_VERIFY_WITH_TIMEOUT(model.previewIsCurrent(), 30000);
        QCOMPARE(model.preview()->itemID, f.item(2).id);
    }

    void aRunToThePictureLibrary_data() {
        QTest::addColumn<bool>("allowed");
        QTest::newRow("added") << true;
        QTest::newRow("refused before the run") << false;
    }

    void aRunToThePictureLibrary() {
        QFETCH(bool, allowed);
        BatchFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        writeJunk(f.dir / "plain file");
        // In the refused case the library lies below a regular file. Creating the folder then
        // fails for every user, even one whom permissions would not stop.
        const fs::path library = allowed ? f.dir / "Pictures" : f.dir / "plain file" / "Pictures";
        PicturesFolder pictures(library);

        model.startBatchToPhotos();
        if (allowed) {
            QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 60000);
            QCOMPARE(model.batch()->destination, QStringLiteral("Pictures \u203A Velmora"));
            QCOMPARE(model.batch()->done, 3);
            // Compares a list, so the order counts too: files are recorded in the order of the
            // rows.
            QCOMPARE(model.batch()->savedFiles,
                     (QStringList{QString::fromStdString((library / "Velmora" / "a-enhanced-2x.jpg").string()),
                                  QString::fromStdString((library / "Velmora" / "b-enhanced-2x.jpg").string()),
                                  QString::fromStdString((library / "Velmora" / "c-enhanced-2x.jpg").string())}));
            for (int i = 0; i < 3; ++i)
                QCOMPARE(f.item(i).status, PhotoItem::Status::saved(QStringLiteral("Added to Pictures \u203A Velmora")));
            QCOMPARE(entries(library / "Velmora"),
                     (std::set<std::string>{"a-enhanced-2x.jpg", "b-enhanced-2x.jpg", "c-enhanced-2x.jpg"}));
        } else {
            // The refusal arrives some time after the call, as an error text and not as a batch
            // record.
            QTRY_COMPARE_WITH_TIMEOUT(model.errorText(),
                                      QStringLiteral("Velmora cannot write to \u201C") +
                                          QString::fromStdString((library / "Velmora").string()) +
                                          QStringLiteral("\u201D: not a directory."),
                                      30000);
            QVERIFY(!model.batch());
            // No row may be left queued or failed by a run that was refused.
            for (int i = 0; i < 3; ++i) QVERIFY(f.item(i).status.isReady());
        }
        // Holds for both cases: neither a finished nor a refused run leaves a working folder
        // behind.
        QVERIFY(photosWorkingFolders().empty());
    }

    // The folder need not exist, since no run begins. Stopping and dismissing without a run must
    // do nothing.
    void anEmptyListStartsNothing() {
        ModelFixture f;
        f.model->startBatch(SaveDestination::folder("/nowhere"));
        QVERIFY(!f.model->batch());
        f.model->stopBatch();
        f.model->dismissBatch();
        QVERIFY(!f.model->batch());
    }

    void progressReachesTheRowAndTheRecord() {
        BatchFixture f;
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        // Created after ready(), so row changes from adding and the first preview are not counted.
        QSignalSpy rows(model.itemList(), &QAbstractItemModel::dataChanged);
        std::vector<double> progress;
        connect(&model, &AppModel::batchChanged, this, [&] {
            // Values are taken only while the run is active, since the signal also comes for
            // changes outside it.
            if (model.batch() && model.batch()->running) progress.push_back(model.batch()->currentProgress);
        });
        model.startBatch(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 60000);
        // One value above 0 is enough; how many reports arrive, and which values they carry,
        // depends on timing.
        QVERIFY(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0; }));
        // Asks for six signals in total and does not check which row each belongs to.
        QVERIFY(rows.count() >= 3 * 2);  // queued, working, saved for each row at least
    }
};

// A static object, so the suite is registered by its constructor without a call from elsewhere.
static SuiteRegistration<BatchTest> registration("BatchTest");

}  // namespace velmora::apptest

#include "BatchTest.moc"
