// The small rules behind the views: the composed texts, the geometry of the
// comparison, the appearance, the thumbnails and the symbols.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QImage>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>

#include "UiTestSupport.h"
#include <QDir>

#include "ui/AppBridge.h"
#include "ui/Appearance.h"
#include "ui/BitmapImage.h"
#include "ui/ColorScheme.h"
#include "ui/CompareGeometry.h"
#include "ui/FileDialogChoice.h"
#include "ui/UiState.h"
#include "ui/QuitGuard.h"
#include "ui/SingleInstance.h"
#include "ui/Symbol.h"
#include "ui/Thumbnails.h"
#include "ui/ViewText.h"

namespace velmora::uitest {

// The desktop portal's file chooser on the private session bus: only its
// version, which is what the choice asks for.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.FileChooser")
    Q_PROPERTY(uint version READ version)

public:
    // Served over D-Bus as a property, since the object is registered with ExportAllProperties.
    // The portal test checks that a chooser is found, not that the number is 3.
    uint version() const { return 3; }
};

// Undoes a change to the environment from a value saved with qgetenv, which gives a null array for
// an unset variable and an empty, non-null one for a variable set to nothing. Testing isNull
// rather than isEmpty keeps these two apart.
void restoreEnvironment(const char* name, const QByteArray& value) {
    if (value.isNull()) qunsetenv(name);
    else qputenv(name, value);
}

