// What a Linux desktop user relies on, through the real main window: the
// keyboard shortcuts and menus, "Show in Folder" reaching the file manager
// over the session bus, a second launch handing its files to the first, a
// picture that cannot be opened, zoom at 100 % on a small picture, the About
// window, and the built-in file choosers.
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QQuickItemGrabResult>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <QHash>
#include <QSet>

#include <QBuffer>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>

#include "UiTestSupport.h"
#include "app/LocalFile.h"
#include "core/EnhanceSettings.h"
#include "app/SaveDestination.h"
#include "imaging/Bitmap.h"
#include "superres/SuperResolution.h"
#include "ui/Appearance.h"
#include "ui/ComparePictures.h"
#include "ui/FileManager.h"
#include "ui/Places.h"
#include "ui/SingleInstance.h"
#include "ui/UiStartup.h"

namespace velmora::uitest {

// A file manager on the private session bus that only records its calls.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QList<QStringList> shown;

public Q_SLOTS:
    void ShowItems(const QStringList& uris, const QString&) { shown << uris; }
};

// Stands in for the desktop's handler of file URLs (the fallback).
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    void open(const QUrl& url) { urls << url; }
};

namespace {
bool shown(QQuickItem* i) { return i && i->isVisible(); }

// WCAG's relative luminance and contrast ratio.
double luminance(QColor c) {
    const auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}
double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The text of a label as drawn in `shot`: the colour behind it (the most
// common one in its box) and the drawn pixel that differs most from it.
struct DrawnText {
    QColor background;
    QColor ink;
};
DrawnText drawnText(const QImage& shot, QQuickItem* label) {
    const QRectF box = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
    QHash<QRgb, int> counts;
    for (int y = int(box.top()); y < int(box.bottom()); ++y)
        for (int x = int(box.left()); x < int(box.right()); ++x) ++counts[shot.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = -1;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > most) most = it.value(), background = it.key();
    QRgb ink = background;
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (contrast(QColor(it.key()), QColor(background)) > contrast(QColor(ink), QColor(background))) ink = it.key();
    return {QColor(background), QColor(ink)};
}

// Black and white pixels alternating, the top-left one black.
BitmapRef checkerboard(int width, int height) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowBytes = std::int64_t(width) * 4;
    bitmap.pixels.resize(size_t(bitmap.rowBytes * height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t v = (x + y) % 2 == 0 ? 0 : 255;
            std::uint8_t* p = bitmap.pixels.data() + y * bitmap.rowBytes + x * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 255;
        }
    return BitmapRef(std::make_shared<const Bitmap>(std::move(bitmap)));
}
}  // namespace

namespace {

// A photo-like picture with grain: a soft gradient under noise, the same
// every run.
void writeNoisyPhoto(const QString& file, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0, 28);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto at = [&](double base) { return std::clamp(int(std::lround(base + grain(random))), 0, 255); };
            image.setPixel(x, y, qRgb(at(60 + 140.0 * x / width), at(90 + 100.0 * y / height), at(170 - 80.0 * x / width)));
        }
    QVERIFY(image.save(file, "PNG"));
}

// A PNG whose header promises `width` × `height` pixels (its pixel data is
// that of a small picture): measured like any picture, opened as none.
void writePromisingPng(const QString& file, quint32 width, quint32 height) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::gray);
    QVERIFY(small.save(&buffer, "PNG"));
    const auto put = [&](int at, quint32 value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((value >> (24 - 8 * i)) & 0xff);
    };
    put(16, width);
    put(20, height);
    // The header chunk's CRC-32 covers its type and data (bytes 12 to 28).
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put(29, ~crc);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
}

}  // namespace

class DesktopTest : public QObject {
    Q_OBJECT

    std::unique_ptr<Harness> h;
    std::unique_ptr<QTemporaryDir> dir;

    QQuickWindow* w() { return &h->window(); }
    QQuickItem* find(const char* name) { return firstItem(w(), QString::fromLatin1(name)); }
    QString path(const QString& name) const { return QDir(dir->path()).filePath(name); }
    QQuickItem* bar(const QString& kind) { return messageBar(w(), kind); }
    // The three samples copied into `folder` under `names` (bytes), the list
    // emptied again, and the Add Photos chooser opened; null on failure.
    QObject* addPhotosChooserOverSamples(const QString& folder, const std::vector<std::string>& names) {
        h->model().loadSamples();
        if (!QTest::qWaitFor([&] { return h->model().items().size() == 3; }, 30000)) return nullptr;
        const std::string base = QFile::encodeName(folder).toStdString() + "/";
        for (size_t i = 0; i < names.size() && i < 3; ++i)
            if (!std::filesystem::copy_file(h->model().items()[i].path, base + names[i])) return nullptr;
        h->model().removeAll();
        if (!QTest::qWaitFor([&] { return h->model().items().empty(); })) return nullptr;
        QMetaObject::invokeMethod(w(), "addPhotos");
        auto* choosers = w()->property("fileChoosers").value<QObject*>();
        QObject* files = object(choosers, QStringLiteral("addPhotosChooser"));
        return QTest::qWaitFor([&] { return files->property("opened").toBool(); }) ? files : nullptr;
    }
    void key(int k, Qt::KeyboardModifiers modifiers = Qt::ControlModifier) {
        QTest::keyClick(w(), Qt::Key(k), modifiers);
    }

private Q_SLOTS:
    void init() {
        h = std::make_unique<Harness>();
        dir = std::make_unique<QTemporaryDir>();
    }
    void cleanup() {
        h.reset();
        dir.reset();
    }

    void shortcutsSaveZoomAndShowInMenus() {
        h->loadSamplesAndWait();
        auto* pictures = find("comparePictures");
        QObject* saveDialog = object(w(), QStringLiteral("saveDialog"));
        QObject* batchDialog = object(w(), QStringLiteral("batchDialog"));

        key(Qt::Key_S);
        QTRY_VERIFY(saveDialog->property("opened").toBool());
        QMetaObject::invokeMethod(saveDialog, "close");
        QTRY_VERIFY(!saveDialog->property("visible").toBool());
        key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(batchDialog->property("opened").toBool());
        QMetaObject::invokeMethod(batchDialog, "close");
        QTRY_VERIFY(!batchDialog->property("visible").toBool());

        // Ctrl+1 is one to one, Ctrl+0 fits, Ctrl++ and Ctrl+− step.
        key(Qt::Key_1);
        QTRY_COMPARE(pictures->property("zoom").toDouble(), pictures->property("actualPixelsZoom").toDouble());
        QCOMPARE(pictures->property("readout").toString(), QStringLiteral("100%"));
        key(Qt::Key_0);
        QTRY_COMPARE(pictures->property("zoom").toDouble(), 1.0);
        key(Qt::Key_Plus);
        QTRY_VERIFY(pictures->property("zoom").toDouble() > 1.5);
        key(Qt::Key_Minus);
        QTRY_COMPARE(pictures->property("zoom").toDouble(), 1.0);
        key(Qt::Key_Equal);  // the same key without Shift
        QTRY_VERIFY(pictures->property("zoom").toDouble() > 1.5);

        // The menus show the shortcuts beside the items.
        const QList<std::pair<const char*, QString>> shortcuts = {
            {"menuAddPhotosKeys", QStringLiteral("Ctrl+O")},     {"menuSaveKeys", QStringLiteral("Ctrl+S")},
            {"menuSaveAllKeys", QStringLiteral("Ctrl+Shift+S")}, {"menuZoomInKeys", QStringLiteral("Ctrl++")},
            {"menuZoomOutKeys", QStringLiteral("Ctrl+\u2212")},  {"menuZoomFitKeys", QStringLiteral("Ctrl+0")},
            {"menuZoomActualKeys", QStringLiteral("Ctrl+1")},    {"menuQuitKeys", QStringLiteral("Ctrl+Q")},
        };
        for (const auto& [name, keys] : shortcuts) QCOMPARE(text(item(w(), QString::fromLatin1(name))), keys);
    }

