// Saving and batch runs when writing fails: the folder goes away during a
// run, the disk fills up, a source file vanishes after it was listed. Each
// failure shows its reason in the message, leaves no hidden temporary file
// and no partial copy, never touches a file that was there, and a run goes on
// with the pictures after it.
#include <QTest>

#include "support/FileSystemFaults.h"
#include "TestSupport.h"
#include "core/EnhanceError.h"
#include "output/Exporter.h"

namespace velmora::apptest {

namespace {

using faults::listing;

// Small copies of the small pictures fit well under this; a copy of the
// noisy picture does not.
constexpr std::uint64_t diskRoom = 48 * 1024;

QString cannotWrite(const std::string& reason) { return QString::fromStdString(EnhanceError::write(reason).message()); }

const QString diskFull = cannotWrite("the disk is full");

QString unreadable(const std::string& name) { return QString::fromStdString(EnhanceError::unreadable(name).message()); }

// A picture of pseudo-random pixels: even cleaned and enlarged it makes a
// JPEG far larger than diskRoom.
void writeNoisyPicture(const fs::path& path, int width, int height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.rowBytes = std::int64_t(width) * 4;
    b.pixels.resize(size_t(b.rowBytes) * size_t(height));
    std::uint32_t state = 88675123u;
    for (size_t i = 0; i < b.pixels.size(); ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        b.pixels[i] = (i % 4 == 3) ? 255 : std::uint8_t(state);
    }
    Exporter::write(b, path.string(), ExportFormat::png, 1.0, {});
}

// A model listing the pictures named, in this order, all added and the first
// previewed. Names starting with "noisy" get the noisy picture.
struct RunFixture : ModelFixture {
    explicit RunFixture(std::vector<std::string> names) {
        fs::create_directories(out);
        QList<QUrl> urls;
        for (const auto& name : names) {
            paths.push_back(dir / (name + ".png"));
            if (name.starts_with("noisy"))
                writeNoisyPicture(paths.back(), 200, 150);
            else
                writePicture(paths.back(), 40, 30);
            urls.push_back(fileUrl(paths.back()));
        }
        model->add(urls);
    }
    bool ready() { return model->adding() == 0 && model->previewIsCurrent() && !model->working(); }
    bool ended() const { return model->batch() && !model->batch()->running; }
    const PhotoItem& item(int i) const { return model->items()[size_t(i)]; }