// Qt Test runs the private slots as test functions and feeds a slot the rows of the slot with the
// same name plus _data. Nothing is reset between tests, so a test that changes process-wide state
// (environment, palette, stored window geometry, bus names) has to put it back itself.
class PiecesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void wholePercentRoundsHalvesAwayFromZero_data() {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("shown");
        QTest::newRow("0.355") << 0.355 << 36;
        QTest::newRow("0.9") << 0.9 << 90;
        // 92.5 becomes 93, and 0.5 becomes 1 two rows below. Rounding halves to even would give 92
        // and 0, so these rows pin down the rounding mode.
        QTest::newRow("0.925") << 0.925 << 93;
        QTest::newRow("0.004") << 0.004 << 0;
        QTest::newRow("0.005") << 0.005 << 1;
        QTest::newRow("1") << 1.0 << 100;
    }
    void wholePercentRoundsHalvesAwayFromZero() {
        QFETCH(double, fraction);
        QFETCH(int, shown);
        QCOMPARE(ViewText::wholePercent(fraction), shown);
    }

    void batchTitleAndProgress_data() {
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("failed");
        QTest::addColumn<double>("current");
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("cancelled");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("fraction");
        const QString to = QStringLiteral(" to \u201CHoliday\u201D");
        // The title names the picture being worked on, done + failed + 1 = 3, while the fraction
        // counts the part of it already made: (2 + 0 + 0.5) / 10 = 0.25.
        QTest::newRow("third of ten") << 10 << 2 << 0 << 0.5 << true << false << "Saving 3 of 10" + to << 0.25;
        // Here done + failed + 1 would be 4 of 3 and (2 + 1 + 0.99) / 3 would be 1.33, so both the
        // number and the fraction have to be capped.
        QTest::newRow("last picture stays at total") << 3 << 2 << 1 << 0.99 << true << false << "Saving 3 of 3" + to << 1.0;
        // The title counts only the saved pictures, but the bar counts failed ones as dealt with
        // too: (4 + 1) / 10 = 0.5.
        QTest::newRow("stopped") << 10 << 4 << 1 << 0.0 << false << true << "Stopped: 4 of 10 saved" << 0.5;
        QTest::newRow("with failures") << 10 << 8 << 2 << 0.0 << false << false << "8 saved, 2 could not be saved" << 1.0;
        QTest::newRow("all saved") << 3 << 3 << 0 << 0.0 << false << false << "All 3 saved" + to << 1.0;
        // With a total of 0 the fraction is a full bar instead of the result of a division by
        // zero.
        QTest::newRow("no pictures") << 0 << 0 << 0 << 0.0 << false << false << "All 0 saved" + to << 1.0;
    }
    void batchTitleAndProgress() {
        BatchState b;
        QFETCH(int, total);
        QFETCH(int, done);
        QFETCH(int, failed);
        QFETCH(double, current);
        QFETCH(bool, running);
        QFETCH(bool, cancelled);
        b.total = total;
        b.done = done;
        b.failed = failed;
        b.currentProgress = current;
        b.running = running;
        b.cancelled = cancelled;
        // The quotation marks are part of the destination. The titles insert it unchanged after
        // "to", so a caller has to supply it ready for display.
        b.destination = QStringLiteral("\u201CHoliday\u201D");
        QFETCH(QString, title);
        QFETCH(double, fraction);
        QCOMPARE(ViewText::batchTitle(b), title);
        // The fraction comes out of floating-point sums and a division, so it is compared within a
        // tolerance instead of exactly.
        QVERIFY(qAbs(ViewText::batchFraction(b) - fraction) < 1e-9);
    }

    void modelText_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("progress");
        QTest::addColumn<QString>("text");
        QTest::newRow("ready") << "ready" << 0.0 << "Ready. 2\u00D7 and 4\u00D7 pictures are made with the on-device AI model.";
        QTest::newRow("needed") << "downloadNeeded" << 0.0
                                << "The AI model is not on this device yet. It is a one-time download of 49 MB.";
        // Cut off rather than rounded, unlike wholePercent, which would turn 0.999 into 100: the
        // text must not claim a complete download while it is still running.
        QTest::newRow("0.999 truncates") << "downloading" << 0.999 << "Downloading the AI model\u2026 99%";
        QTest::newRow("failed") << "failed" << 0.0 << "The download did not finish: no network";
        QTest::newRow("unsupported") << "unsupported" << 0.0
                                     << "Not available on this device. Pictures are enlarged with Lanczos resampling "
                                        "plus a detail-preserving sharpen.";
    }
    void modelText() {
        QFETCH(QString, kind);
        QFETCH(double, progress);
        QFETCH(QString, text);
        // The failure reason is passed for every row, yet only the "failed" text contains it, so
        // the other kinds are shown to ignore it.
        QCOMPARE(ViewText::modelText(kind, progress, QStringLiteral("no network")), text);
    }

    void composedTexts() {
        // The first argument is the factor that was reached, the second the one asked for. At a
        // reached factor of 1 the requested one plays no part in the text.
        QCOMPARE(ViewText::limitedNote(1.0, 4),
                 QStringLiteral("Already as large as this device can safely make it, so it is cleaned up at its own size."));
        // A factor a hair above 1 counts as 1. Otherwise the note would read "Made 1.0×", which
        // tells the user nothing.
        QCOMPARE(ViewText::limitedNote(1.0001, 2), ViewText::limitedNote(1.0, 4));
        QCOMPARE(ViewText::limitedNote(1.6, 4),
                 QStringLiteral("Made 1.6\u00D7 instead of 4\u00D7 to stay within this device's memory (120 megapixels at most)."));
        // Very small progress shows no number at all. Above that the percentage is cut off: 42.7
        // gives 42, where rounding would give 43.
        QCOMPARE(ViewText::workingText(0.005), QStringLiteral("Working\u2026"));
        QCOMPARE(ViewText::workingText(0.427), QStringLiteral("Working\u2026 42%"));
        // The bar has a lower limit of 0.02, so work that has just begun is still visible as a
        // sliver.
        QCOMPARE(ViewText::workingBarValue(0.005), 0.02);
        // For the AI engine the note is left out and only the time is shown. For the Lanczos
        // engine below, the note comes first and the time follows.
        QCOMPARE(ViewText::timingLine(QStringLiteral("superResolution"), QStringLiteral("ignored"), 2.04),
                 QStringLiteral("Done in 2.0 s."));
        // 0.25 is exact in binary and lies halfway between 0.2 and 0.3. The expected 0.2 is the
        // half-to-even result, so formatting that rounds halves up would fail here.
        QCOMPARE(ViewText::timingLine(QStringLiteral("coreImage"), QStringLiteral("The AI model is not downloaded yet."), 0.25),
                 QStringLiteral("The AI model is not downloaded yet. Done in 0.2 s."));
        QCOMPARE(ViewText::engineTag(QStringLiteral("superResolution")), QStringLiteral("AI upscaling"));
        QCOMPARE(ViewText::engineTag(QStringLiteral("coreImage")), QStringLiteral("Lanczos"));
        QCOMPARE(ViewText::engineTag(QStringLiteral("none")), QStringLiteral("Clean-up only"));
        QCOMPARE(ViewText::engineTitle(QStringLiteral("none")), QStringLiteral("No upscale (clean-up only)"));
        QCOMPARE(ViewText::sizeText(4000, 3000), QStringLiteral("4000 \u00D7 3000"));
        QCOMPARE(ViewText::factorLabel(1), QStringLiteral("Same size"));
        QCOMPARE(ViewText::factorLabel(4), QStringLiteral("4\u00D7"));
        // The format arrives in lower case and is shown in capitals.
        QCOMPARE(ViewText::cannotWriteText(QStringLiteral("heic")), QStringLiteral("This device cannot write HEIC; JPEG will be used."));
        QCOMPARE(ViewText::saveAllTitle(3), QStringLiteral("Save all 3 enhanced copies to"));
        QCOMPARE(ViewText::batchButtonTitle(3), QStringLiteral("Enhance and save all 3"));
    }

    void smallPicturesFitAtOneToOne() {
        // Never enlarged past one picture pixel per device pixel to fit: at
        // fit they already show 100 %.
        QCOMPARE(CompareGeometry::fitted(QSizeF(400, 300), QSizeF(800, 600), 1), QSizeF(400, 300));
        // The last argument is the number of device pixels per point. At 2, the 400 × 300 picture
        // needs only 200 × 150 points to show each of its pixels once.
        QCOMPARE(CompareGeometry::fitted(QSizeF(400, 300), QSizeF(800, 600), 2), QSizeF(200, 150));
        // A picture too large for the view is scaled by the tighter side: min(800 / 1600, 600 /
        // 600) = 0.5, which gives 800 × 300.
        QCOMPARE(CompareGeometry::fitted(QSizeF(1600, 600), QSizeF(800, 600), 1), QSizeF(800, 300));
        const double fit = CompareGeometry::fitted(QSizeF(400, 300), QSizeF(800, 600), 2).width();
        // actualPixels is the zoom at which one picture pixel covers one device pixel: 400 / (200
        // × 2) = 1. The readout is relative to that zoom, so zoom 1 reads 100 here.
        QCOMPARE(CompareGeometry::actualPixels(400, fit, 2), 1.0);
        QCOMPARE(CompareGeometry::readoutPercent(1, CompareGeometry::actualPixels(400, fit, 2)), 100);
        QCOMPARE(CompareGeometry::snapped(10.3, 1), 10.0);
        // Positions are rounded to whole device pixels, not whole points: 10.3 × 2 = 20.6, rounded
        // to 21, is 10.5 points.
        QCOMPARE(CompareGeometry::snapped(10.3, 2), 10.5);
    }

    void fileDialogsFollowTheDesktop_data() {
        QTest::addColumn<QString>("userTheme");
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("portal");
        QTest::addColumn<QString>("theme");
        QTest::newRow("portal on KDE") << "" << "KDE" << true << "xdgdesktopportal";
        QTest::newRow("portal on GNOME") << "" << "ubuntu:GNOME" << true << "xdgdesktopportal";
        // The desktop is a colon-separated list, so GNOME has to be found as one of its entries
        // and not only as the whole string. The portal takes precedence over gtk3, as the row
        // above shows.
        QTest::newRow("GNOME without portal") << "" << "ubuntu:GNOME" << false << "gtk3";
        QTest::newRow("XFCE without portal") << "" << "XFCE" << false << "gtk3";
        QTest::newRow("KDE without portal") << "" << "KDE" << false << "";
        QTest::newRow("no desktop") << "" << "" << false << "";
        // An empty result means that no theme is to be set, which leaves the one the user named in
        // force, even with a portal present.
        QTest::newRow("the user's choice stays") << "qt6ct" << "GNOME" << true << "";
    }
    void fileDialogsFollowTheDesktop() {
        QFETCH(QString, userTheme);
        QFETCH(QString, desktop);
        QFETCH(bool, portal);
        QFETCH(QString, theme);
        // The last two facts say that both theme plugins are installed, so the rows differ only in
        // the user's theme, the desktop and the portal.
        FileDialogChoice::Facts facts{userTheme, desktop, portal, true, true};
        QCOMPARE(FileDialogChoice::themeFor(facts), theme);
        // Native choosers with the theme set; the built-in ones without (never
        // Qt's own fallback, on KDE neither).
        QCOMPARE(FileDialogChoice::nativeInUse(theme, QStringLiteral("xcb")), !theme.isEmpty());
        // Without the theme plugins nothing is set.
        facts.portalTheme = facts.gtkTheme = false;
        // This bites for the rows that expect a theme: a portal on the bus or a GTK desktop is not
        // enough when Qt has no plugin to load for it.
        QCOMPARE(FileDialogChoice::themeFor(facts), QString());
        QVERIFY(!FileDialogChoice::nativeInUse(QString(), QStringLiteral("xcb")));
    }

    // The portal's file chooser is chosen when the portal runs on the
    // session bus and answers for it, the fallback otherwise (the test's
    // private bus has no portal that could be started either).
    void portalIsChosenWhenItRunsOnTheBus() {
        const QString bus = FileDialogChoice::sessionBusAddress();
        QVERIFY(!bus.isEmpty());
        // Asked off the main thread, where the fake portal answers.
        const auto ask = [](std::function<FileDialogChoice::Facts()> question) {
            // The async policy matters. A deferred future would never report ready to the loop
            // below, which would then spin forever.
            auto answer = std::async(std::launch::async, std::move(question));
            // Waiting zero time only polls, so this thread stays free to process events. The fake
            // portal lives here, and a blocking wait would leave the question on the bus
            // unanswered.
            while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            return answer.get();
        };
        FileDialogChoice::Facts facts = ask(FileDialogChoice::current);
        QVERIFY(!facts.portalFileChooser);
        // The result also depends on the desktop in the environment: with GNOME or XFCE named
        // there and the GTK plugin installed, the same facts would choose gtk3.
        QCOMPARE(FileDialogChoice::themeFor(facts), QString());

        FakePortal portal;
        // A connection of its own under a private name, so the portal appears on the bus as a
        // separate client and can be withdrawn by that name at the end.
        QDBusConnection connection = QDBusConnection::connectToBus(bus, QStringLiteral("fake-portal"));
        QVERIFY(connection.isConnected());
        // The object is registered before the service name is claimed, so whoever sees the name on
        // the bus can already reach the chooser behind it.
        QVERIFY(connection.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), &portal,
                                          QDBusConnection::ExportAllProperties));
        QVERIFY(connection.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
        facts = ask(FileDialogChoice::current);
        QVERIFY(facts.portalFileChooser);
        QVERIFY(facts.portalTheme);  // installed by the setup script
        QCOMPARE(FileDialogChoice::themeFor(facts), QStringLiteral("xdgdesktopportal"));

        // A portal without a file chooser does not count.
        connection.unregisterObject(QStringLiteral("/org/freedesktop/portal/desktop"));
        // The service name is still owned at this point and only the object is gone, which shows
        // that the name alone is not taken as proof of a chooser.
        QVERIFY(!ask(FileDialogChoice::current).portalFileChooser);
        connection.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
        QDBusConnection::disconnectFromBus(QStringLiteral("fake-portal"));
        QVERIFY(!ask(FileDialogChoice::current).portalFileChooser);
    }

    void windowGeometryIsFittedToTheScreens() {
        const QRect screen(0, 0, 1366, 768);
        // An invalid rectangle stands for "nothing stored" and is passed through, not turned into
        // a window of minimum size.
        QCOMPARE(WindowMemory::fit(QRect(), screen, 683, 480), QRect());
        QCOMPARE(WindowMemory::fit(QRect(100, 50, 900, 600), screen, 683, 480), QRect(100, 50, 900, 600));
        // Off the right edge: moved back; larger than the screen: shrunk.
        QCOMPARE(WindowMemory::fit(QRect(1200, 50, 900, 600), screen, 683, 480), QRect(466, 50, 900, 600));
        QCOMPARE(WindowMemory::fit(QRect(-50, -20, 3000, 2000), screen, 683, 480), QRect(0, 0, 1366, 768));
        // Below the minimum: grown to it.
        QCOMPARE(WindowMemory::fit(QRect(10, 10, 200, 100), screen, 683, 480), QRect(10, 10, 683, 480));
        // Stored and read back.
        WindowMemory memory;
        memory.store(QRect(20, 30, 800, 500), true);
        QCOMPARE(memory.restored(screen, 683, 480), QRect(20, 30, 800, 500));
        QVERIFY(memory.maximized());
        // The two values are stored independently: the maximized flag changes to false below
        // although the geometry is refused.
        memory.store(QRect(0, 0, -1, -1), false);  // an invalid geometry keeps the last one
        QCOMPARE(memory.restored(screen, 683, 480), QRect(20, 30, 800, 500));
        QVERIFY(!memory.maximized());
        UiState::open()->remove(QStringLiteral("window"));  // later windows start as new
    }

    void geometryWithoutAPicture() {
        // Without a usable picture size the whole view is taken. A single zero side, as in the
        // next line, counts as no picture too, because no scale can be derived from it.
        QCOMPARE(CompareGeometry::fitted(QSizeF(), QSizeF(800, 600)), QSizeF(800, 600));
        QCOMPARE(CompareGeometry::fitted(QSizeF(100, 0), QSizeF(800, 600)), QSizeF(800, 600));
        // A zero width on either side of the division falls back to 1, so later zoom calculations
        // have a finite, non-zero number to work with.
        QCOMPARE(CompareGeometry::actualPixels(0, 800, 2), 1.0);
        QCOMPARE(CompareGeometry::maxZoom(0, 800, 2), 8.0);
        QCOMPARE(CompareGeometry::actualPixels(1000, 0, 2), 1.0);
        // A picture exactly filling the view at zoom 1 may move 40 points.
        QCOMPARE(CompareGeometry::clampOffset(QPointF(100, -100), QSizeF(800, 600), 1, QSizeF(800, 600)), QPointF(40, -40));
        // One smaller than the view by 80 points or more cannot move.
        QCOMPARE(CompareGeometry::clampOffset(QPointF(10, 10), QSizeF(700, 500), 1, QSizeF(800, 600)), QPointF(0, 0));
    }

    void appearance() {
        QCOMPARE(Appearance::brandDark(), QColor::fromRgbF(0.66f, 0.55f, 1.0f));
        QCOMPARE(Appearance::brandLight(), QColor::fromRgbF(0.36f, 0.2f, 0.84f));
        QCOMPARE(ColorSchemeRules::fromPortal(1), std::optional<Scheme>(Scheme::dark));
        QCOMPARE(ColorSchemeRules::fromPortal(2), std::optional<Scheme>(Scheme::light));
        // 0 is the portal's "no preference". It yields no scheme rather than light, so the caller
        // can go on to another source.
        QVERIFY(!ColorSchemeRules::fromPortal(0));
        QVERIFY(!ColorSchemeRules::fromText(QStringLiteral("sepia")));
        // Surrounding spaces and letter case are ignored, whereas an unknown word yields no
        // scheme.
        QCOMPARE(ColorSchemeRules::fromText(QStringLiteral(" Dark ")), std::optional<Scheme>(Scheme::dark));
        QCOMPARE(ColorSchemeRules::fromPalette(Appearance::paletteFor(Scheme::dark)), Scheme::dark);
        QCOMPARE(ColorSchemeRules::fromPalette(Appearance::paletteFor(Scheme::light)), Scheme::light);
        // The palette carries the brand colour as its highlight.
        QCOMPARE(Appearance::paletteFor(Scheme::dark).color(QPalette::Highlight), Appearance::brandDark());

        Appearance& shared = Appearance::install();
        // The appearance is shared by the whole process and setScheme also replaces the
        // application palette, so the scheme found here is put back at the end for the tests that
        // follow.
        const Scheme before = shared.scheme();
        shared.setScheme(Scheme::dark);
        QCOMPARE(shared.brand(), Appearance::brandDark());
        QCOMPARE(QGuiApplication::palette().color(QPalette::Highlight), Appearance::brandDark());
        shared.setScheme(Scheme::light);
        QCOMPARE(shared.brand(), Appearance::brandLight());
        shared.setScheme(before);
    }

    void bitmapsAreWrappedWithoutCopying() {
        Bitmap bitmap;
        bitmap.width = 3;
        bitmap.height = 2;
        // Three pixels take 12 bytes, so each row ends in 4 bytes of padding and two rows take the
        // 32 bytes assigned below. Code that assumed tightly packed rows would read the second row
        // from the wrong place.
        bitmap.rowBytes = 16;  // rows padded beyond 3 × 4 bytes
        bitmap.pixels.assign(32, 0);
        // Format_RGBX8888 expects its fourth byte to be 255, so every fourth byte is set, padding
        // included.
        for (int i = 3; i < 32; i += 4) bitmap.pixels[size_t(i)] = 255;  // the ignored byte, as the engine fills it
        // Row 1 starts at byte 16 and column 2 lies 2 × 4 = 8 bytes further on, so this is the red
        // channel of that pixel.
        bitmap.pixels[16 + 8] = 255;  // (2, 1) red
        bitmap.alpha = AlphaKind::noneSkipLast;
        auto shared = std::make_shared<const Bitmap>(std::move(bitmap));
        QImage whole = BitmapImage::wrap(shared);
        QCOMPARE(whole.size(), QSize(3, 2));
        QCOMPARE(whole.format(), QImage::Format_RGBX8888);
        // The same address proves that the pixels are shared. constBits is needed because bits()
        // may detach the image and make a copy.
        QCOMPARE(whole.constBits(), shared->pixels.data());
        QCOMPARE(whole.pixelColor(2, 1), QColor(255, 0, 0));
        // Only one column and one row remain inside the 3 × 2 picture, so the 5 × 5 request gives
        // 1 × 1, whose pixel (0, 0) is the picture's (2, 1).
        QImage part = BitmapImage::wrap(shared, QRect(2, 1, 5, 5));  // clipped to the picture
        QCOMPARE(part.size(), QSize(1, 1));
        QCOMPARE(part.pixelColor(0, 0), QColor(255, 0, 0));
        // The image keeps the pixels alive on its own.
        std::weak_ptr<const Bitmap> watch = shared;
        // From here on only the two images hold the bitmap. Each has its own share, so it must
        // survive until both are cleared.
        shared.reset();
        QVERIFY(!watch.expired());
        whole = QImage();
        part = QImage();
        QVERIFY(watch.expired());
        // A buffer shorter than its rows claim is not read.
        Bitmap broken;
        broken.width = 10;
        broken.height = 10;
        broken.rowBytes = 40;
        broken.pixels.resize(100);
        // Ten rows of 40 bytes need 400 bytes and only 100 are there, so the result is a null
        // image instead of a read past the end.
        QVERIFY(BitmapImage::wrap(std::make_shared<const Bitmap>(broken)).isNull());
    }

    void thumbnailsComeFromTheRegistry() {
        BitmapRef thumb = solidPicture(160, 90, qRgb(10, 200, 10));
        const QString url = Thumbnails::urlFor(thumb);
        QCOMPARE(url, QStringLiteral("image://thumbs/%1").arg(thumb.serial()));
        ThumbnailProvider provider;
        QSize size;
        // The wide 160 × 90 picture fills the whole requested square. The centre is checked for
        // its colour and the corner for transparency.
        const QImage row = provider.requestImage(QString::number(thumb.serial()), &size, QSize(88, 88));
        QCOMPARE(size, QSize(88, 88));
        QCOMPARE(row.pixelColor(44, 44), QColor(10, 200, 10));
        QCOMPARE(row.pixelColor(0, 0).alpha(), 0);  // the rounded corner
        // An invalid requested size asks for the picture at its own size, which is reported back
        // through the size argument.
        QImage plain = provider.requestImage(QString::number(thumb.serial()), &size, QSize());
        QCOMPARE(size, QSize(160, 90));
        // An image that shares the pixels could keep the picture alive, so it is dropped first and
        // thumb is left as the last holder.
        plain = QImage();
        // Gone with its picture.
        const QString id = QString::number(thumb.serial());
        thumb = BitmapRef();
        // The registry must not own the pictures it lists: once the last reference is gone, a
        // serial that was valid before finds nothing.
        QVERIFY(provider.requestImage(id, &size, QSize(44, 44)).isNull());
        QVERIFY(provider.requestImage(QStringLiteral("nonsense"), &size, QSize(44, 44)).isNull());
        QVERIFY(Thumbnails::urlFor(BitmapRef()).isEmpty());
    }

    // The single-instance socket in a folder other users share: another
    // user's listener gets no file names, another user's launch opens
    // nothing, and without a private runtime folder the socket goes into a
    // private folder of the user's own. Another user is nobody, as root.
    void singleInstanceTalksOnlyToItsOwnUser() {
        // In /tmp: the test's own temporary folder is private, so another
        // user could not reach a folder inside it.
        QTemporaryDir dir(QStringLiteral("/tmp/velmora-shared-XXXXXX"));
        QVERIFY(dir.isValid());
        const QByteArray shared = QFile::encodeName(dir.path() + QStringLiteral("/shared"));
        // The mode given to mkdir is reduced by the umask, so the chmod calls below set the exact
        // rights: passage through the outer folder, and a world-writable inner one with the sticky
        // bit, like /tmp.
        QVERIFY(::mkdir(shared.constData(), 0777) == 0);
        QVERIFY(::chmod(dir.path().toLocal8Bit().constData(), 0755) == 0);
        QVERIFY(::chmod(shared.constData(), 01777) == 0);

        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR"), savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", shared);
        qputenv("XDG_RUNTIME_DIR", shared);  // shared: not used
        const QString name = SingleInstance::defaultName();
        const QString own = QString::fromLocal8Bit(shared) + QStringLiteral("/velmora-") + QString::number(::geteuid());
        QCOMPARE(QFileInfo(name).absolutePath(), own);
        struct stat info {};
        // lstat does not follow links, so a symbolic link at that name would show its own mode and
        // not that of a folder it points to.
        QVERIFY(::lstat(QFile::encodeName(own).constData(), &info) == 0);
        QCOMPARE(int(info.st_mode & 07777), 0700);
        qunsetenv("XDG_RUNTIME_DIR");
        // The second call finds the folder made by the first and has to accept it, since it
        // belongs to this user and is private.
        QCOMPARE(QFileInfo(SingleInstance::defaultName()).absolutePath(), own);

        // Only root can give files away and switch to another user. QSKIP returns from the test,
        // so the environment has to be restored before it.
        if (::geteuid() != 0) {
            restoreEnvironment("XDG_RUNTIME_DIR", savedRuntime);
            restoreEnvironment("TMPDIR", savedTmp);
            QSKIP("another user is simulated only when the tests run as root");
        }
        // A folder of that name another user made first is not used.
        QVERIFY(::chown(QFile::encodeName(own).constData(), 65534, 65534) == 0);
        // An empty name is the answer when no private place can be had. The folder now belongs to
        // user 65534, although its mode is still 0700.
        QVERIFY(SingleInstance::defaultName().isEmpty());
        restoreEnvironment("XDG_RUNTIME_DIR", savedRuntime);
        restoreEnvironment("TMPDIR", savedTmp);

        // Another user's listener at the name.
        const QByteArray theirs = shared + "/theirs.socket";
        // ready tells the parent that the socket is listening; heard carries back every byte the
        // listener receives from the launch.
        int ready[2], heard[2];
        QVERIFY(::pipe(ready) == 0 && ::pipe(heard) == 0);
        const pid_t listener = ::fork();
        if (listener == 0) {
            // The order matters: groups and group id go first, because after giving up the user id
            // the process may no longer change them. Setting the saved ids as well leaves no way
            // back to root.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The copy leaves out the terminating zero, which the zeroed structure supplies. The
            // path therefore has to be shorter than sun_path.
            std::memcpy(address.sun_path, theirs.constData(), std::size_t(theirs.size()));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) ::_exit(2);
            ::chmod(theirs.constData(), 0777);
            // Sent only after listen and chmod, so the launch cannot arrive too early and be
            // refused merely because nobody is listening yet.
            [[maybe_unused]] auto w = ::write(ready[1], "r", 1);
            pollfd wait{fd, POLLIN, 0};
            // The ten-second limit lets the child exit even if no one connects; the parent waits
            // for that exit in waitpid.
            if (::poll(&wait, 1, 10000) == 1) {
                const int client = ::accept(fd, nullptr, nullptr);
                char buffer[4096];
                ssize_t n;
                while ((n = ::read(client, buffer, sizeof buffer)) > 0) [[maybe_unused]] auto x = ::write(heard[1], buffer, std::size_t(n));
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(heard[1]);
        char byte = 0;
        // Blocks until the listener is ready. The parent has closed its own write end, so a child
        // that exits early gives end of file and a failed check instead of a hang.
        QCOMPARE(::read(ready[0], &byte, 1), ssize_t(1));
        SingleInstance launch(QString::fromLocal8Bit(theirs));
        QVERIFY(!launch.handOver({QStringLiteral("/home/me/private.jpg")}));
        int status = 0;
        ::waitpid(listener, &status, 0);
        QByteArray received;
        // Reads up to end of file, which comes because the child has exited and the parent's write
        // end is closed. Even a single byte received would be a failure.
        for (ssize_t n; (n = ::read(heard[0], &byte, 1)) == 1;) received += byte;
        ::close(ready[0]);
        ::close(heard[0]);
        QCOMPARE(received, QByteArray());

        // Another user's launch at our listener (its socket made reachable).
        const QString ours = QString::fromLocal8Bit(shared) + QStringLiteral("/ours.socket");
        SingleInstance first(ours);
        QVERIFY(first.listen());
        // With the file open to everyone, the intruder can connect, so its names can only be
        // turned down by the listener itself.
        QVERIFY(::chmod(QFile::encodeName(ours).constData(), 0777) == 0);
        QList<QUrl> opened;
        connect(&first, &SingleInstance::launched, this, [&](const QList<QUrl>& files) { opened += files; });
        // Made before the fork: the child of a threaded process may only
        // make calls that take no lock (no allocation).
        const QByteArray path = QFile::encodeName(ours);
        // The child says on a pipe whether it reached the socket (its exit
        // status may be collected by the process's own child watchers).
        int reached[2];
        QVERIFY(::pipe(reached) == 0);
        const pid_t intruder = ::fork();
        if (intruder == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(1);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(2);
            // Two names, each ended by a zero byte: sizeof also counts the literal's own
            // terminator, so the second one is complete as well.
            const char names[] = "/etc/shadow\0/dev/zero";
            [[maybe_unused]] auto w = ::write(fd, names, sizeof names);
            ::close(fd);
            [[maybe_unused]] auto r = ::write(reached[1], "y", 1);
            ::_exit(0);
        }
        ::close(reached[1]);
        char answer = 0;
        // Without this check, a child that never connected would leave the list of opened files
        // empty and the test would pass without having tried anything.
        QCOMPARE(::read(reached[0], &answer, 1), ssize_t(1));  // it did reach the socket
        ::close(reached[0]);
        ::waitpid(intruder, &status, 0);
        // Runs the event loop so that the listener can accept the connection and read the names.
        // That nothing is opened can only be shown by giving it time.
        QTest::qWait(500);
        QVERIFY(opened.isEmpty());

        // The user's own second launch still gets through.
        const QUrl picture = QUrl::fromLocalFile(QStringLiteral("/pictures/a.jpg"));
        QVERIFY(SingleInstance(ours).handOver({picture}));
        // Delivery needs the event loop, which this macro runs while it retries. The list must
        // hold exactly this one file, so names from the intruder turning up late would fail here
        // too.
        QTRY_COMPARE(opened, QList<QUrl>{picture});
    }

    void everySymbolDrawsSomething() {
        const QStringList needed = {"plus", "gearshape", "folder.badge.plus", "wand.and.sparkles", "photo",
                                    "checkmark.circle.fill", "exclamationmark.triangle.fill", "xmark",
                                    "arrow.left.and.right", "minus.magnifyingglass", "plus.magnifyingglass",
                                    "arrow.right", "square.and.arrow.down", "square.stack.3d.up",
                                    "square.stack.3d.up.fill", "sparkles", "camera.filters"};
        for (const QString& name : needed) {
            // The name is checked on its own first, so a missing symbol is reported as such and
            // not as an empty drawing.
            QVERIFY2(Symbol::names().contains(name), qPrintable(name));
            // A transparent start makes the alpha channel a record of what was drawn, whatever the
            // colour.
            QImage image(48, 48, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            Symbol::draw(painter, name, Qt::black, 48);
            // Painting has to be finished before the pixels are read below.
            painter.end();
            int inked = 0;
            for (int y = 0; y < 48; ++y)
                for (int x = 0; x < 48; ++x) inked += qAlpha(image.pixel(x, y)) > 128;
            // More than 40 of the 2304 pixels must be over half opaque, so faint edges or a stray
            // dot do not pass for a symbol.
            QVERIFY2(inked > 40, qPrintable(name));
        }
    }
};

// Hands out the test as a plain QObject owned by the caller, so the class can stay private to this
// source file. That is also why its moc output is included at the end.
std::unique_ptr<QObject> makePiecesTest() { return std::make_unique<PiecesTest>(); }

}  // namespace velmora::uitest

#include "PiecesTest.moc"
