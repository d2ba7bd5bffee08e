// The photo list: adding files and folders, duplicates, the failure message,
// the selection after adding and removing.
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <set>

#include "TestSupport.h"
#include "app/BackgroundWork.h"
#include "app/LocalFile.h"
#include "core/PropertyKeys.h"

namespace velmora::apptest {

namespace {

// Lists the shown names in list order. These come without the extension, so "direct.data" appears
// as "direct".
std::vector<std::string> names(const AppModel& model) {
    std::vector<std::string> out;
    for (const auto& item : model.items()) out.push_back(item.name.toStdString());
    return out;
}

}  // namespace

// Each test builds its own folder and model. Adding goes on in the background, so the tests wait
// for adding() to fall back to 0 before they look at the list.
class PhotoListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Eight files are written and four end up in the list. Hidden files, hidden folders and other
    // extensions are passed over silently, while a file with a picture name that cannot be opened
    // is reported.
    void addsFilesAndFoldersInPlace() {
        TestFolder dir;
        const auto folder = dir / "Holiday";
        fs::create_directories(folder / "sub" / "deeper");
        fs::create_directories(folder / ".hiddenFolder");
        writePicture(folder / "b.png", 40, 30);
        writePicture(folder / "a.JPG", 30, 40, ExportFormat::jpeg);  // extension compared lower-cased
        writePicture(folder / "sub" / "deeper" / "c.png", 24, 24);
        writePicture(folder / ".hidden.png", 24, 24);
        writePicture(folder / ".hiddenFolder" / "d.png", 24, 24);
        // This holds a real picture, so nothing but its extension can keep it out of the list.
        writePicture(folder / "picture.txt", 24, 24);  // inside a folder only picture names count
        writeJunk(folder / "notes.png");               // a picture name, but no picture: counted
        writePicture(dir / "direct.data", 64, 48);     // named directly: judged by content

        ModelFixture f;
        AppModel& model = *f.model;
        QSignalSpy itemsSpy(&model, &AppModel::itemsChanged);
        model.add({fileUrl(dir / "direct.data"), fileUrl(folder)});
        // The counter goes up inside the call itself and counts calls, not files: two addresses in
        // one call make 1.
        QCOMPARE(model.adding(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);

        // The order of the addresses is kept, and the folder's files follow sorted: b.png was
        // written before a.JPG but comes after it. The file two folders down comes last.
        QCOMPARE(names(model), (std::vector<std::string>{"direct", "a", "b", "c"}));
        QCOMPARE(itemsSpy.count(), 1);  // one change for the whole call
        QCOMPARE(model.errorText(), QStringLiteral("1 file was not a picture this app can open: notes.png."));
        const PhotoItem& direct = model.items()[0];
        QCOMPARE(direct.size, (PixelSize{64, 48}));
        QCOMPARE(direct.path, (dir / "direct.data").string());
        QVERIFY(direct.status.isReady());
        QVERIFY(direct.thumb.valid());
        QVERIFY(direct.thumb.width() <= 160 && direct.thumb.height() <= 160);
        QCOMPARE(model.items()[1].size, (PixelSize{30, 40}));
        // The first new item is selected and its preview starts at once.
        QCOMPARE(model.selection(), std::optional<QUuid>(direct.id));
        QTRY_VERIFY_WITH_TIMEOUT(model.preview().has_value(), 30000);
        QCOMPARE(model.preview()->itemID, direct.id);
    }

    // Adding splits its measuring over free threads of the shared pool; with
    // every pool thread taken (a long batch, a download) it still finishes,
    // on its own thread, instead of waiting for a thread that never frees.
    void splitWorkFinishesWhenEveryPoolThreadIsTaken() {
        // The pool is shared by the whole process, so its real limit is read here instead of
        // assuming a number of threads.
        const int capacity = backgroundPool().maxThreadCount();
        std::atomic<bool> release{false};
        std::atomic<int> holding{0};
        for (int i = 0; i < capacity; ++i)
            runInBackground([&] {
                // Each task counts itself in and then stays on its thread until it is released, so
                // a count equal to the capacity means that no thread is left.
                ++holding;
                while (!release) QThread::msleep(1);
                --holding;
            });
        QTRY_COMPARE_WITH_TIMEOUT(holding.load(), capacity, 30000);  // earlier tests' tasks end first

        // Works as a ticket counter. Each worker takes the next number until it draws 1000 or
        // more, so the numbers 0 to 999 are done once each, whether four threads share them or the
        // calling thread takes them all.
        std::atomic<int> next{0}, done{0};
        runAlongside(4, [&] {
            for (int i = next++; i < 1000; i = next++) ++done;
        });
        // Checked while the pool is still blocked. Releasing the tasks first would let a version
        // that waits for a pool thread pass too.
        QCOMPARE(done.load(), 1000);
        release = true;
        // The tasks refer to local variables of this test, so it must not return before the last
        // of them has counted itself out.
        QTRY_COMPARE(holding.load(), 0);
    }

    void thumbnailsAreAtMost160Pixels() {
        TestFolder dir;
        writePicture(dir / "wide.png", 640, 240);
        ModelFixture f;
        f.model->add({fileUrl(dir / "wide.png")});
        QTRY_COMPARE_WITH_TIMEOUT(f.model->adding(), 0, 30000);
        QCOMPARE(f.model->items().size(), size_t(1));
        // 640 × 240 is scaled by 160/640, a quarter, so the height becomes 60 and the proportions
        // stay.
        QCOMPARE(f.model->items()[0].thumb.width(), 160);
        QCOMPARE(f.model->items()[0].thumb.height(), 60);
    }

    // The number in each file name is the position in the row, so "junk", "good", "missing" must
    // report file0 and file2.
    void countsWhatCannotBeOpened_data() {
        QTest::addColumn<QStringList>("files");  // "good", "junk", "missing", "WxH", "web", "locked"
        QTest::addColumn<int>("added");
        QTest::addColumn<QString>("message");
        const QString earlier = QStringLiteral("earlier message");
        QTest::newRow("two unreadable and one good")
            << QStringList{"junk", "good", "missing"} << 1
            << QStringLiteral("2 files were not a picture this app can open: file0.png and file2.png.");
        QTest::newRow("one unreadable") << QStringList{"junk"} << 0
                                        << QStringLiteral("1 file was not a picture this app can open: file0.png.");
        QTest::newRow("three are all named")
            << QStringList{"junk", "missing", "good", "junk"} << 1
            << QStringLiteral("3 files were not a picture this app can open: file0.png, file1.png and file3.png.");
        // Six of the seven cannot be added, at positions 1 to 6. The first two are named and the
        // other 6 - 2 = 4 are only counted.
        QTest::newRow("past three the first two are named")
            << QStringList{"good", "junk", "missing", "junk", "7x100", "junk", "missing"} << 1
            << QStringLiteral("6 files were not a picture this app can open: file1.png, file2.png and 4 more.");
        // Both sides need at least 8 pixels, so 7 × 100 and 100 × 7 are refused whatever their
        // long side is.
        QTest::newRow("7 × 100 is too small, 8 × 8 is not")
            << QStringList{"7x100", "8x8", "100x7"} << 1
            << QStringLiteral("2 files were not a picture this app can open: file0.png and file2.png.");
        QTest::newRow("all good leaves the message bar alone") << QStringList{"good", "8x8"} << 2 << earlier;
        // A web address is no file of this computer: passed over, unnamed.
        QTest::newRow("web addresses are passed over") << QStringList{"web", "good", "web"} << 1 << earlier;
        QTest::newRow("only a web address changes nothing") << QStringList{"web"} << 0 << earlier;
        // A picture this user may not read is said to be so, not "not a picture".
        QTest::newRow("no permission to read")
            << QStringList{"locked", "junk", "good", "locked"} << 1
            << QStringLiteral("1 file was not a picture this app can open: file1.png. "
                              "2 files could not be read (no permission): file0.png and file3.png.");
        QTest::newRow("one not readable") << QStringList{"locked"} << 0
                                          << QStringLiteral("1 file could not be read (no permission): file0.png.");
    }

    // Starts from a list with one selected picture and a message already on show. The row's files
    // are then added in a single call, so a changed selection or a message replaced without need
    // can be seen.
    void countsWhatCannotBeOpened() {
        QFETCH(QStringList, files);
        QFETCH(int, added);
        QFETCH(QString, message);
        TestFolder dir;
        writePicture(dir / "first.png", 32, 32);
        // A locked file: a picture whose reading this user is refused (the
        // tests may run as root, whom no permission stops).
        std::set<std::string> locked;
        // The set is declared before the model because both replaced services hold a reference to
        // it.
        ModelFixture f([&locked](AppServices& s) {
            const auto measure = s.measure;
            s.measure = [&locked, measure](const std::string& path) {
                // A locked file gives no size, just as junk does. Only the answer of mayRead sets
                // the two apart, and it decides which sentence of the message counts the file.
                return locked.count(path) ? std::nullopt : measure(path);
            };
            s.mayRead = [&locked](const std::string& path) { return !locked.count(path); };
        });
        AppModel& model = *f.model;
        model.add({fileUrl(dir / "first.png")});
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);
        // Kept for the end of the test, when the files added later must not have moved the
        // selection.
        const auto selected = model.selection();
        QVERIFY(selected.has_value());
        model.setErrorText(QStringLiteral("earlier message"));

        QList<QUrl> urls;
        int n = 0;
        for (const QString& kind : files) {
            // The number rises for web addresses too, although no file is written for them, so
            // names always match positions in the row.
            const auto path = dir / ("file" + std::to_string(n++) + ".png");
            if (kind == "web") {
                urls << QUrl(QStringLiteral("https://example.org/pictures/cat.jpg"));
                continue;
            }
            if (kind == "good") {
                writePicture(path, 32, 32);
            } else if (kind == "locked") {
                writePicture(path, 32, 32);
                // The set is complete before the files are added, so it does not change while the
                // background work reads it.
                locked.insert(path.string());
            } else if (kind == "junk") {
                writeJunk(path);
            } else if (kind != "missing") {
                // What is left is a size such as "7x100", split into width and height. For
                // "missing" nothing is written, yet its address is still added below.
                const auto parts = kind.split('x');
                writePicture(path, parts[0].toInt(), parts[1].toInt());
            }
            urls << fileUrl(path);
        }
        model.add(urls);
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);
        // The 1 is first.png, which was in the list before the row's files.
        QCOMPARE(int(model.items().size()), 1 + added);
        QCOMPARE(model.errorText(), message);
        QCOMPARE(model.selection(), selected);  // an existing selection stays
    }

    // Orientation 6 means the stored picture is shown after a quarter turn, so width and height
    // change places: 40 × 20 is listed as 20 × 40. The other file has a side of 7 either way and
    // is refused.
    void aSidewaysPictureIsMeasuredUpright() {
        TestFolder dir;
        PropertyDictionary turned{{PropertyKey::Orientation, 6},
                                  {PropertyKey::TIFFDictionary, PropertyDictionary{{PropertyKey::TIFFOrientation, 6}}}};
        writePicture(dir / "turned.jpg", 100, 7, ExportFormat::jpeg, turned);
        writePicture(dir / "tall.jpg", 40, 20, ExportFormat::jpeg, turned);
        ModelFixture f;
        f.model->add({fileUrl(dir / "turned.jpg"), fileUrl(dir / "tall.jpg")});
        QTRY_COMPARE_WITH_TIMEOUT(f.model->adding(), 0, 30000);
        QCOMPARE(f.model->items().size(), size_t(1));
        QCOMPARE(f.model->items()[0].size, (PixelSize{20, 40}));
        QCOMPARE(f.model->errorText(), QStringLiteral("1 file was not a picture this app can open: turned.jpg."));
    }

    void skipsPicturesAlreadyInTheList() {
        TestFolder dir;
        writePicture(dir / "one.png", 32, 32);
        writePicture(dir / "two.png", 32, 32);
        ModelFixture f;
        AppModel& model = *f.model;
        model.add({fileUrl(dir / "one.png")});
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);

        QSignalSpy addingSpy(&model, &AppModel::addingChanged);
        // The same file again, by another spelling of its path: nothing visible changes.
        model.addPaths({(dir / "." / "one.png").string()});
        // The counter rising to 1 and falling back to 0 gives two signals. Waiting for both proves
        // that the call was worked through, although the list looks the same as before.
        QTRY_COMPARE_WITH_TIMEOUT(addingSpy.count(), 2, 30000);
        QCOMPARE(model.items().size(), size_t(1));
        QVERIFY(model.errorText().isEmpty());

        // Named twice in one call (directly and through its folder), a new
        // file is added once.
        model.add({fileUrl(dir / "one.png"), fileUrl(dir / "two.png"), fileUrl(dir / "two.png"), fileUrl(dir.path())});
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);
        // The four addresses name one.png twice and two.png three times, counting the folder that
        // holds both, and one.png was already listed.
        QCOMPARE(names(model), (std::vector<std::string>{"one", "two"}));
    }

    // A file name is bytes: one that is no UTF-8 ("caf\xE9.jpg" from a
    // Latin-1 system) keeps them from the command line, a drop or a URL as
    // text, through the list and back; it is shown with a replacement sign.
    void fileNamesTravelAsTheirBytes() {
        const QByteArray home("/home/u");
        // A relative argument is joined to the home folder and its dots are resolved. In a plain
        // path %41, # and ? are ordinary characters and stay; only in a file URL is %E9 decoded,
        // to the single byte E9. The escape \xE9 ends at the dot, which is no hexadecimal digit.
        const std::vector<std::pair<QByteArray, std::string>> cases = {
            {"photo.jpg", "/home/u/photo.jpg"},
            {"/pictures/a b.png", "/pictures/a b.png"},
            {"caf\xE9.jpg", "/home/u/caf\xE9.jpg"},
            {"../x/./y%41#?.jpg", "/home/x/y%41#?.jpg"},
            {"file:///tmp/caf%E9.jpg", "/tmp/caf\xE9.jpg"},
        };
        for (const auto& [argument, path] : cases) {
            const QUrl url = LocalFile::urlOfArgument(argument, home);
            QCOMPARE(LocalFile::pathOf(url), path);
            QCOMPARE(LocalFile::pathOf(QUrl(url.toString())), path);  // through QML as text
            QCOMPARE(LocalFile::pathOf(LocalFile::urlOf(path)), path);
        }
        // An address that is not a local file has no path, which is told by an empty string.
        QCOMPARE(LocalFile::pathOf(QUrl(QStringLiteral("https://example.org/a.jpg"))), std::string());

        TestFolder dir;
        const fs::path latin1 = dir / "caf\xE9.jpg";
        writePicture(latin1, 32, 32, ExportFormat::jpeg);
        ModelFixture f;
        f.model->add({LocalFile::urlOf(latin1.string())});
        QTRY_COMPARE_WITH_TIMEOUT(f.model->adding(), 0, 30000);
        QVERIFY2(f.model->errorText().isEmpty(), qPrintable(f.model->errorText()));
        QCOMPARE(f.model->items().size(), size_t(1));
        QCOMPARE(f.model->items()[0].path, latin1.string());
        // Only the shown name has the replacement sign, which cannot be turned back into the byte.
        // The path checked above is therefore the one to open the file by.
        QCOMPARE(f.model->items()[0].name, QStringLiteral("caf\uFFFD"));
        QCOMPARE(LocalFile::pathOf(f.model->items()[0].url()), latin1.string());
    }

    void emptyAddChangesNothing() {
        ModelFixture f;
        QSignalSpy addingSpy(f.model.get(), &AppModel::addingChanged);
        // Nothing is waited for: a call that took on work would have raised the counter before
        // returning.
        f.model->add({});
        QCOMPARE(f.model->adding(), 0);
        QCOMPARE(addingSpy.count(), 0);
    }

    void selectionAfterRemoval_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");
        QTest::addColumn<int>("removed");
        QTest::addColumn<int>("expected");  // index in the original list, -1 for none
        // The expected index counts in the list before the removal. Here item 1 goes and original
        // item 2, now at position 1, becomes the selected one.
        QTest::newRow("selected middle: the next one") << 3 << 1 << 1 << 2;
        QTest::newRow("selected last: the new last one") << 3 << 2 << 2 << 1;
        QTest::newRow("another item: the selection stays") << 3 << 0 << 2 << 0;
        QTest::newRow("the only item: none") << 1 << 0 << 0 << -1;
    }

    void selectionAfterRemoval() {
        QFETCH(int, count);
        QFETCH(int, selected);
        QFETCH(int, removed);
        QFETCH(int, expected);
        TestFolder dir;
        QList<QUrl> urls;
        for (int i = 0; i < count; ++i) {
            writePicture(dir / ("p" + std::to_string(i) + ".png"), 24, 24);
            urls << fileUrl(dir / ("p" + std::to_string(i) + ".png"));
        }
        ModelFixture f;
        AppModel& model = *f.model;
        model.add(urls);
        QTRY_COMPARE_WITH_TIMEOUT(model.adding(), 0, 30000);
        // A copy, so the identifiers and paths can still be looked up by their old index after an
        // item is gone.
        const auto original = model.items();
        model.setSelection(original[size_t(selected)].id);
        // Set after the selection, because a change of selection clears the message and would wipe
        // it before the removal is tested.
        model.setErrorText(QStringLiteral("shown"));

        model.remove(original[size_t(removed)].id.toString());
        QCOMPARE(int(model.items().size()), count - 1);
        QVERIFY(fs::exists(original[size_t(removed)].path));  // the file itself stays
        if (expected < 0) {
            // With no item left, the selection, both pictures and the running work must be gone as
            // soon as remove returns; nothing here waits.
            QVERIFY(!model.selection());
            QVERIFY(!model.preview());
            QVERIFY(!model.before().valid());
            QVERIFY(!model.working());
        } else {
            QCOMPARE(model.selection(), std::optional<QUuid>(original[size_t(expected)].id));
        }
        // Only a change of selection clears the message bar.
        QCOMPARE(model.errorText().isEmpty(), selected == removed);
    }

    void removeAllAndUnknownIds() {
        TestFolder dir;
        writePicture(dir / "a.png", 24, 24);
        writePicture(dir / "b.png", 24, 24);
        ModelFixture f;
        f.model->add({fileUrl(dir / "a.png"), fileUrl(dir / "b.png")});
        QTRY_COMPARE_WITH_TIMEOUT(f.model->adding(), 0, 30000);
        // A fresh identifier matches no item, and the text on the next line is no identifier at
        // all. Both calls must leave the two items in place.
        f.model->remove(QUuid::createUuid());
        f.model->remove(QStringLiteral("not an id"));
        QCOMPARE(f.model->items().size(), size_t(2));
        f.model->removeAll();
        QVERIFY(f.model->items().empty());
        QVERIFY(!f.model->selection());
        // The list model shown by the views has to be empty in the same step as the items
        // themselves.
        QCOMPARE(f.model->itemList()->rowCount(), 0);
    }

    void listModelShowsRowsAndStatus() {
        TestFolder dir;
        // Accents and a space in the name show that it reaches the views unharmed, both as text
        // and inside the URL.
        writePicture(dir / "Été 2024.png", 40, 30);
        ModelFixture f;
        f.model->add({fileUrl(dir / "Été 2024.png")});
        QTRY_COMPARE_WITH_TIMEOUT(f.model->adding(), 0, 30000);
        PhotoListModel* list = f.model->itemList();
        const QModelIndex row = list->index(0);
        QCOMPARE(list->data(row, PhotoListModel::NameRole).toString(), QStringLiteral("Été 2024"));
        QCOMPARE(list->data(row, PhotoListModel::SizeTextRole).toString(), QStringLiteral("40 \u00D7 30"));
        QCOMPARE(list->data(row, PhotoListModel::StatusRole).toString(), QStringLiteral("ready"));
        QCOMPARE(list->data(row, PhotoListModel::UrlRole).toUrl(), fileUrl(dir / "Été 2024.png"));
        // The identifier is handed out as text and must lead back to the same row.
        QCOMPARE(list->indexOfId(list->data(row, PhotoListModel::IdRole).toString()), 0);
        QVERIFY(list->data(row, PhotoListModel::ThumbRole).value<BitmapRef>().valid());
    }
};

// Constructing this static object ties the class to its suite name, so no other line here has to
// start the tests.
static SuiteRegistration<PhotoListTest> registration("PhotoListTest");

}  // namespace velmora::apptest

#include "PhotoListTest.moc"
