// The flows a user relies on, through the real main window: trying a sample
// and saving it, batch runs with stopping, the settings switch, the quit
// guard, the buttons' enabled rules, the sidebar and the message bar.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "UiTestSupport.h"
#include "ui/Panels.h"
#include "ui/QuitGuard.h"

namespace velmora::uitest {

namespace {

// A null item counts as not shown, so find() can be passed straight in. A negative check therefore
// passes both for a hidden item and for one that was not found. isVisible() also takes the parents
// into account: an item inside a hidden panel is not shown.
bool shown(QQuickItem* i) { return i && i->isVisible(); }

}  // namespace

// Qt Test runs each private slot as a test, with init() before it and cleanup() after it, so no
// test sees another's window, model or files. The tests run on the main thread, and the window
// moves on while a QTRY_ macro turns the event loop. The gates measures() and renders() hold
// background work at a known point: shut one, start the work, wait until waiting() is above zero,
// look at the window. Shut a gate before starting the work it is meant to hold.
class MainWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;
    // The test's own source pictures go directly into this folder and saved copies into its "out"
    // subfolder, so savedFiles() does not count the sources.
    std::unique_ptr<QTemporaryDir> out;

    // Asks the current harness each time, because some tests replace the one init() made. Don't
    // keep the pointer, or an item found through it, across such a replacement.
    QQuickWindow* w() { return &h->window(); }
    // Views that may not exist yet (made on demand) are looked for quietly.
    QQuickItem* find(const char* name) { return firstItem(w(), QString::fromLatin1(name)); }
    // Saves go into a folder named "out", chosen without a folder chooser.
    QString outFolder() const { return QDir(out->path()).filePath(QStringLiteral("out")); }
    // Must run before a dialog's "A folder…" button is clicked, since that click takes the preset
    // in place of a chooser. The folder is made first, so the preset names one that exists.
    void presetOutFolder() {
        QDir().mkpath(outFolder());
        h->singleton<Panels>("Panels")->setPresetFolder(QUrl::fromLocalFile(outFolder()));
    }
    // Hidden files are listed too, so a leftover temporary file whose name starts with a dot would
    // raise the count. A folder that does not exist gives an empty list.
    QStringList savedFiles() const { return QDir(outFolder()).entryList(QDir::Files | QDir::Hidden); }
    QQuickItem* bar(const QString& kind) { return messageBar(w(), kind); }

private Q_SLOTS:
    // Runs before each test and, for a test with data rows, before each row.
    void init() {
        h = std::make_unique<Harness>();
        out = std::make_unique<QTemporaryDir>();
    }
    // The harness goes first, so the window and model are gone before the temporary folder is
    // deleted from disk. Left to the destructor, the order would be the reverse, because members
    // are destroyed from the last declared to the first.
    void cleanup() {
        h.reset();
        out.reset();
    }

    void welcomeScreenUntilPicturesArrive() {
        QVERIFY(shown(find("emptyState")));
        QVERIFY(!shown(find("workArea")));
        QCOMPARE(text(find("addHint")), QStringLiteral("Drag photos or folders here, or choose File \u203A Add Photos\u2026 (Ctrl+O)."));
        QCOMPARE(text(find("trySample")), QStringLiteral("Try a sample picture"));
        QVERIFY(!shown(find("clearList")));

        // During the first add the list is still empty: the work area with an
        // empty comparison, and "Adding…" in the sidebar.
        h->measures().shut();
        // The gate is already shut here, so the add cannot finish before the checks below have
        // seen its halfway state.
        h->model().loadSamples();
        QTRY_VERIFY(h->measures().waiting() > 0);
        QVERIFY(shown(find("workArea")));
        QVERIFY(!shown(find("emptyState")));
        QVERIFY(shown(find("adding")));
        QVERIFY(shown(find("pictureSpinner")));
        // The zoom controls are judged by their opacity, not by shown(): 0 without a preview, and
        // 1 once there is one, as the next test checks.
        QCOMPARE(find("zoomControls")->opacity(), 0.0);
        QVERIFY(shown(find("beforeTag")));
        QVERIFY(!shown(find("afterTag")));
        h->measures().open();
        QTRY_VERIFY(!shown(find("adding")));
        QCOMPARE(h->model().items().size(), size_t(3));
        QVERIFY(shown(find("clearList")));
    }