    void eachPictureAndEachSizeStartsAtFit() {
        h->loadSamplesAndWait();
        auto* pictures = find("comparePictures");
        auto zoomed = [&] {
            QMetaObject::invokeMethod(pictures, "setZoom", Q_ARG(double, 3.0));
            QVERIFY(QMetaObject::invokeMethod(pictures, "panBy", Q_ARG(double, -400), Q_ARG(double, -300)));
            QVERIFY(pictures->property("zoom").toDouble() > 1.5);
            QVERIFY(pictures->property("offset").toPointF() != QPointF());
        };
        auto atFit = [&] {
            QTRY_COMPARE(pictures->property("zoom").toDouble(), 1.0);
            QCOMPARE(pictures->property("offset").toPointF(), QPointF());
            QCOMPARE(qobject_cast<ComparePictures*>(pictures)->shownZoom(), 1.0);
        };

        // Another picture starts at fit, not at the zoom and pan of the last.
        zoomed();
        h->model().setSelectionText(h->model().items()[1].id.toString(QUuid::WithoutBraces));
        atFit();

        // A slider keeps the view where it is; another output size fits.
        QTRY_VERIFY_WITH_TIMEOUT(h->previewShown(), 60000);
        zoomed();
        const double zoom = pictures->property("zoom").toDouble();
        EnhanceSettings settings = h->model().settings();
        settings.denoise = 0.6;
        h->model().setSettings(settings);
        QTest::qWait(50);
        QCOMPARE(pictures->property("zoom").toDouble(), zoom);
        settings.factor = UpscaleFactor::x4;
        h->model().setSettings(settings);
        atFit();
    }

    void keyboardAndWheelReachEveryStep() {
        h->loadSamplesAndWait();
        w()->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(w()));
        auto* pictures = find("comparePictures");

        // Every press of Ctrl++ zooms in, and of Ctrl+= (the same key without
        // Shift). (Ctrl+Shift+= itself reaches the window as Ctrl++ only
        // through the X keyboard map: the real window's check is by hand.)
        double last = pictures->property("zoom").toDouble();
        for (int k : {Qt::Key_Plus, Qt::Key_Plus, Qt::Key_Equal, Qt::Key_Equal}) {
            key(k);
            QTRY_VERIFY2(pictures->property("zoom").toDouble() > last,
                         qPrintable(QStringLiteral("Ctrl+%1 left the zoom at %2")
                                        .arg(QKeySequence(k).toString()).arg(pictures->property("zoom").toDouble())));
            last = pictures->property("zoom").toDouble();
        }

        // The wheel pans the zoomed pictures; at fit it leaves everything be.
        auto wheel = [&](int dy) {
            const QPointF at = centreInScene(pictures);
            QWheelEvent event(at, w()->mapToGlobal(at.toPoint()), QPoint(), QPoint(0, dy), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w(), &event);
        };
        const QPointF before = pictures->property("offset").toPointF();
        wheel(-120);
        QTRY_VERIFY(pictures->property("offset").toPointF().y() < before.y());
        key(Qt::Key_0);
        QTRY_COMPARE(pictures->property("zoom").toDouble(), 1.0);
        const double split = pictures->property("split").toDouble();
        wheel(-120);
        QTest::qWait(50);
        QCOMPARE(pictures->property("zoom").toDouble(), 1.0);
        QCOMPARE(pictures->property("offset").toPointF(), QPointF());
        QCOMPARE(pictures->property("split").toDouble(), split);

        // Sliders: an arrow is one percent, Page Up and Page Down ten.
        auto* denoise = find("denoiseSlider");
        denoise->forceActiveFocus();
        const double start = h->model().settings().denoise;
        key(Qt::Key_Right, Qt::NoModifier);
        QTRY_COMPARE(qRound(h->model().settings().denoise * 100), qRound(start * 100) + 1);
        key(Qt::Key_PageUp, Qt::NoModifier);
        QTRY_COMPARE(qRound(h->model().settings().denoise * 100), qRound(start * 100) + 11);
        key(Qt::Key_PageDown, Qt::NoModifier);
        key(Qt::Key_Left, Qt::NoModifier);
        QTRY_COMPARE(qRound(h->model().settings().denoise * 100), qRound(start * 100));
        // Each slider's range and step are the engine's own.
        const std::map<std::string, const char*> sliders = {{"denoise", "denoiseSlider"},
                                                            {"sharpen", "sharpenSlider"},
                                                            {"autoStrength", "autoSlider"},
                                                            {"aiDetail", "aiDetailSlider"},
                                                            {"quality", "qualitySlider"}};
        for (const NumberSetting& setting : numberSettings) {
            QQuickItem* slider = find(sliders.at(setting.key));
            QVERIFY2(slider, setting.key);
            QCOMPARE(slider->property("from").toDouble(), setting.range.low);
            QCOMPARE(slider->property("to").toDouble(), setting.range.high);
            QCOMPARE(slider->property("stepSize").toDouble(), setting.range.step);
        }