    TestFolder dir;
    fs::path out = dir / "out";
    std::vector<fs::path> paths;
};

}  // namespace

class WriteFailureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aRunGoesOnWhenItsFolderGoes_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("message");
        QTest::newRow("removed") << QStringLiteral("removed") << cannotWrite("No such file or directory");
        QTest::newRow("renamed") << QStringLiteral("renamed") << cannotWrite("No such file or directory");
        QTest::newRow("replaced by a file") << QStringLiteral("replaced by a file") << cannotWrite("Not a directory");
    }

    void aRunGoesOnWhenItsFolderGoes() {
        QFETCH(QString, how);
        QFETCH(QString, message);
        RunFixture f({"a", "b", "c"});
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        f.probe->holdPath(f.paths[1].string());  // b's render waits while the folder goes
        model.startBatchToFolder(fileUrl(f.out));
        QTRY_VERIFY_WITH_TIMEOUT(f.probe->held(), 30000);
        // a was delivered before b's render began.
        QCOMPARE(entries(f.out), std::set<std::string>{"a-enhanced-2x.jpg"});
        const std::string first = readBytes(f.out / "a-enhanced-2x.jpg");

        const fs::path moved = f.dir / "moved";
        if (how == QStringLiteral("renamed")) {
            fs::rename(f.out, moved);
        } else {
            fs::remove_all(f.out);
            if (how == QStringLiteral("replaced by a file")) writeJunk(f.out);
        }
        const auto around = listing(f.dir.path());
        f.probe->release();
        QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 60000);

        const BatchState& b = *model.batch();
        QCOMPARE(b.done, 1);
        QCOMPARE(b.failed, 2);
        QCOMPARE(b.lastError, std::optional<QString>(message));
        QVERIFY(!b.cancelled);
        QCOMPARE(f.item(0).status, PhotoItem::Status::saved(QStringLiteral("a-enhanced-2x.jpg")));
        QCOMPARE(f.item(1).status, PhotoItem::Status::failed(message));
        QCOMPARE(f.item(2).status, PhotoItem::Status::failed(message));
        // The folder is not made again and nothing is written anywhere else.
        QCOMPARE(listing(f.dir.path()), around);
        if (how == QStringLiteral("renamed")) {
            QCOMPARE(entries(moved), std::set<std::string>{"a-enhanced-2x.jpg"});
            QCOMPARE(readBytes(moved / "a-enhanced-2x.jpg"), first);
        }
    }

    // One run meets a source deleted after it was listed and a disk too full
    // for one picture; the pictures after each failure are still saved.
    void aRunGoesOnPastAMissingSourceAndAFullDisk() {
        RunFixture f({"a", "b", "noisy", "d"});
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        fs::remove(f.paths[1]);
        std::ofstream(f.out / "noisy-enhanced-2x.jpg") << "an earlier copy";
        const std::string earlier = readBytes(f.out / "noisy-enhanced-2x.jpg");
        {
            faults::FileSizeLimit disk(diskRoom);
            QVERIFY(disk.active());
            model.startBatchToFolder(fileUrl(f.out));
            QTRY_VERIFY_WITH_TIMEOUT(f.ended(), 60000);
        }

        const BatchState& b = *model.batch();
        QCOMPARE(b.done, 2);
        QCOMPARE(b.failed, 2);
        QCOMPARE(b.lastError, std::optional<QString>(diskFull));
        QCOMPARE(f.item(0).status, PhotoItem::Status::saved(QStringLiteral("a-enhanced-2x.jpg")));
        QCOMPARE(f.item(1).status, PhotoItem::Status::failed(unreadable("b.png")));
        QCOMPARE(f.item(2).status, PhotoItem::Status::failed(diskFull));
        QCOMPARE(f.item(3).status, PhotoItem::Status::saved(QStringLiteral("d-enhanced-2x.jpg")));
        QCOMPARE(entries(f.out),
                 (std::set<std::string>{"a-enhanced-2x.jpg", "d-enhanced-2x.jpg", "noisy-enhanced-2x.jpg"}));
        QCOMPARE(readBytes(f.out / "noisy-enhanced-2x.jpg"), earlier);

        // With room again the noisy picture is saved beside the earlier copy:
        // its copy really is larger than the room the run had.
        model.setSelection(f.item(2).id);
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        model.saveSelected(SaveDestination::folder(f.out.string()));
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        QVERIFY2(model.errorText().isEmpty(), qPrintable(model.errorText()));
        QVERIFY(fs::file_size(f.out / "noisy-enhanced-2x 2.jpg") > diskRoom);
    }

    void aFailedSaveShowsTheSystemsMessage_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("toPhotos");
        QTest::addColumn<QString>("message");
        QTest::newRow("source deleted") << QStringLiteral("source deleted") << false << unreadable("noisy.png");
        QTest::newRow("source replaced by text")
            << QStringLiteral("source replaced by text") << false << unreadable("noisy.png");
        QTest::newRow("folder missing") << QStringLiteral("folder missing") << false
                                        << cannotWrite("No such file or directory");
        QTest::newRow("folder is a file") << QStringLiteral("folder is a file") << false
                                          << cannotWrite("Not a directory");
        QTest::newRow("disk full") << QStringLiteral("disk full") << false << diskFull;
        QTest::newRow("disk full, to Photos") << QStringLiteral("disk full") << true << diskFull;
    }

    void aFailedSaveShowsTheSystemsMessage() {
        QFETCH(QString, fault);
        QFETCH(bool, toPhotos);
        QFETCH(QString, message);
        RunFixture f({"noisy"});
        QTRY_VERIFY_WITH_TIMEOUT(f.ready(), 30000);
        AppModel& model = *f.model;
        PicturesFolder pictures(f.dir / "Pictures");
        std::ofstream(f.out / "noisy-enhanced-2x.jpg") << "an earlier copy";
        if (fault == QStringLiteral("source deleted")) fs::remove(f.paths[0]);
        if (fault == QStringLiteral("source replaced by text")) writeJunk(f.paths[0]);
        if (fault == QStringLiteral("folder missing")) fs::remove_all(f.out);
        if (fault == QStringLiteral("folder is a file")) {
            fs::remove_all(f.out);
            writeJunk(f.out);
        }
        const auto before = listing(f.dir.path());
        const auto inside = listing(f.out);
        model.setNotice(QStringLiteral("earlier notice"));

        {
            faults::FileSizeLimit disk(fault == QStringLiteral("disk full") ? diskRoom : RLIM_INFINITY);
            if (toPhotos)
                model.saveSelectedToPhotos();
            else
                model.saveSelected(SaveDestination::folder(f.out.string()));
            QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 30000);
        }
        QCOMPARE(model.errorText(), message);
        QCOMPARE(model.notice(), QStringLiteral("earlier notice"));
        QCOMPARE(listing(f.dir.path()), before);
        QCOMPARE(listing(f.out), inside);
        QVERIFY(photosWorkingFolders().empty());
    }
};

static SuiteRegistration<WriteFailureTest> registration("WriteFailureTest");

}  // namespace velmora::apptest

#include "WriteFailureTest.moc"