    void sampleToPreviewToSavedNotice() {
        click(find("trySample"));
        // This waits for a real render, which can take longer than the five seconds QTRY_VERIFY
        // allows by default.
        QTRY_VERIFY_WITH_TIMEOUT(h->previewShown(), 60000);

        // The preview with its engine tag; the controls with its timing.
        QQuickItem* afterTag = find("afterTag");
        QTRY_VERIFY(shown(afterTag));
        QCOMPARE(text(afterTag), QStringLiteral("After \u00B7 Lanczos"));
        QVERIFY(shown(find("compareSlider")));
        QCOMPARE(find("zoomControls")->opacity(), 1.0);
        QTRY_VERIFY(!shown(find("working")));
        QCOMPARE(text(find("engineTitle")), QStringLiteral("Lanczos + detail sharpening"));
        // The time differs from run to run, so only its form is checked: digits, a point, one
        // decimal, and the end of the note, as in " Done in 0.4 s.".
        QVERIFY(text(find("engineNote")).contains(QRegularExpression(QStringLiteral(" Done in \\d+\\.\\d s\\.$"))));
        QCOMPARE(text(find("selectedName")), QStringLiteral("Garden house"));
        // The sample is 400 × 300 and the starting factor is 2, which gives 800 × 600.
        // controlsWriteTheSettings() checks the same picture at factor 4.
        QCOMPARE(text(find("outputSize")), QStringLiteral("800 \u00D7 600"));
        QCOMPARE(items(w(), QStringLiteral("photoRow")).size(), 3);

        // Save → "A folder…" → the notice.
        presetOutFolder();
        click(find("saveButton"));
        // Popups in Qt Quick Controls are not items, so the dialog is looked up as a plain object
        // and read through its properties. "opened" turns true once the opening transition is
        // over; "visible" stays true until the closing one is over. That is why tests wait for
        // "opened" before clicking inside and for not "visible" after closing.
        QObject* dialog = object(w(), QStringLiteral("saveDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(find("saveDialogTitle")), QStringLiteral("Save the enhanced copy to"));
        QCOMPARE(text(find("saveDialogFolder")), QStringLiteral("A folder\u2026"));
        QCOMPARE(text(find("saveDialogPhotos")), QStringLiteral("Pictures folder"));
        QCOMPARE(text(find("saveDialogPhotosPath")), QStringLiteral("~/Pictures/Velmora"));
        QCOMPARE(text(find("saveDialogCancel")), QStringLiteral("Cancel"));
        click(find("saveDialogFolder"));
        QTRY_VERIFY(!dialog->property("visible").toBool());

        QTRY_VERIFY_WITH_TIMEOUT(shown(bar(QStringLiteral("notice"))), 30000);
        const QString notice = bar(QStringLiteral("notice"))->property("message").toString();
        // The file's name is not spelled out here, only the words around it. The check against
        // savedFiles() below then ties the name in the notice to the file really on disk.
        QVERIFY2(notice.startsWith(QStringLiteral("Saved \u201C")) && notice.endsWith(QStringLiteral("\u201D to \u201Cout\u201D.")),
                 qPrintable(notice));
        QTRY_COMPARE(savedFiles().size(), 1);  // no temporary file is left behind
        QVERIFY(notice.contains(savedFiles().first()));
        QVERIFY(!shown(bar(QStringLiteral("error"))));

        // The bar's close button takes the notice away.
        click(item(bar(QStringLiteral("notice")), QStringLiteral("messageClose")));
        QTRY_VERIFY(!shown(bar(QStringLiteral("notice"))));
        // Closing the bar must also clear the text in the model, not just hide the bar, or the old
        // notice would still be set there.
        QVERIFY(h->model().notice().isEmpty());

        // "Pictures folder" puts a copy into the picture library.
        click(find("saveButton"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        click(find("saveDialogPhotos"));
        QTRY_VERIFY_WITH_TIMEOUT(shown(bar(QStringLiteral("notice"))), 30000);
        QVERIFY(bar(QStringLiteral("notice"))->property("message").toString().endsWith(QStringLiteral(" to Pictures \u203A Velmora.")));
        // The picture library is taken from an environment variable, so the test looks in the same
        // place the variable names and not in a fixed home folder.
        const QDir library(QDir(qEnvironmentVariable("VELMORA_PICTURES_DIR")).filePath(QStringLiteral("Velmora")));
        QTRY_COMPARE(library.entryList({QStringLiteral("*.jpg")}, QDir::Files).size(), 1);
    }

    void cancelledSaveDialogSavesNothing() {
        h->loadSamplesAndWait();
        presetOutFolder();
        click(find("saveButton"));
        QObject* dialog = object(w(), QStringLiteral("saveDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        click(find("saveDialogCancel"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        // That nothing happens cannot be polled for, so the test gives a wrongly started save 200
        // ms to show itself before it checks.
        QTest::qWait(200);
        QVERIFY(!h->model().saving());
        QVERIFY(savedFiles().isEmpty());
    }

    void batchRunsToTheEndWithAFailure() {
        h->loadSamplesAndWait();
        presetOutFolder();
        // A fourth picture that is gone by the time it is saved.
        const QString vanishing = QDir(out->path()).filePath(QStringLiteral("Old scan.jpg"));
        // The copy goes beside the "out" folder, not into it, so it is not mistaken for a saved
        // picture when the files are counted below.
        QVERIFY(QFile::copy(QString::fromStdString(h->model().items().front().path), vanishing));
        h->model().add({QUrl::fromLocalFile(vanishing)});
        // The file must stay until the picture is in the list. Removed earlier, it could fail
        // while being added, and the batch would have three pictures instead of four.
        QTRY_COMPARE(h->model().items().size(), size_t(4));
        QVERIFY(QFile::remove(vanishing));

        QCOMPARE(text(find("batchButton")), QStringLiteral("Enhance and save all 4"));
        click(find("batchButton"));
        QObject* dialog = object(w(), QStringLiteral("batchDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(find("batchDialogTitle")), QStringLiteral("Save all 4 enhanced copies to"));
        click(find("batchDialogFolder"));

        QTRY_VERIFY(shown(find("batchPanel")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(find("batchDone")), 60000);
        QVERIFY(!shown(find("batchStop")));
        QCOMPARE(text(find("batchTitle")), QStringLiteral("3 saved, 1 could not be saved"));
        QCOMPARE(find("batchIcon")->property("name").toString(), QStringLiteral("exclamationmark.triangle.fill"));
        // The failed picture counts as dealt with: 3 saved and 1 failed make 4 of 4, so the bar is
        // full even though a copy is missing.
        QCOMPARE(find("batchProgress")->property("value").toDouble(), 1.0);
        QVERIFY(shown(find("batchError")));
        QVERIFY(!text(find("batchError")).isEmpty());
        QVERIFY(!shown(find("batchCurrent")));
        QCOMPARE(savedFiles().size(), 3);

        // Rows: saved ones name their file, the failed one its error.
        int saved = 0, failed = 0;
        for (QQuickItem* row : items(w(), QStringLiteral("photoRow"))) {
            const QString status = row->property("status").toString();
            // A comparison adds 1 when true and 0 when false. A row in some other state adds to
            // neither count, so the totals of 3 and 1 also show that no row was left queued or
            // working.
            saved += status == QLatin1String("saved");
            failed += status == QLatin1String("failed");
            if (status == QLatin1String("saved"))
                QVERIFY(savedFiles().contains(row->property("message").toString()));
        }
        QCOMPARE(saved, 3);
        QCOMPARE(failed, 1);

        click(find("batchDone"));
        QTRY_VERIFY(!shown(find("batchPanel")));
        // Done drops the batch record from the model as well as hiding the panel.
        QVERIFY(!h->model().batch());
    }

    void batchStopsAndIsDismissed() {
        h->loadSamplesAndWait();
        presetOutFolder();
        // Shut only after loadSamplesAndWait(), so the first picture's preview is already finished
        // and the gate holds the renders that come later.
        h->renders().shut();
        click(find("batchButton"));
        QObject* dialog = object(w(), QStringLiteral("batchDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        click(find("batchDialogFolder"));

        QTRY_VERIFY(shown(find("batchPanel")));
        QTRY_VERIFY(h->renders().waiting() > 0);
        // The first picture's finished preview is its copy, saved at once
        // with no render; the run waits in the second picture's.
        QTRY_COMPARE(text(find("batchTitle")), QStringLiteral("Saving 2 of 3 to \u201Cout\u201D"));
        QCOMPARE(find("batchIcon")->property("name").toString(), QStringLiteral("square.stack.3d.up.fill"));
        QTRY_COMPARE(text(find("batchCurrent")), QStringLiteral("Working on \u201CSunset cottage\u201D"));
        QQuickItem* stop = find("batchStop");
        QCOMPARE(text(stop), QStringLiteral("Stop"));
        QVERIFY(stop->isEnabled());
        QVERIFY(!shown(find("batchDone")));
        // One of three pictures is done, which is 1/3, and the second has not finished, so the
        // value stays under 2/3. It must lie strictly above 1/3: the picture being worked on
        // already counts for a part of its share. Polled, because that part may arrive a little
        // later than the title.
        QTRY_VERIFY(find("batchProgress")->property("value").toDouble() > 1.0 / 3);
        QVERIFY(find("batchProgress")->property("value").toDouble() < 2.0 / 3);
        // While it runs: no saving, no batch, no clearing.
        QVERIFY(!find("saveButton")->isEnabled());
        QVERIFY(!find("batchButton")->isEnabled());
        QVERIFY(!find("clearList")->isEnabled());
        QStringList statuses;
        for (QQuickItem* row : items(w(), QStringLiteral("photoRow"))) statuses << row->property("status").toString();
        // The extra parentheses are needed: the preprocessor would otherwise split the list at its
        // commas and hand QCOMPARE too many arguments.
        QCOMPARE(statuses, (QStringList{"saved", "working", "queued"}));

        // Stop holds the record as "Stopping…" until the run has ended.
        h->model().setNotice({});
        QTest::mousePress(w(), Qt::LeftButton, Qt::NoModifier, centreInScene(stop).toPoint());
        QTest::mouseRelease(w(), Qt::LeftButton, Qt::NoModifier, centreInScene(stop).toPoint());
        // Checked without waiting, so the click itself has to mark the record as cancelled. The
        // run ends later, which the next line waits for.
        QVERIFY(h->model().batch()->cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(shown(find("batchDone")), 20000);
        // The render gate is still shut at this point and is opened further down. The run must
        // therefore end through the stop alone, without the held render being let through. The
        // copy saved before the stop is kept, hence 1 of 3 and one file on disk.
        QCOMPARE(text(find("batchTitle")), QStringLiteral("Stopped: 1 of 3 saved"));
        // A stopped run without failures gets the checkmark; the warning triangle in the test
        // above came from a picture that could not be saved.
        QCOMPARE(find("batchIcon")->property("name").toString(), QStringLiteral("checkmark.circle.fill"));
        QCOMPARE(savedFiles().size(), 1);
        h->renders().open();

        // Finished but still shown: the buttons come back.
        QVERIFY(find("saveButton")->isEnabled());
        QVERIFY(find("batchButton")->isEnabled());
        QVERIFY(find("clearList")->isEnabled());
        click(find("batchDone"));
        QTRY_VERIFY(!shown(find("batchPanel")));
    }

    void stoppingShowsStoppingUntilTheRunEnds() {
        // The record as the panel sees it between Stop and the run's end.
        h->loadSamplesAndWait();
        presetOutFolder();
        h->renders().shut();
        // Started through the model, without the dialog, because this test is about the panel
        // after Stop and not about choosing a folder.
        h->model().startBatchToFolder(QUrl::fromLocalFile(outFolder()));
        QTRY_VERIFY(h->renders().waiting() > 0);
        // Held on the main thread: the run cannot end before we look.
        h->model().stopBatch();
        QCOMPARE(text(find("batchStop")), QStringLiteral("Stopping\u2026"));
        QVERIFY(!find("batchStop")->isEnabled());
        QVERIFY(shown(find("batchStop")));
        QTRY_VERIFY_WITH_TIMEOUT(shown(find("batchDone")), 20000);
    }

    void settingsSwitchChangesTheEngineLine() {
        // The harness from init() is taken down before its replacement is built. With the
        // assignment alone, the new one would be built while the old one was still alive, and two
        // windows and two models would exist at once.
        h.reset();
        h = std::make_unique<Harness>(HarnessOptions{ModelState::ready(), {4}});
        h->renders().shut();  // previews stay pending: the box shows the plan
        h->model().loadSamples();
        QTRY_COMPARE(h->model().items().size(), size_t(3));
        QTRY_COMPARE(text(find("engineTitle")), QStringLiteral("On-device AI upscaling"));
        QCOMPARE(text(find("engineNote")), QStringLiteral("The on-device AI model."));
        // AI detail is offered while the model enlarges, and writes its value.
        QVERIFY(shown(find("aiDetailSlider")));
        QCOMPARE(text(find("aiDetailSliderValue")), QStringLiteral("100"));
        QQuickItem* detail = find("aiDetailSlider");
        // Dragging from 95% to 5% of the width must bring the value below 0.2. The bound is loose
        // because the handle's size shifts the exact result. The label is then compared with the
        // model's own value, rounded: 0.07 would read "7".
        drag(w(), detail->mapToScene({detail->width() * 0.95, detail->height() / 2}),
             detail->mapToScene({detail->width() * 0.05, detail->height() / 2}));
        QVERIFY(h->model().settings().aiDetail < 0.2);
        QCOMPARE(text(find("aiDetailSliderValue")), QString::number(qRound(h->model().settings().aiDetail * 100)));

        QMetaObject::invokeMethod(w(), "openSettings");
        auto* settings = qobject_cast<QQuickWindow*>(object(w(), QStringLiteral("settingsWindow")));
        QVERIFY(settings);
        // The settings are a window of their own, which must be on screen before its items are
        // read and clicked.
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QCOMPARE(settings->size(), QSize(460, 470));
        QCOMPARE(text(item(settings, QStringLiteral("modelText"))),
                 QStringLiteral("Ready. 2\u00D7 and 4\u00D7 pictures are made with the on-device AI model."));
        QVERIFY(!shown(item(settings, QStringLiteral("getModelNow"))));
        // Only the first nine characters, "Support: " with its space, are compared. What follows
        // them is left unchecked.
        QCOMPARE(text(item(settings, QStringLiteral("supportLine"))).left(9), QStringLiteral("Support: "));
        QQuickItem* toggle = item(settings, QStringLiteral("aiToggle"));
        QVERIFY(toggle->property("checked").toBool());

        click(toggle);
        QVERIFY(!h->model().preferAI());
        QTRY_COMPARE(text(find("engineTitle")), QStringLiteral("Lanczos + detail sharpening"));
        QCOMPARE(text(find("engineNote")), QStringLiteral("On-device AI upscaling is switched off in the settings."));
        QVERIFY(!shown(find("aiDetailSlider")));
        click(toggle);
        QVERIFY(h->model().preferAI());
        // The plan is worked out again on the next steps of the event loop,
        // which a loaded machine may be slow to reach.
        QTRY_COMPARE_WITH_TIMEOUT(text(find("engineTitle")), QStringLiteral("On-device AI upscaling"), 20000);
        QVERIFY(shown(find("aiDetailSlider")));
        settings->close();
    }

    // AI detail is offered for the pictures the model enlarges: not for one
    // with see-through parts, and still at 0, where the Lanczos path runs.
    void aiDetailOnlyForPicturesTheModelEnlarges() {
        h.reset();
        h = std::make_unique<Harness>(HarnessOptions{ModelState::ready(), {4}});
        h->renders().shut();  // previews stay pending: the box shows the plan
        // The left 20 of 64 columns are fully transparent and the rest is solid, so the picture
        // has see-through parts without being empty. It is saved as PNG because that format keeps
        // transparency; JPEG would lose it.
        QImage clear(64, 48, QImage::Format_ARGB32);
        clear.fill(QColor(200, 40, 40, 255));
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 20; ++x) clear.setPixelColor(x, y, QColor(0, 0, 0, 0));
        const QString clearPath = QDir(out->path()).filePath(QStringLiteral("clear.png"));
        QVERIFY(clear.save(clearPath));
        QImage opaque(64, 48, QImage::Format_RGB32);
        opaque.fill(QColor(40, 120, 200));
        const QString opaquePath = QDir(out->path()).filePath(QStringLiteral("opaque.png"));
        QVERIFY(opaque.save(opaquePath));
        h->model().add({QUrl::fromLocalFile(clearPath), QUrl::fromLocalFile(opaquePath)});
        QTRY_COMPARE(h->model().items().size(), size_t(2));

        // Picking by position relies on the list keeping the order of add(): 0 is the see-through
        // picture and 1 the opaque one.
        h->model().setSelection(h->model().items()[0].id);
        QTRY_COMPARE(text(find("engineNote")),
                     QStringLiteral("Pictures with see-through parts use the Lanczos path (the AI model drops "
                                    "transparency)."));
        QVERIFY(!shown(find("aiDetailSlider")));

        h->model().setSelection(h->model().items()[1].id);
        QTRY_COMPARE(text(find("engineNote")), QStringLiteral("The on-device AI model."));
        QVERIFY(shown(find("aiDetailSlider")));
        EnhanceSettings settings = h->model().settings();
        settings.aiDetail = 0;
        h->model().setSettings(settings);
        QTRY_COMPARE(text(find("engineNote")), QStringLiteral("With AI detail at 0 the Lanczos path is used."));
        QCOMPARE(text(find("engineTitle")), QStringLiteral("Lanczos + detail sharpening"));
        // The slider has to stay at 0, although the Lanczos path runs then: hiding it would take
        // away the control that raises the value again.
        QVERIFY(shown(find("aiDetailSlider")));
    }

    void modelDownloadOfferedWhenNeeded() {
        h.reset();
        h = std::make_unique<Harness>(HarnessOptions{ModelState::downloadNeeded(), {4}});
        h->model().loadSamples();
        QTRY_VERIFY(shown(find("getUpscaler")));
        QCOMPARE(text(find("getUpscaler")), QStringLiteral("Get the AI upscaler"));
        QMetaObject::invokeMethod(w(), "openSettings");
        auto* settings = qobject_cast<QQuickWindow*>(object(w(), QStringLiteral("settingsWindow")));
        QVERIFY(QTest::qWaitForWindowExposed(settings));
        QVERIFY(shown(item(settings, QStringLiteral("getModelNow"))));

        click(find("getUpscaler"));
        // The fake download fails at once: retry offered here, the reason
        // in the settings.
        QTRY_VERIFY(shown(find("retryDownload")));
        // The counter tells a real new attempt from a mere change of text. Each of the three
        // buttons pressed in this test must raise it by exactly one: 1 here, then 2 from the
        // settings and 3 from the welcome screen.
        QCOMPARE(h->downloadCalls().load(), 1);
        QCOMPARE(text(item(settings, QStringLiteral("modelText"))),
                 QStringLiteral("The download did not finish: No download in tests."));
        QVERIFY(!shown(item(settings, QStringLiteral("getModelNow"))));
        // The settings offer to try again too, and so does the welcome screen.
        QQuickItem* retry = item(settings, QStringLiteral("retryModelNow"));
        QVERIFY(shown(retry));
        click(retry);
        QTRY_COMPARE(h->downloadCalls().load(), 2);
        settings->close();
        // An empty list brings the welcome screen back, and with it the third place that offers
        // the retry.
        h->model().removeAll();
        QTRY_VERIFY(shown(find("welcomeRetryDownload")));
        click(find("welcomeRetryDownload"));
        QTRY_COMPARE(h->downloadCalls().load(), 3);
    }

    // Each row runs quitGuard() once, with its own init() and cleanup(), so the guard is tried
    // against both kinds of work.
    void quitGuard_data() {
        QTest::addColumn<QString>("work");
        QTest::newRow("batch running") << "batch";
        QTest::newRow("single save") << "save";
    }
    void quitGuard() {
        QFETCH(QString, work);
        auto* guard = h->singleton<QuitGuard>("QuitGuard");
        QSignalSpy quits(guard, &QuitGuard::quitRequested);
        h->loadSamplesAndWait();
        presetOutFolder();
        // Held renders keep the work unfinished for the whole test. Without this, the save could
        // end between two steps and closing the window would no longer ask.
        h->renders().shut();
        if (work == QLatin1String("batch")) {
            h->model().startBatchToFolder(QUrl::fromLocalFile(outFolder()));
        } else {
            h->model().setSettings([&] {
                auto s = h->model().settings();
                s.quality = 0.7;  // a fresh render: the preview stays current, so change the look
                s.denoise = 0.5;
                return s;
            }());
            h->model().saveSelectedToFolder(QUrl::fromLocalFile(outFolder()));
            QVERIFY(h->model().saving());
            QCOMPARE(text(find("saveButton")), QStringLiteral("Saving\u2026"));
            QVERIFY(!find("saveButton")->isEnabled());
            QVERIFY(!find("batchButton")->isEnabled());
        }
        // Waits until the work has really reached a render. In the batch row that is the second
        // picture, as the first is saved from its finished preview.
        QTRY_VERIFY(h->renders().waiting() > 0);

        // Closing asks instead; "Keep Saving" keeps everything going.
        QVERIFY(!w()->close());
        QObject* dialog = object(w(), QStringLiteral("quitDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        QCOMPARE(text(find("quitTitle")), QStringLiteral("Pictures are still being saved"));
        QCOMPARE(text(find("quitMessage")),
                 QStringLiteral("If you quit now, the pictures not saved yet are not made. Your originals are not changed either way."));
        QCOMPARE(text(find("quitKeepSaving")), QStringLiteral("Keep Saving"));
        QCOMPARE(text(find("quitQuit")), QStringLiteral("Quit"));
        click(find("quitKeepSaving"));
        QTRY_VERIFY(!dialog->property("visible").toBool());
        QVERIFY(w()->isVisible());
        QCOMPARE(quits.count(), 0);
        // One condition serves both rows: the batch row keeps batchRunning() true, the other keeps
        // saving() true.
        QVERIFY(h->model().batchRunning() || h->model().saving());

        // "Quit" quits.
        QVERIFY(!w()->close());
        // The second close must ask again: an earlier "Keep Saving" is not remembered as an
        // answer.
        QTRY_VERIFY(dialog->property("opened").toBool());
        click(find("quitQuit"));
        QTRY_COMPARE(quits.count(), 1);
        QTRY_VERIFY(!w()->isVisible());
    }

    void quitWithAFinishedBatchShownDoesNotAsk() {
        auto* guard = h->singleton<QuitGuard>("QuitGuard");
        QSignalSpy quits(guard, &QuitGuard::quitRequested);
        h->loadSamplesAndWait();
        presetOutFolder();
        h->model().startBatchToFolder(QUrl::fromLocalFile(outFolder()));
        // The record outlives the run, so both parts are needed: it must exist and no longer be
        // running. The panel is still up at that point, and the guard has to go by the running
        // work, not by the panel.
        QTRY_VERIFY_WITH_TIMEOUT(h->model().batch() && !h->model().batch()->running, 60000);
        QVERIFY(shown(find("batchPanel")));
        QVERIFY(w()->close());
        QCOMPARE(quits.count(), 1);
        QVERIFY(!object(w(), QStringLiteral("quitDialog"))->property("visible").toBool());
    }

    void saveAndBatchButtonsFollowTheList() {
        QQuickItem* save = find("saveButton");
        QQuickItem* batch = find("batchButton");
        QCOMPARE(text(save), QStringLiteral("Save this picture"));

        h->model().loadSamples();
        QTRY_COMPARE(h->model().items().size(), size_t(3));
        QVERIFY(save->isEnabled());
        QVERIFY(batch->isEnabled());

        // One picture: the batch button counts it but is disabled.
        const auto ids = [&] {
            QStringList list;
            for (const auto& i : h->model().items()) list << i.id.toString(QUuid::WithoutBraces);
            return list;
        }();
        h->model().remove(ids[1]);
        h->model().remove(ids[2]);
        QCOMPARE(text(batch), QStringLiteral("Enhance and save all 1"));
        QVERIFY(!batch->isEnabled());
        QVERIFY(save->isEnabled());

        // Nothing selected: no size line, and nothing to save.
        h->model().setSelectionText(QString());
        QVERIFY(!save->isEnabled());
        QVERIFY(!shown(find("sizeBlock")));
        QVERIFY(!shown(find("engineLabel")));
        QVERIFY(shown(find("engineBox")));
    }

    void sidebarRemovesByMenuAndDeleteKey() {
        h->loadSamplesAndWait();
        auto rows = items(w(), QStringLiteral("photoRow"));
        QCOMPARE(rows.size(), 3);
        QString second;
        // Rows are matched by their "index" property, not by their place in the found items, so
        // the test does not depend on the order in which the search meets them.
        for (QQuickItem* row : rows)
            if (row->property("index").toInt() == 1) second = row->property("itemId").toString();

        // Clicking a row selects it.
        for (QQuickItem* row : rows)
            if (row->property("itemId").toString() == second) click(row);
        QCOMPARE(h->model().selectionText(), second);

        // The context menu removes exactly that row.
        QQuickItem* last = nullptr;
        for (QQuickItem* row : rows)
            if (row->property("index").toInt() == 2) last = row;
        const QString lastId = last->property("itemId").toString();
        click(last, Qt::RightButton);
        QObject* menu = object(w(), QStringLiteral("rowMenu"));
        QTRY_VERIFY(menu->property("opened").toBool());
        QQuickItem* remove = find("removeFromList");
        QCOMPARE(text(remove), QStringLiteral("Remove from the list"));
        click(remove);
        QTRY_COMPARE(h->model().items().size(), size_t(2));
        for (const auto& i : h->model().items()) QVERIFY(i.id.toString(QUuid::WithoutBraces) != lastId);
        // Removing a row that is not selected must leave the selection alone, even though the menu
        // was opened on that other row.
        QCOMPARE(h->model().selectionText(), second);

        // Delete removes the selected picture; the next one takes its place.
        find("photoList")->forceActiveFocus();
        QTest::keyClick(w(), Qt::Key_Delete);
        QTRY_COMPARE(h->model().items().size(), size_t(1));
        // Of rows 0, 1 and 2, the menu removed 2 and Delete removed the selected 1. Row 0 is left
        // and must now be selected.
        QCOMPARE(h->model().selectionText(), h->model().items().front().id.toString(QUuid::WithoutBraces));
        h->model().setSelectionText(QString());
        QTest::keyClick(w(), Qt::Key_Delete);
        // With nothing selected, Delete does nothing: the last picture stays and the window does
        // not fall back to the welcome screen.
        QCOMPARE(h->model().items().size(), size_t(1));

        click(find("clearList"));
        QTRY_VERIFY(shown(find("emptyState")));
    }

    void messageBarShowsErrorAboveNotice() {
        h->loadSamplesAndWait();
        h->model().setErrorText(QStringLiteral("Something went wrong."));
        h->model().setNotice(QStringLiteral("Saved."));
        QQuickItem* error = bar(QStringLiteral("error"));
        QQuickItem* notice = bar(QStringLiteral("notice"));
        QTRY_VERIFY(shown(error) && shown(notice));
        // The error's lower edge, its top plus its height, must not reach below the notice's top.
        // Both are taken in scene coordinates, since the two bars may have different parents, and
        // polled until the layout has settled.
        QTRY_VERIFY(error->mapToScene({0, 0}).y() + error->height() <= notice->mapToScene({0, 0}).y());
        click(item(error, QStringLiteral("messageClose")));
        QTRY_VERIFY(!shown(error));
        QVERIFY(shown(notice));
        QCOMPARE(h->model().notice(), QStringLiteral("Saved."));
        QVERIFY(h->model().errorText().isEmpty());
    }

    void fileChoosersOpenAndCancel() {
        // The built-in choosers here (offscreen): they open with titles that
        // say what they choose, and cancelling adds nothing.
        QMetaObject::invokeMethod(w(), "addPhotos");
        auto* choosers = w()->property("fileChoosers").value<QObject*>();
        QVERIFY(choosers);
        const QList<std::tuple<const char*, const char*, QString, QString>> cases = {
            {"addPhotos", "addPhotosChooser", QStringLiteral("Add Photos"), QStringLiteral("Add")},
            {"addFolder", "addFolderChooser", QStringLiteral("Add a Folder of Photos"), QStringLiteral("Add This Folder")},
        };
        // The buttons are found by the chooser's own name with "Accept" or "Cancel" added, for
        // example "addPhotosChooserCancel". A renamed chooser needs its buttons renamed with it.
        for (const auto& [open, name, title, accept] : cases) {
            QMetaObject::invokeMethod(w(), open);
            auto* chooser = object(choosers, QString::fromLatin1(name));
            QTRY_VERIFY(chooser->property("opened").toBool());
            QCOMPARE(chooser->property("title").toString(), title);
            QCOMPARE(text(item(chooser, QString::fromLatin1(name) + QStringLiteral("Accept"))), accept);
            click(item(chooser, QString::fromLatin1(name) + QStringLiteral("Cancel")));
            QTRY_VERIFY(!chooser->property("visible").toBool());
        }
        // This chooser is not opened here; only the text of its accept button is checked.
        QCOMPARE(object(choosers, QStringLiteral("saveFolderChooser"))->property("acceptText").toString(),
                 QStringLiteral("Save Here"));
        QTest::qWait(50);
        QCOMPARE(h->model().adding(), 0);
        QVERIFY(h->model().items().empty());
    }

    void droppedFilesAreAdded() {
        QMimeData data;
        h->model().loadSamples();
        QTRY_COMPARE(h->model().items().size(), size_t(3));
        // Copies of two samples, dropped together.
        QList<QUrl> urls;
        for (int i = 0; i < 2; ++i) {
            const QString copy = QDir(out->path()).filePath(QStringLiteral("dropped %1.jpg").arg(i));
            QVERIFY(QFile::copy(QString::fromStdString(h->model().items()[size_t(i)].path), copy));
            urls << QUrl::fromLocalFile(copy);
        }
        data.setUrls(urls);
        const QPoint at(w()->width() / 2, w()->height() / 2);
        // A drag is played by sending the events directly to the window, first the enter, then the
        // drop. The events keep just a pointer to the mime data, so it has its urls set beforehand
        // and must outlive them.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w(), &enter);
        QTRY_VERIFY(shown(find("dropHighlight")));
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w(), &drop);
        // No waiting here: sendEvent() returns once the drop has been handled, and the highlight
        // must be gone by then.
        QVERIFY(!shown(find("dropHighlight")));
        QTRY_COMPARE(h->model().items().size(), size_t(5));
        // Dropped pictures go after the three samples and keep their order in the drop, so they
        // stand at positions 3 and 4.
        QCOMPARE(QString::fromStdString(h->model().items()[3].path), urls[0].toLocalFile());
        QCOMPARE(QString::fromStdString(h->model().items()[4].path), urls[1].toLocalFile());
    }

    void aDropOfWebAddressesIsRefused() {
        h->model().loadSamples();
        QTRY_COMPARE(h->model().items().size(), size_t(3));
        // Adding must have come to rest first. The zero checked after the drop would otherwise say
        // nothing about the drop itself.
        QTRY_COMPARE(h->model().adding(), 0);
        // What a browser gives when a picture's address is dragged out of it.
        QMimeData data;
        data.setUrls({QUrl(QStringLiteral("https://example.org/gallery/cat.jpg"))});
        const QPoint at(w()->width() / 2, w()->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w(), &enter);
        QTest::qWait(50);
        QVERIFY(!shown(find("dropHighlight")));
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w(), &drop);
        // The refusal must reach the source of the drag as an event that was not accepted. Towards
        // the user it stays silent, so no error text is expected below.
        QVERIFY(!drop.isAccepted());
        QTest::qWait(200);
        QCOMPARE(h->model().adding(), 0);
        QCOMPARE(h->model().items().size(), size_t(3));
        QVERIFY2(h->model().errorText().isEmpty(), qPrintable(h->model().errorText()));
    }

    void controlsWriteTheSettings() {
        h->loadSamplesAndWait();
        // The factor picker.
        click(find("factorPicker_2"));
        // The number in a picker's name is the position of the choice, not its value: position 2
        // is factor 4. The 400 × 300 sample then gives 1600 × 1200.
        QCOMPARE(intValue(h->model().settings().factor), std::int64_t(4));
        QTRY_COMPARE(text(find("outputSize")), QStringLiteral("1600 \u00D7 1200"));
        // PNG takes the quality row away; JPEG brings it back as it was.
        auto s = h->model().settings();
        // A value between two whole percents shows how the label rounds: 92.5 is written as 93%.
        // It also differs from a plain default, so a quality reset by the trip to PNG and back
        // would be noticed.
        s.quality = 0.925;
        h->model().setSettings(s);
        QCOMPARE(text(find("qualityValue")), QStringLiteral("93%"));
        click(find("formatPicker_2"));
        QCOMPARE(h->model().settings().format, ExportFormat::png);
        QVERIFY(!shown(find("qualityRow")));
        click(find("formatPicker_0"));
        QVERIFY(shown(find("qualityRow")));
        QCOMPARE(text(find("qualityValue")), QStringLiteral("93%"));
        // The strength block follows the switch and keeps its value.
        const double strength = h->model().settings().autoStrength;
        QVERIFY(shown(find("autoSlider")));
        click(find("autoToggle"));
        QVERIFY(!h->model().settings().autoEnhance);
        QVERIFY(!shown(find("autoSlider")));
        click(find("autoToggle"));
        QVERIFY(shown(find("autoSlider")));
        QCOMPARE(h->model().settings().autoStrength, strength);
        // A slider writes its value while it moves.
        QQuickItem* denoise = find("denoiseSlider");
        const QPointF left = denoise->mapToScene({denoise->width() * 0.05, denoise->height() / 2});
        const QPointF right = denoise->mapToScene({denoise->width() * 0.95, denoise->height() / 2});
        // From 5% to 95% of the width the value must pass 0.8. The gap leaves room for the
        // handle's size, and the label is compared with the value the model really holds.
        drag(w(), left, right);
        QVERIFY(h->model().settings().denoise > 0.8);
        QCOMPARE(text(find("denoiseSliderValue")), QString::number(qRound(h->model().settings().denoise * 100)));
    }
};

// Gives the caller ownership as a plain QObject, the type QTest::qExec() works on. The class can
// so stay inside this source file, which is also why the moc output is included at the end.
std::unique_ptr<QObject> makeMainWindowTest() { return std::make_unique<MainWindowTest>(); }

}  // namespace velmora::uitest

#include "MainWindowTest.moc"