        // Escape leaves full screen.
        w()->showFullScreen();
        QTRY_COMPARE(w()->visibility(), QWindow::FullScreen);
        QTRY_VERIFY(object(w(), QStringLiteral("leaveFullScreen"))->property("enabled").toBool());
        key(Qt::Key_Escape, Qt::NoModifier);
        QTRY_VERIFY(w()->visibility() != QWindow::FullScreen);
    }

    // A button reached with Tab shows it: borderless ones included.
    void keyboardFocusIsShownOnEveryButton() {
        h->loadSamplesAndWait();
        h->model().setNotice(QStringLiteral("Saved \u201CGarden house-enhanced-2x\u201D to \u201Cout\u201D."),
                             {path(QStringLiteral("Garden house-enhanced-2x.jpg"))});
        QQuickItem* notice = bar(QStringLiteral("notice"));
        QTRY_VERIFY(shown(notice));
        const QList<std::pair<const char*, QQuickItem*>> buttons = {
            {"Clear list", find("clearList")},
            {"Show in Folder", item(notice, QStringLiteral("messageAction"))},
            {"the message's close button", item(notice, QStringLiteral("messageClose"))},
        };
        for (const auto& [what, button] : buttons) {
            QVERIFY2(button && shown(button), what);
            const auto ring = [button = button] {
                auto* background = button->property("background").value<QQuickItem*>();
                if (!background || !background->isVisible()) return 0.0;
                const QObject* border = background->property("border").value<QObject*>();
                return border ? border->property("width").toDouble() : 0.0;
            };
            QCOMPARE(ring(), 0.0);
            button->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY2(button->property("visualFocus").toBool(), what);
            QVERIFY2(ring() >= 2.0, what);
        }
    }

    void saveShortcutDoesNothingWithoutAPicture() {
        key(Qt::Key_S);
        QTest::qWait(100);
        QVERIFY(!object(w(), QStringLiteral("saveDialog"))->property("visible").toBool());
    }

    void noticeShowsTheSavedFileInTheFileManager() {
        FakeFileManager fake;
        QDBusConnection bus = QDBusConnection::connectToBus(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"),
                                                            QStringLiteral("fake-file-manager"));
        QVERIFY(bus.isConnected());
        QVERIFY(bus.registerObject(QString::fromLatin1(FileManager::path), &fake, QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QString::fromLatin1(FileManager::service)));

        const QString saved = path(QStringLiteral("Garden house-enhanced-2x.jpg"));
        QFile(saved).open(QIODevice::WriteOnly);
        h->model().setNotice(QStringLiteral("Saved \u201CGarden house-enhanced-2x\u201D to \u201Cout\u201D."), {saved});
        h->loadSamplesAndWait();
        QTRY_VERIFY(shown(bar(QStringLiteral("notice"))));
        QQuickItem* action = item(bar(QStringLiteral("notice")), QStringLiteral("messageAction"));
        QTRY_VERIFY(shown(action));
        QCOMPARE(text(action), QStringLiteral("Show in Folder"));
        click(action);
        QTRY_COMPARE(fake.shown.size(), 1);
        QCOMPARE(fake.shown.first(), QStringList{QUrl::fromLocalFile(saved).toString()});
        // A notice with an action stays.
        QTest::qWait(200);
        QCOMPARE(h->model().noticeFiles(), QStringList{saved});

        // Without a file manager on the bus the folder is opened instead.
        bus.unregisterService(QString::fromLatin1(FileManager::service));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
        OpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        click(action);
        QTRY_COMPARE(opened.urls.size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opened.urls.first(), QUrl::fromLocalFile(dir->path()));
    }

    void noticesWithoutAnActionFade() {
        for (QQuickItem* messages : items(w(), QStringLiteral("messages")) + items(w(), QStringLiteral("welcomeMessages")))
            messages->setProperty("fadeAfter", 100);
        h->model().setNotice(QStringLiteral("Saved."));
        QTRY_VERIFY(h->model().notice().isEmpty());
        h->model().setErrorText(QStringLiteral("Something went wrong."));
        QTest::qWait(300);
        QCOMPARE(h->model().errorText(), QStringLiteral("Something went wrong."));
    }

    void clearingTheListCanBeUndone() {
        h->loadSamplesAndWait();
        const auto before = h->model().items();
        // What was said of a listed picture goes with the list.
        h->model().setNotice(QStringLiteral("Saved \u201CGarden house-enhanced-2x\u201D to \u201Cout\u201D."),
                             {path(QStringLiteral("Garden house-enhanced-2x.jpg"))});
        QTRY_VERIFY(shown(bar(QStringLiteral("notice"))));
        click(find("clearList"));
        QTRY_VERIFY(h->model().items().empty());
        QVERIFY(h->model().notice().isEmpty());
        QVERIFY(!shown(bar(QStringLiteral("notice"))));
        // The welcome screen is back, with the offer to undo.
        QTRY_VERIFY(shown(find("emptyState")));
        QTRY_VERIFY(shown(bar(QStringLiteral("undo"))));
        QQuickItem* undo = bar(QStringLiteral("undo"));
        QCOMPARE(undo->property("message").toString(), QStringLiteral("Cleared 3 photos from the list."));
        click(item(undo, QStringLiteral("messageAction")));
        QTRY_COMPARE(h->model().items().size(), size_t(3));
        for (size_t i = 0; i < 3; ++i) QCOMPARE(h->model().items()[i].path, before[i].path);
        QVERIFY(!shown(bar(QStringLiteral("undo"))));
    }

    // A logout's SIGTERM while a batch saves: the application ends at once
    // with 128 + the signal, without the question a person's own Quit gets,
    // and leaves no hidden partial file.
    void aTerminationSignalEndsARunningBatch() {
        QProcess app;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VELMORA_UI_SCENE"), QStringLiteral("batch-to-end"));
        env.insert(QStringLiteral("VELMORA_INSTANCE_SOCKET"), path(QStringLiteral("signal.socket")));
        env.insert(QStringLiteral("TMPDIR"), dir->path());
        app.setProcessEnvironment(env);
        app.start(QStringLiteral(VELMORA_APP_BINARY), {});
        QVERIFY(app.waitForStarted());
        const QDir enhanced(dir->path() + QStringLiteral("/velmora-scene-%1/Enhanced").arg(app.processId()));
        // The batch is saving once its first file shows in the folder.
        QTRY_VERIFY_WITH_TIMEOUT(app.state() == QProcess::NotRunning ||
                                     !enhanced.entryList(QDir::Files | QDir::Hidden).isEmpty(),
                                 120000);
        QVERIFY2(app.state() == QProcess::Running, "the batch ended before the signal");
        ::kill(pid_t(app.processId()), SIGTERM);
        QVERIFY(app.waitForFinished(20000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 128 + SIGTERM);
        for (const QString& name : enhanced.entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(!name.startsWith(QLatin1Char('.')), qPrintable(name));
    }

    void aSecondLaunchHandsItsFilesToTheFirst() {
        h->loadSamplesAndWait();
        const QString socket = path(QStringLiteral("instance.socket"));
        SingleInstance first(socket);
        QVERIFY(first.listen());
        UiStartup::acceptLaunches(first, *w(), h->model());

        // A copy of a sample, named relative to the second launch's folder
        // with a Latin-1 byte, which is no UTF-8: the name is given to the
        // program as those bytes.
        const std::string latin1 = QFile::encodeName(dir->path()).toStdString() + "/caf\xE9.jpg";
        QVERIFY(std::filesystem::copy_file(h->model().items()[0].path, latin1));
        const auto launch = [&](const QByteArray& name) {
            // xargs hands the name over as the bytes in its file.
            QFile argument(path(QStringLiteral("argument")));
            QVERIFY(argument.open(QIODevice::WriteOnly | QIODevice::Truncate));
            argument.write(name);
            argument.close();
            QProcess second;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("VELMORA_INSTANCE_SOCKET"), socket);
            second.setProcessEnvironment(env);
            second.setWorkingDirectory(dir->path());
            second.start(QStringLiteral("xargs"), {QStringLiteral("-0"), QStringLiteral("-a"), argument.fileName(),
                                                   QStringLiteral(VELMORA_APP_BINARY)});
            QVERIFY(second.waitForStarted());
            // The second process ends by itself while this one answers it.
            QTRY_VERIFY_WITH_TIMEOUT(second.state() == QProcess::NotRunning, 30000);
            QCOMPARE(second.exitCode(), 0);
        };
        launch("caf\xE9.jpg");
        QTRY_COMPARE_WITH_TIMEOUT(h->model().items().size(), size_t(4), 30000);
        const PhotoItem added = h->model().items()[3];
        QCOMPARE(added.path, latin1);
        QCOMPARE(added.name, QStringLiteral("caf\uFFFD"));
        QVERIFY(!added.unreadable);
        // The picture handed over is the one shown, and so is one listed before.
        QTRY_COMPARE_WITH_TIMEOUT(h->model().selection(), std::optional<QUuid>(added.id), 30000);
        launch(QByteArray::fromStdString(h->model().items()[1].path));
        QTRY_COMPARE_WITH_TIMEOUT(h->model().selection(), std::optional<QUuid>(h->model().items()[1].id), 30000);
        QCOMPARE(h->model().items().size(), size_t(4));

        // A socket left behind by a crashed instance is taken over.
        SingleInstance stale(path(QStringLiteral("stale.socket")));
        QFile(path(QStringLiteral("stale.socket"))).open(QIODevice::WriteOnly);
        QVERIFY(!stale.handOver({}));
        QVERIFY(stale.listen());
    }

    void aPictureThatCannotBeOpened() {
        // Its header promises a picture; the rest is missing.
        h->loadSamplesAndWait();
        QFile sample(QString::fromStdString(h->model().items()[0].path));
        QVERIFY(sample.open(QIODevice::ReadOnly));
        const QByteArray head = sample.read(sample.size() / 3);
        QFile cut(path(QStringLiteral("cut short.jpg")));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(head);
        cut.close();
        h->model().add({QUrl::fromLocalFile(cut.fileName())});
        QTRY_COMPARE_WITH_TIMEOUT(h->model().items().size(), size_t(4), 30000);
        // Found when added, before it is selected: its row says so and the
        // batch leaves it out.
        QVERIFY(h->model().items()[3].unreadable);
        QTRY_VERIFY(shown(find("brokenMark")));
        QCOMPARE(text(find("batchButton")), QStringLiteral("Enhance and save all 3"));
        h->model().setSelection(h->model().items()[3].id);

        QTRY_VERIFY_WITH_TIMEOUT(shown(find("unreadableState")), 30000);
        QCOMPARE(text(find("unreadableTitle")), QStringLiteral("Velmora can\u2019t open this picture"));
        QVERIFY(!shown(find("pictureSpinner")));
        QVERIFY(h->model().items()[3].unreadable);
        QVERIFY(shown(find("brokenMark")));
        QVERIFY(!shown(find("sizeBlock")));     // no size promise
        QVERIFY(!shown(find("engineLabel")));   // no engine promise
        QVERIFY(!find("saveButton")->isEnabled());
        key(Qt::Key_S);
        QTest::qWait(100);
        QVERIFY(!object(w(), QStringLiteral("saveDialog"))->property("visible").toBool());
    }

    void aPictureTooLargeToOpenSaysSo() {
        // 20,000 × 20,000 pixels by its header: more than the engine opens.
        writePromisingPng(path(QStringLiteral("huge scan.png")), 20000, 20000);
        h->model().add({QUrl::fromLocalFile(path(QStringLiteral("huge scan.png")))});
        QTRY_COMPARE_WITH_TIMEOUT(h->model().items().size(), size_t(1), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(shown(find("unreadableState")), 30000);
        QCOMPARE(text(find("unreadableTitle")), QStringLiteral("This picture is too large to open"));
        QVERIFY(!text(find("unreadableDetail")).contains(QStringLiteral("damaged")));
        QVERIFY(h->model().items()[0].tooLarge);
        QVERIFY(h->model().errorText().contains(QStringLiteral("is too large to work on safely")));
        QTRY_COMPARE(text(find("statusLine")->property("item").value<QQuickItem*>()),
                     QStringLiteral("Too large to open"));
    }

    void oneHundredPercentIsOneScreenPixelPerPixel() {
        // A small picture in a large view: at 100 % each of its pixels is one
        // screen pixel, and the read-out says so.
        auto* view = find("compare");
        h->loadSamplesAndWait();
        view->setProperty("after", QVariant::fromValue(checkerboard(40, 30)));
        auto* pictures = find("comparePictures");
        pictures->setProperty("split", 0.0);
        QMetaObject::invokeMethod(pictures, "zoomToActualPixels");
        QTRY_COMPARE(pictures->property("readout").toString(), QStringLiteral("100%"));
        QCOMPARE(pictures->property("fittedSize").toSizeF(), QSizeF(40, 30));
        QTest::qWait(400);  // the zoom's animation
        const QImage shot = w()->grabWindow();
        // Find the board's top-left corner and compare it pixel by pixel.
        const QPointF corner = pictures->mapToScene(
            QPointF(pictures->width() / 2 - 20, pictures->height() / 2 - 15));
        const QPoint at(int(std::round(corner.x())), int(std::round(corner.y())));
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                const bool black = (x + y) % 2 == 0;
                const QRgb pixel = shot.pixel(at.x() + x, at.y() + y);
                QVERIFY2(black ? qGray(pixel) < 16 : qGray(pixel) > 239,
                         qPrintable(QStringLiteral("pixel %1,%2 is %3").arg(x).arg(y).arg(qGray(pixel))));
            }
    }

    void theAfterSideShowsWhatIsSaved_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("preferAI");
        // Up to 1024 pixels a side the model takes a picture as one frame;
        // a wider one in several.
        QTest::newRow("one frame, AI model") << QSize(160, 120) << true;
        QTest::newRow("one frame, Lanczos") << QSize(160, 120) << false;
        QTest::newRow("several frames, AI model") << QSize(1040, 80) << true;
        QTest::newRow("several frames, Lanczos") << QSize(1040, 80) << false;
    }

    void theAfterSideShowsWhatIsSaved() {
        QFETCH(QSize, size);
        QFETCH(bool, preferAI);
        if (SuperResolution::nativeFactors().empty())
            QFAIL("this computer cannot run the super-resolution network (no AVX2)");
        // The real model, installed from the cached package into a store of
        // this test's own (the other tests run without one).
        const QByteArray store = qgetenv("VELMORA_MODEL_DIR"), source = qgetenv("VELMORA_MODEL_SOURCE");
        const auto restore = qScopeGuard([&] {
            h.reset();
            qputenv("VELMORA_MODEL_DIR", store);
            qputenv("VELMORA_MODEL_SOURCE", source);
        });
        qputenv("VELMORA_MODEL_DIR", path(QStringLiteral("models")).toLocal8Bit());
        qputenv("VELMORA_MODEL_SOURCE", QByteArray("file://") + VELMORA_MODEL_PACKAGE);
        const ModelState installed = SuperResolution::downloadModel({}, {});
        QVERIFY2(installed.isReady(), "the model could not be installed from the cached package");

        h.reset();
        h = std::make_unique<Harness>(HarnessOptions{ModelState::ready()});
        AppModel& model = h->model();
        model.setPreferAI(preferAI);
        EnhanceSettings settings = model.settings();
        settings.format = ExportFormat::png;  // the saved copy as it was rendered
        model.setSettings(settings);
        writeNoisyPhoto(path(QStringLiteral("noisy.png")), size.width(), size.height());
        model.add({QUrl::fromLocalFile(path(QStringLiteral("noisy.png")))});
        // "Done": the preview is complete.
        QTRY_VERIFY_WITH_TIMEOUT(h->previewShown() && !model.preview()->isRefining(), 300000);
        QCOMPARE(model.preview()->engine, preferAI ? EngineKind::superResolution : EngineKind::coreImage);

        QDir().mkpath(path(QStringLiteral("out")));
        model.saveSelected(SaveDestination::folder(path(QStringLiteral("out")).toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(!model.saving(), 120000);
        QVERIFY2(model.errorText().isEmpty(), qPrintable(model.errorText()));
        const QImage saved =
            QImage(path(QStringLiteral("out/noisy-enhanced-2x.png"))).convertToFormat(QImage::Format_RGB32);
        QCOMPARE(saved.size(), size * 2);

        // All of the view the after side, at 100 %.
        auto* pictures = qobject_cast<ComparePictures*>(find("comparePictures"));
        QVERIFY(pictures);
        pictures->setAnimationDuration(0);
        pictures->setSplit(0);
        pictures->zoomToActualPixels();
        QTRY_COMPARE(pictures->readout(), QStringLiteral("100%"));
        QTest::qWait(100);
        const QImage shot = w()->grabWindow().convertToFormat(QImage::Format_RGB32);
        // The picture's corner as drawn (on whole pixels at 100 %), and the
        // part of the view clear of the divider, the tags and the zoom controls.
        const QSizeF shown = pictures->fittedSize() * pictures->shownZoom();
        const QPointF corner = pictures->mapToScene(
            QPointF(std::round(pictures->width() / 2 - shown.width() / 2 + pictures->shownOffset().x()),
                    std::round(pictures->height() / 2 - shown.height() / 2 + pictures->shownOffset().y())));
        const QRect clear =
            pictures->mapRectToScene(QRectF(40, 50, pictures->width() - 80, pictures->height() - 100)).toRect();
        double squares = 0;
        std::int64_t compared = 0;
        for (int y = clear.top(); y <= clear.bottom(); ++y)
            for (int x = clear.left(); x <= clear.right(); ++x) {
                const QPoint at(x - int(std::lround(corner.x())), y - int(std::lround(corner.y())));
                if (!saved.rect().contains(at) || !shot.rect().contains(x, y)) continue;
                const QRgb a = shot.pixel(x, y), b = saved.pixel(at);
                for (const int d : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)})
                    squares += double(d) * d;
                compared += 3;
            }
        QVERIFY(compared >= std::int64_t(3) * std::min(size.width() * 2, clear.width()) * size.height());
        const double rmse = std::sqrt(squares / double(compared)) / 255;
        QVERIFY2(rmse < 0.01, qPrintable(QStringLiteral("the drawn after side differs from the saved copy: RMSE %1")
                                             .arg(rmse)));
    }

    void aboutShowsVersionAndLicences() {
        QMetaObject::invokeMethod(w(), "openAbout");
        auto* about = qobject_cast<QQuickWindow*>(object(w(), QStringLiteral("aboutWindow")));
        QVERIFY(about);
        QTRY_VERIFY(about->isVisible());
        QVERIFY(text(item(about, QStringLiteral("aboutVersion"))).startsWith(QStringLiteral("Version ")));
        QVERIFY(text(item(about, QStringLiteral("aboutLicence"))).contains(QStringLiteral("GNU GENERAL PUBLIC LICENSE")));
        // The model's origin and licence, told to the person: no build steps.
        const QString model = text(item(about, QStringLiteral("aboutModelWeights")));
        QVERIFY(model.contains(QStringLiteral("AGPL-3.0")));
        for (const char* developerWord : {"scripts/", "npm", "SHA-", "build"})
            QVERIFY2(!model.contains(QLatin1String(developerWord)), developerWord);
        QVERIFY(item(about, QStringLiteral("aboutLibraries"))->property("count").toInt() >= 10);
        about->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), about);
        QTest::keyClick(about, Qt::Key_Escape);
        QTRY_VERIFY(!about->isVisible());
    }

    void settingsCloseWithEscapeAndButton() {
        QMetaObject::invokeMethod(w(), "openSettings");
        auto* settings = qobject_cast<QQuickWindow*>(object(w(), QStringLiteral("settingsWindow")));
        QTRY_VERIFY(settings->isVisible());
        settings->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), settings);
        QTest::keyClick(settings, Qt::Key_Escape);
        QTRY_VERIFY(!settings->isVisible());
        QMetaObject::invokeMethod(w(), "openSettings");
        QTRY_VERIFY(settings->isVisible());
        click(item(settings, QStringLiteral("settingsClose")));
        QTRY_VERIFY(!settings->isVisible());
    }

    void saveHereSavesIntoTheFolderShown_data() {
        QTest::addColumn<bool>("empty");
        QTest::newRow("empty folder") << true;
        QTest::newRow("a sub-folder highlighted") << false;
    }
    void saveHereSavesIntoTheFolderShown() {
        QFETCH(bool, empty);
        h->loadSamplesAndWait();
        const QString target = path(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        if (!empty) QVERIFY(QDir().mkpath(target + QStringLiteral("/inner")));
        QMetaObject::invokeMethod(w(), "choosers");
        auto* choosers = w()->property("fileChoosers").value<QObject*>();
        auto* chooser = object(choosers, QStringLiteral("saveFolderChooser"));
        QMetaObject::invokeMethod(w(), "saveSelected");
        QObject* dialog = object(w(), QStringLiteral("saveDialog"));
        QTRY_VERIFY(dialog->property("opened").toBool());
        click(find("saveDialogFolder"));
        QTRY_VERIFY(chooser->property("opened").toBool());
        // It starts in the Pictures folder; the user walks to the target.
        QCOMPARE(text(find("saveFolderChooserPath")), QStringLiteral("~/Pictures"));
        chooser->setProperty("folder", QUrl::fromLocalFile(target));
        if (!empty) {
            QTRY_COMPARE(items(chooser, QStringLiteral("chooserEntry")).size(), 1);
            click(items(chooser, QStringLiteral("chooserEntry")).first());
            QCOMPARE(chooser->property("highlightedRow").toInt(), 0);
        } else {
            QTRY_VERIFY(shown(find("saveFolderChooserEmpty")));
        }
        click(find("saveFolderChooserAccept"));
        QTRY_VERIFY_WITH_TIMEOUT(QDir(target).entryList(QDir::Files).size() == 1, 30000);
        if (!empty) QVERIFY(QDir(target + QStringLiteral("/inner")).entryList(QDir::Files).isEmpty());
        // The next chooser starts where this one ended.
        QMetaObject::invokeMethod(choosers, "chooseFolder", Q_ARG(QVariant, QVariant()));
        QTRY_VERIFY(chooser->property("opened").toBool());
        QCOMPARE(chooser->property("folder").toUrl(), QUrl::fromLocalFile(target));
        QMetaObject::invokeMethod(chooser, "close");
    }

    // The built-in folder chooser's selected row and its path bar as drawn,
    // in the light and the dark appearance: the text's colour against what
    // is drawn behind it has a contrast of at least 4.5:1, and the text is
    // drawn in that colour.
    // An off switch's outline and About's chosen tab stand out from what
    // is around them in light and dark (3:1 for the outline and the chosen
    // tab's bar, 4.5:1 for its ink).
    void switchesAndTabsShowTheirStateInBothAppearances() {
        h->loadSamplesAndWait();
        QQuickItem* toggle = find("autoToggle");
        if (toggle->property("checked").toBool()) click(toggle);
        QTRY_VERIFY(!toggle->property("checked").toBool());
        QMetaObject::invokeMethod(w(), "openAbout");
        auto* about = qobject_cast<QQuickWindow*>(object(w(), QStringLiteral("aboutWindow")));
        QTRY_VERIFY(about && about->isVisible());
        Appearance& appearance = Appearance::install();
        const Scheme before = appearance.scheme();
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            appearance.setScheme(scheme);
            const QString where = scheme == Scheme::dark ? QStringLiteral("dark") : QStringLiteral("light");
            const QColor window = appearance.windowColor();
            const double outline =
                contrast(toggle->property("trackOutline").value<QColor>(), appearance.textBackground());
            QVERIFY2(outline >= 3, qPrintable(where + QStringLiteral(": outline %1:1").arg(outline, 0, 'f', 2)));
            const auto tabs = items(about, QStringLiteral("aboutTab"));
            QCOMPARE(tabs.size(), 3);
            QVERIFY(tabs[0]->property("checked").toBool());
            const auto ink = [](QQuickItem* tab) {
                return tab->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>();
            };
            const double chosen = contrast(ink(tabs[0]), window);
            QVERIFY2(chosen >= 4.5, qPrintable(where + QStringLiteral(": chosen tab %1:1").arg(chosen, 0, 'f', 2)));
            // Its bar under it: thicker than the others', 3:1 against the window.
            QQuickItem* chosenBar = item(tabs[0], QStringLiteral("aboutTabBar"));
            QQuickItem* otherBar = item(tabs[1], QStringLiteral("aboutTabBar"));
            QVERIFY(chosenBar->height() > otherBar->height());
            const double bar = contrast(chosenBar->property("color").value<QColor>(), window);
            QVERIFY2(bar >= 3, qPrintable(where + QStringLiteral(": chosen bar %1:1").arg(bar, 0, 'f', 2)));
        }
        appearance.setScheme(before);
        about->close();
    }

    void builtInChoosersAreReadableInLightAndDark() {
        const QString start = path(QStringLiteral("start"));
        QVERIFY(QDir().mkpath(start + QStringLiteral("/Holiday photos")));
        QMetaObject::invokeMethod(w(), "choosers");
        auto* choosers = w()->property("fileChoosers").value<QObject*>();
        auto* chooser = object(choosers, QStringLiteral("saveFolderChooser"));
        QMetaObject::invokeMethod(choosers, "chooseFolder", Q_ARG(QVariant, QVariant()));
        QTRY_VERIFY(chooser->property("opened").toBool());
        chooser->setProperty("folder", QUrl::fromLocalFile(start));
        QTRY_COMPARE(items(chooser, QStringLiteral("chooserEntry")).size(), 1);
        click(items(chooser, QStringLiteral("chooserEntry")).first());
        QCOMPARE(chooser->property("highlightedRow").toInt(), 0);

        Appearance& appearance = Appearance::install();
        const Scheme before = appearance.scheme();
        for (const Scheme scheme : {Scheme::light, Scheme::dark}) {
            appearance.setScheme(scheme);
            const QImage shot = w()->grabWindow();
            const QList<std::pair<const char*, QQuickItem*>> texts = {
                {"selected row", items(chooser, QStringLiteral("chooserEntryName")).first()},
                {"path bar", find("saveFolderChooserPath")},
            };
            for (const auto& [what, label] : texts) {
                const QString where = QStringLiteral("%1, %2").arg(QLatin1String(what),
                                                                   scheme == Scheme::dark ? "dark" : "light");
                const QColor declared = label->property("color").value<QColor>();
                const DrawnText drawn = drawnText(shot, label);
                const double ratio = contrast(declared, drawn.background);
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1: %2 on %3 is %4:1")
                                                      .arg(where, declared.name(), drawn.background.name())
                                                      .arg(ratio, 0, 'f', 2)));
                // The drawn text comes nearer its colour than the background.
                QVERIFY2(contrast(drawn.ink, drawn.background) > std::sqrt(ratio),
                         qPrintable(QStringLiteral("%1: drawn %2").arg(where, drawn.ink.name())));
            }
        }
        appearance.setScheme(before);
        QMetaObject::invokeMethod(chooser, "close");
    }

    // The smallest window shows every control of the panel: scrolled to
    // each, the control lies whole inside the panel, beside its scroll bar,
    // the last button included.
    void theSmallestWindowShowsEveryControl() {
        h->loadSamplesAndWait();
        w()->resize(w()->minimumWidth(), w()->minimumHeight());
        QTRY_COMPARE(w()->size(), QSize(683, 480));
        QQuickItem* scroll = find("controlsScroll");
        QTRY_VERIFY(scroll->mapRectToScene(QRectF(0, 0, scroll->width(), scroll->height())).bottom() <= 480);
        QTRY_COMPARE(scroll->width(), 290.0);  // the narrow window's panel
        auto* flickable = scroll->property("contentItem").value<QQuickItem*>();
        QVERIFY(flickable);
        QQuickItem* scrollBar = nullptr;
        for (QQuickItem* child : scroll->childItems())
            if (QByteArray(child->metaObject()->className()).contains("ScrollBar") &&
                child->property("orientation").toInt() == Qt::Vertical)
                scrollBar = child;
        QVERIFY(scrollBar);
        const QRectF panel = flickable->mapRectToScene(QRectF(0, 0, flickable->width(), flickable->height()));
        const double right = std::min(panel.right(), scrollBar->mapToScene(QPointF(0, 0)).x());
        const double contentHeight = flickable->property("contentHeight").toDouble();

        for (const char* name : {"factorPicker", "autoToggle", "engineBox", "formatPicker", "qualitySlider",
                                 "saveButton", "batchButton"}) {
            QQuickItem* control = find(name);
            QVERIFY2(shown(control), name);
            auto* content = flickable->property("contentItem").value<QQuickItem*>();
            const double top = control->mapToItem(content, QPointF(0, 0)).y();
            flickable->setProperty("contentY", std::clamp(top - 8, 0.0, contentHeight - flickable->height()));
            const QRectF box = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
            QVERIFY2(box.left() >= panel.left() && box.right() <= right && box.top() >= panel.top() &&
                         box.bottom() <= panel.bottom(),
                     qPrintable(QStringLiteral("%1 at %2,%3 %4×%5 outside the panel %6,%7–%8,%9")
                                    .arg(QLatin1String(name))
                                    .arg(box.x()).arg(box.y()).arg(box.width()).arg(box.height())
                                    .arg(panel.left()).arg(panel.top()).arg(right).arg(panel.bottom())));
        }
    }

    // At start, what a crashed run left in the Pictures folder's Velmora
    // folder and in the last folder used goes, on a background thread;
    // fresh hidden files stay.
    // At the smallest size every element of the work area is whole and
    // apart: the comparison keeps room (the list shows thumbnails only), both
    // tags and the zoom bar lie inside it, and the batch summary and the
    // messages wrap instead of running over their buttons.
    void theSmallestWindowKeepsEveryElementWhole() {
        h->loadSamplesAndWait();
        const QSize normal = w()->size();
        auto restore = qScopeGuard([&] { w()->resize(normal); });
        w()->resize(w()->minimumWidth(), w()->minimumHeight());
        QTRY_COMPARE(w()->size(), QSize(683, 480));
        const auto box = [](QQuickItem* i) { return i->mapRectToScene(QRectF(0, 0, i->width(), i->height())); };
        const auto inside = [](const QRectF& inner, const QRectF& outer) {
            return inner.left() >= outer.left() - 0.5 && inner.right() <= outer.right() + 0.5 &&
                   inner.top() >= outer.top() - 0.5 && inner.bottom() <= outer.bottom() + 0.5;
        };
        const auto describe = [](const QRectF& r) {
            return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
        };
        // What is wrong with the shown elements of `names` under `root`: one
        // outside `root`, or two that overlap; empty when nothing is. Asked
        // until the layout has settled.
        const auto misplaced = [&](QQuickItem* root, const QStringList& names) {
            QList<std::pair<QString, QRectF>> shownBoxes;
            for (const QString& name : names)
                for (QQuickItem* i : items(root, name))
                    if (shown(i) && i->width() > 0) shownBoxes.append({name, box(i)});
            for (const auto& [name, r] : shownBoxes)
                if (!inside(r, box(root)))
                    return name + QStringLiteral(" at ") + describe(r) + QStringLiteral(" outside ") + describe(box(root));
            for (qsizetype a = 0; a < shownBoxes.size(); ++a)
                for (qsizetype b = a + 1; b < shownBoxes.size(); ++b)
                    if (shownBoxes[a].second.intersects(shownBoxes[b].second))
                        return shownBoxes[a].first + QStringLiteral(" overlaps ") + shownBoxes[b].first;
            return QString();
        };
        QString problem;
#define APART(root, ...) QTRY_VERIFY2((problem = misplaced(root, {__VA_ARGS__})).isEmpty(), qPrintable(problem))

        QTRY_VERIFY(h->previewShown());
        QQuickItem* compare = find("compare");
        QVERIFY(compare);
        QTRY_VERIFY2(compare->width() >= 300, qPrintable(QString::number(compare->width())));
        QTRY_VERIFY2(find("sidebar")->width() <= 80, qPrintable(QString::number(find("sidebar")->width())));
        QVERIFY(shown(items(w(), QStringLiteral("rowThumbnail")).first()));
        APART(compare, QStringLiteral("beforeTag"), QStringLiteral("afterTag"), QStringLiteral("zoomControls"));
        QVERIFY(shown(find("beforeTag")) && shown(find("afterTag")));

        // A finished batch with a failure, and a notice with its action.
        const QString vanishing = path(QStringLiteral("Old scan.jpg"));
        QVERIFY(QFile::copy(QString::fromStdString(h->model().items()[0].path), vanishing));
        h->model().add({QUrl::fromLocalFile(vanishing)});
        QTRY_COMPARE_WITH_TIMEOUT(h->model().items().size(), size_t(4), 30000);
        QFile::remove(vanishing);
        h->model().startBatchToFolder(QUrl::fromLocalFile(dir->path()));
        QTRY_VERIFY_WITH_TIMEOUT(h->model().batch() && !h->model().batch()->running, 120000);
        QQuickItem* panel = find("batchPanel");
        QTRY_VERIFY(shown(panel));
        QTRY_VERIFY(shown(find("batchError")));
        APART(panel, QStringLiteral("batchTitle"), QStringLiteral("batchShowInFolder"), QStringLiteral("batchDone"),
                      QStringLiteral("batchProgress"), QStringLiteral("batchError"));
        QVERIFY(!find("batchTitle")->property("truncated").toBool());
        QVERIFY(box(panel).right() <= box(compare).right() + 0.5);

        h->model().setNotice(QStringLiteral("Saved \u201CGarden house-enhanced-2x\u201D to \u201CEnhanced\u201D."),
                             {path(QStringLiteral("Garden house-enhanced-2x.jpg"))});
        QQuickItem* notice = bar(QStringLiteral("notice"));
        QTRY_VERIFY(shown(notice) && notice->width() > 0);
        APART(notice, QStringLiteral("messageText"), QStringLiteral("messageAction"), QStringLiteral("messageClose"));
#undef APART
        QVERIFY(!item(notice, QStringLiteral("messageText"))->property("truncated").toBool());
    }

    void leftoversOfACrashedRunGoAtStart() {
        const QString pictures = path(QStringLiteral("Pictures"));
        const QString library = pictures + QStringLiteral("/Velmora");
        const QString last = path(QStringLiteral("last"));
        QVERIFY(QDir().mkpath(library) && QDir().mkpath(last));
        const QByteArray previous = qgetenv("VELMORA_PICTURES_DIR");
        qputenv("VELMORA_PICTURES_DIR", pictures.toUtf8());
        Places().rememberFolder(QUrl::fromLocalFile(last));
        const auto make = [](const QString& file, bool old) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("half");
            f.flush();
            if (old) QVERIFY(f.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime));
        };
        make(library + QStringLiteral("/.vlm-A0B7DE4B-D8CE-47A4-89BA-DFFAB7D8BECE.tmp"), true);
        make(library + QStringLiteral("/.vlm-B1C8EF5C-E9DF-48B5-9ACB-E00BC8E9CFDF.tmp"), false);
        make(last + QStringLiteral("/.vlm-C2D9F06D-FAE0-49C6-ABDC-F11CD9FAD0E0.jpg"), true);

        UiStartup::removeLeftovers();
        QTRY_VERIFY(!QFile::exists(library + QStringLiteral("/.vlm-A0B7DE4B-D8CE-47A4-89BA-DFFAB7D8BECE.tmp")) &&
                    !QFile::exists(last + QStringLiteral("/.vlm-C2D9F06D-FAE0-49C6-ABDC-F11CD9FAD0E0.jpg")));
        QVERIFY(QFile::exists(library + QStringLiteral("/.vlm-B1C8EF5C-E9DF-48B5-9ACB-E00BC8E9CFDF.tmp")));
        qputenv("VELMORA_PICTURES_DIR", previous);
    }

    // The built-in chooser lists every name (one that is no UTF-8 too) and
    // is used from the keyboard alone: first letters, Space, Enter,
    // Backspace, a typed path, the hidden-files switch and the places.
    void builtInChoosersWorkFromTheKeyboardAndListEveryName() {
        const QString start = path(QStringLiteral("keys"));
        QVERIFY(QDir().mkpath(start + QStringLiteral("/Sub")));
        const std::string latin1 = QFile::encodeName(start).toStdString() + "/caf\xE9.JPG";
        QObject* files = addPhotosChooserOverSamples(start, {"caf\xE9.JPG", "b.jpg", ".hidden.jpg"});
        QVERIFY(files);
        auto* choosers = w()->property("fileChoosers").value<QObject*>();
        files->setProperty("folder", QUrl::fromLocalFile(start));
        QTRY_COMPARE(items(files, QStringLiteral("chooserEntry")).size(), 3);  // Sub, b.jpg, caf?.JPG
        QStringList names;
        for (QQuickItem* entry : items(files, QStringLiteral("chooserEntryName"))) names << text(entry);
        QVERIFY2(names.contains(QStringLiteral("caf\uFFFD.JPG")), qPrintable(names.join(QLatin1Char('|'))));
        // Hidden files on request.
        click(find("addPhotosChooserShowHidden"));
        QTRY_COMPARE(items(files, QStringLiteral("chooserEntry")).size(), 4);
        click(find("addPhotosChooserShowHidden"));
        QTRY_COMPARE(items(files, QStringLiteral("chooserEntry")).size(), 3);

        // The list has the keyboard: "c" goes to the café, Space picks it,
        // Enter chooses it.
        QQuickItem* list = find("addPhotosChooserList");
        list->forceActiveFocus();
        QTRY_VERIFY(list->hasActiveFocus());
        QTest::keyClick(w(), Qt::Key_C, Qt::NoModifier);
        QTest::keyClick(w(), Qt::Key_Space, Qt::NoModifier);
        QCOMPARE(files->property("picked").toList().size(), 1);
        QTest::keyClick(w(), Qt::Key_Return, Qt::NoModifier);
        QTRY_VERIFY(!files->property("opened").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(h->model().items().size(), size_t(1), 30000);
        QCOMPARE(h->model().items()[0].path, latin1);
        QVERIFY(!h->model().items()[0].unreadable);

        // The folder chooser: a typed path opens its folder, a wrong one says
        // so; Backspace goes up; Home opens the home folder.
        QMetaObject::invokeMethod(w(), "addFolder");
        auto* folders = object(choosers, QStringLiteral("addFolderChooser"));
        QTRY_VERIFY(folders->property("opened").toBool());
        QQuickItem* pathBar = find("addFolderChooserPath");
        const auto type = [&](const QString& typed) {
            pathBar->forceActiveFocus();
            pathBar->setProperty("text", typed);
            QTest::keyClick(w(), Qt::Key_Return, Qt::NoModifier);
        };
        type(start + QStringLiteral("/Sub"));
        QTRY_COMPARE(LocalFile::pathOf(folders->property("folder").toUrl()),
                     QFile::encodeName(start + QStringLiteral("/Sub")).toStdString());
        type(start + QStringLiteral("/Nowhere"));
        QTRY_VERIFY(shown(find("addFolderChooserPathError")));
        QCOMPARE(LocalFile::pathOf(folders->property("folder").toUrl()),
                 QFile::encodeName(start + QStringLiteral("/Sub")).toStdString());
        find("addFolderChooserList")->forceActiveFocus();
        QTest::keyClick(w(), Qt::Key_Backspace, Qt::NoModifier);
        QTRY_COMPARE(LocalFile::pathOf(folders->property("folder").toUrl()), QFile::encodeName(start).toStdString());
        click(find("addFolderChooserHome"));
        QTRY_COMPARE(folders->property("folder").toUrl(), QUrl::fromLocalFile(QDir::homePath()));
        QMetaObject::invokeMethod(folders, "close");
    }

    void builtInChoosersMakeFoldersAndPickSeveralFiles() {
        const QString start = path(QStringLiteral("start"));
        QVERIFY(QDir().mkpath(start));
        QFile(start + QStringLiteral("/notes.txt")).open(QIODevice::WriteOnly);
        QObject* files = addPhotosChooserOverSamples(start, {"pick 0.JPG", "pick 1.JPG", "pick 2.JPG"});
        QVERIFY(files);
        auto* choosers = w()->property("fileChoosers").value<QObject*>();
        QCOMPARE(files->property("title").toString(), QStringLiteral("Add Photos"));
        files->setProperty("folder", QUrl::fromLocalFile(start));
        // Upper-case extensions match; the text file is not offered.
        QTRY_COMPARE(items(files, QStringLiteral("chooserEntry")).size(), 3);
        const auto entries = items(files, QStringLiteral("chooserEntry"));
        click(entries[0]);
        click(entries[2]);
        click(find("addPhotosChooserAccept"));
        QTRY_COMPARE_WITH_TIMEOUT(h->model().items().size(), size_t(2), 30000);
        // Each extension once in the pattern list.
        const QStringList patterns = files->property("patterns").toStringList();
        QCOMPARE(QSet<QString>(patterns.begin(), patterns.end()).size(), patterns.size());

        // A new folder is made from the folder chooser and opened.
        QMetaObject::invokeMethod(w(), "addFolder");
        auto* folders = object(choosers, QStringLiteral("addFolderChooser"));
        QTRY_VERIFY(folders->property("opened").toBool());
        QCOMPARE(folders->property("folder").toUrl(), QUrl::fromLocalFile(start));  // the last folder used
        click(find("addFolderChooserNewFolder"));
        auto* name = find("addFolderChooserNewFolderName");
        name->setProperty("text", QStringLiteral("Holiday"));
        name->forceActiveFocus();
        QTest::keyClick(w(), Qt::Key_Return);  // Return makes it, as "Make" does
        QVERIFY(QFileInfo(start + QStringLiteral("/Holiday")).isDir());
        QCOMPARE(folders->property("folder").toUrl(), QUrl::fromLocalFile(start + QStringLiteral("/Holiday")));
        // A name that is taken is refused with a reason.
        click(find("addFolderChooserUp"));
        click(find("addFolderChooserNewFolder"));
        name->setProperty("text", QStringLiteral("Holiday"));
        name->forceActiveFocus();
        QTest::keyClick(w(), Qt::Key_Return);
        QCOMPARE(text(find("addFolderChooserFolderError")), QStringLiteral("\u201CHoliday\u201D already exists."));
        QMetaObject::invokeMethod(folders, "close");
    }
};

std::unique_ptr<QObject> makeDesktopTest() { return std::make_unique<DesktopTest>(); }

}  // namespace velmora::uitest

#include "DesktopTest.moc"
