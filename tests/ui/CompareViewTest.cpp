// The comparison view on its own: the zoom rules, the divider, the drawing
// of both pictures (also in tiles), the tags and the progress box.
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "UiTestSupport.h"
#include "imaging/Bitmap.h"
#include "ui/ComparePictures.h"
#include "ui/UiStartup.h"

namespace velmora::uitest {

class CompareViewTest : public QObject {
    Q_OBJECT

    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* view = nullptr;
    ComparePictures* pictures = nullptr;

    // A window holding nothing but the view, `inset` points from its left edge.
    void makeView(int width, int height, int inset = 0) {
        window.reset();
        QQmlComponent component(&engine);
        component.setData(QStringLiteral("import QtQuick\nimport Velmora\n"
                                         "Window { visible: true; color: \"black\"\n"
                                         "  CompareView { objectName: \"view\"; x: %1; width: parent.width - %1; height: parent.height } }")
                              .arg(inset)
                              .toUtf8(),
                          QUrl());
        window.reset(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        window->resize(width + inset, height);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        view = item(window.get(), QStringLiteral("view"));
        pictures = qobject_cast<ComparePictures*>(item(window.get(), QStringLiteral("comparePictures")));
        QVERIFY(view && pictures);
        QTRY_COMPARE(view->width(), double(width));
        pictures->setAnimationDuration(0);
    }
    QQuickItem* find(const char* name) { return item(window.get(), QString::fromLatin1(name)); }
    QString readout() { return text(find("zoomReadout")); }
    void settle() {
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(30);
    }

private Q_SLOTS:
    void initTestCase() { UiStartup::prepareEngine(engine); }
    void cleanup() { window.reset(); }

    void zoomRules_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("viewSize");
        QTest::addColumn<double>("scale");
        QTest::addColumn<QStringList>("actions");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QPointF>("offset");
        QTest::addColumn<double>("maxZoom");

        const QSize wide(4000, 2000), view(1000, 600);
        QTest::newRow("4000 px fitted to 1000 pt at 2x reads 50%") << wide << view << 2.0 << QStringList{} << 1.0 << "50%" << QPointF() << 8.0;
        QTest::newRow("100% zooms to 2") << wide << view << 2.0 << QStringList{"zoom100"} << 2.0 << "100%" << QPointF() << 8.0;
        QTest::newRow("Fit goes back to 1") << wide << view << 2.0 << QStringList{"zoom100", "zoomFit"} << 1.0 << "50%" << QPointF() << 8.0;
        QTest::newRow("three zoom-ins from 1") << wide << view << 2.0 << QStringList{"zoomIn", "zoomIn", "zoomIn"} << 4.096 << "205%" << QPointF() << 8.0;
        QTest::newRow("zoom in stops at the maximum") << wide << view << 2.0 << QStringList(6, "zoomIn") << 8.0 << "400%" << QPointF() << 8.0;
        QTest::newRow("zoom out stops at 1 and recentres")
            << wide << view << 2.0 << QStringList{"zoomIn", "zoomIn", "pan", "zoomOut", "zoomOut", "zoomOut"} << 1.0 << "50%" << QPointF() << 8.0;
        QTest::newRow("a pan stops 40 pt inside the edges")
            << wide << view << 2.0 << QStringList{"zoom100", "pan"} << 2.0 << "100%" << QPointF(-540, -240) << 8.0;
        QTest::newRow("1600 px in 800 pt at 2x: double click zooms to 2")
            << QSize(1600, 1200) << QSize(800, 600) << 2.0 << QStringList{"double"} << 2.0 << "200%" << QPointF() << 8.0;
        QTest::newRow("a second double click fits again")
            << QSize(1600, 1200) << QSize(800, 600) << 2.0 << QStringList{"double", "double"} << 1.0 << "100%" << QPointF() << 8.0;
        QTest::newRow("a picture smaller than the view fits at 100%")
            << QSize(300, 200) << view << 1.0 << QStringList{} << 1.0 << "100%" << QPointF() << 8.0;
        QTest::newRow("and at 100% on a 2x screen, one pixel per device pixel")
            << QSize(300, 200) << view << 2.0 << QStringList{"zoomIn", "zoom100"} << 1.0 << "100%" << QPointF() << 8.0;
        QTest::newRow("a large picture may zoom to four times one-to-one")
            << QSize(8000, 4000) << view << 1.0 << QStringList{"zoom100"} << 8.0 << "100%" << QPointF() << 32.0;
    }
    void zoomRules() {
        QFETCH(QSize, picture);
        QFETCH(QSize, viewSize);
        QFETCH(double, scale);
        QFETCH(QStringList, actions);
        makeView(viewSize.width(), viewSize.height());
        pictures->setDisplayScale(scale);
        view->setProperty("before", QVariant::fromValue(solidPicture(picture.width(), picture.height(), qRgb(200, 40, 40))));
        QTRY_COMPARE(find("zoomControls")->opacity(), 1.0);

        for (const QString& action : actions) {
            if (action == QLatin1String("pan")) {
                // Far up and to the left: more than the limits allow.
                drag(window.get(), QPointF(viewSize.width() - 50, viewSize.height() - 50), QPointF(50, 50));
            } else if (action == QLatin1String("double")) {
                QTest::mouseDClick(window.get(), Qt::LeftButton, Qt::NoModifier, QPoint(viewSize.width() / 3, viewSize.height() / 3));
            } else {
                click(find(action.toLatin1().constData()));
            }
        }
        QFETCH(double, zoom);
        QFETCH(QString, shown);
        QFETCH(QPointF, offset);
        QFETCH(double, maxZoom);
        QVERIFY2(qAbs(pictures->zoom() - zoom) < 1e-9, qPrintable(QString::number(pictures->zoom(), 'g', 12)));
        QCOMPARE(readout(), shown);
        QCOMPARE(pictures->offset(), offset);
        QCOMPARE(pictures->maxZoom(), maxZoom);
        // Every action ends with its base values equal to the current ones.
        QCOMPARE(pictures->baseZoom(), pictures->zoom());
        QCOMPARE(pictures->baseOffset(), pictures->offset());
    }

    void zoomEasesOutOverAFifthOfASecond() {
        makeView(800, 600);
        pictures->setAnimationDuration(ComparePictures::easeMilliseconds);
        view->setProperty("before", QVariant::fromValue(solidPicture(800, 600, qRgb(0, 0, 0))));
        pictures->zoomIn();
        QCOMPARE(pictures->zoom(), 1.6);  // the state moves at once
        QTest::qWait(60);
        const double midway = pictures->shownZoom();
        QVERIFY2(midway > 1.0 && midway < 1.6, qPrintable(QString::number(midway)));
        QTRY_COMPARE(pictures->shownZoom(), 1.6);
    }

    void dividerClampsAtBothEdges() {
        makeView(1000, 600);
        view->setProperty("before", QVariant::fromValue(solidPicture(1000, 600, qRgb(200, 40, 40))));
        view->setProperty("after", QVariant::fromValue(solidPicture(1000, 600, qRgb(40, 40, 200))));
        QQuickItem* handle = find("compareSlider");
        QTRY_VERIFY(handle->isVisible());
        QCOMPARE(pictures->split(), 0.5);

        drag(window.get(), QPointF(500, 300), QPointF(-150, 300));
        QCOMPARE(pictures->split(), 0.0);
        drag(window.get(), QPointF(8, 300), QPointF(1200, 300));
        QCOMPARE(pictures->split(), 1.0);
        // Back into the middle by the handle: it follows the pointer.
        drag(window.get(), QPointF(995, 300), QPointF(745, 300));
        QVERIFY(qAbs(pictures->split() - 0.75) < 0.006);
        QCOMPARE(pictures->zoom(), 1.0);

        // At fit, a drag anywhere puts the divider under the pointer.
        drag(window.get(), QPointF(200, 100), QPointF(300, 120));
        QCOMPARE(pictures->split(), 0.3);
    }

    void picturesAreDrawnEitherSideOfTheDivider_data() {
        QTest::addColumn<int>("tileSide");
        QTest::addColumn<int>("textures");
        QTest::newRow("one texture each") << 0 << 2;
        QTest::newRow("tiles of 128 pixels") << 128 << 40;
    }
    void picturesAreDrawnEitherSideOfTheDivider() {
        QFETCH(int, tileSide);
        // The view stands 100 points from the window's edge, as it does
        // beside the sidebar: nothing may be drawn left of it.
        makeView(400, 300, 100);
        const int x0 = 100;
        pictures->setMaxTileSide(tileSide);
        view->setProperty("before", QVariant::fromValue(solidPicture(600, 400, qRgb(220, 30, 30))));
        view->setProperty("after", QVariant::fromValue(solidPicture(600, 400, qRgb(30, 30, 220))));
        settle();
        QFETCH(int, textures);
        QTRY_COMPARE(pictures->textureCount(), textures);

        // Fitted: 400 × 266.7 points, from y = 16.7 (x in the view's terms).
        const auto colourAt = [&](int x, int y) { return window->grabWindow().pixelColor(x0 + x, y); };
        QImage shot = window->grabWindow().copy(x0, 0, 400, 300);
        const QImage left = window->grabWindow().copy(0, 0, x0, 300);
        const auto isRed = [](QColor c) { return c.red() > 180 && c.blue() < 80; };
        const auto isBlue = [](QColor c) { return c.blue() > 180 && c.red() < 80; };
        for (int x : {40, 120, 171, 190})
            QVERIFY2(isRed(shot.pixelColor(x, 100)), qPrintable(QString("x=%1").arg(x)));
        for (int x : {230, 300, 341, 390}) QVERIFY2(isBlue(shot.pixelColor(x, 100)), qPrintable(QString("x=%1").arg(x)));
        QVERIFY(!isRed(shot.pixelColor(100, 5)) && !isBlue(shot.pixelColor(100, 5)));  // above the picture
        for (int x = 0; x < x0; x += 9) QCOMPARE(left.pixelColor(x, 150), QColor(Qt::black));

        // Zoomed in, the picture covers the whole view; the divider stays.
        pictures->setZoom(2);
        QTRY_VERIFY(isRed(colourAt(100, 5)));
        shot = window->grabWindow().copy(x0, 0, 400, 300);
        QCOMPARE(window->grabWindow().pixelColor(50, 150), QColor(Qt::black));  // still nothing left of the view
        QVERIFY(isBlue(shot.pixelColor(300, 295)));
        // The divider moved to the left: only the after picture shows there.
        pictures->setSplit(0.1);
        QTRY_VERIFY(isBlue(colourAt(100, 150)));
        QVERIFY(isRed(colourAt(20, 250)));
    }

    // A render that finishes in place the picture it first showed as its
    // stand-in hands the same memory over under a new handle: the view must
    // take it again, not keep the stand-in's texture.
    void aPictureFinishedInPlaceIsTakenAgain() {
        makeView(400, 300);
        const BitmapRef red = solidPicture(80, 60, qRgb(220, 30, 30));
        auto* pixels = const_cast<Bitmap*>(red.bitmap().get());
        view->setProperty("after", QVariant::fromValue(red));
        pictures->setSplit(0);
        settle();
        QSignalSpy changed(pictures, &ComparePictures::picturesChanged);
        for (size_t i = 0; i < pixels->pixels.size(); i += 4) {
            pixels->pixels[i] = 30;
            pixels->pixels[i + 2] = 220;
        }
        view->setProperty("after", QVariant::fromValue(BitmapRef(red.bitmap())));
        QCOMPARE(changed.count(), 1);
        // The same handle again changes nothing.
        view->setProperty("after", view->property("after"));
        QCOMPARE(changed.count(), 1);
        QTRY_VERIFY(window->grabWindow().pixelColor(200, 150).blue() > 180);
    }

    // The regions the model still refines are veiled only where the after
    // picture is shown large enough for its finish to show: a large picture
    // at fit looks finished at once; zoomed in, the region is veiled.
    void regionsStillToComeAreVeiledOnlyWhereTheyShow() {
        makeView(400, 300);
        const int grey = 100;
        view->setProperty("after", QVariant::fromValue(solidPicture(4000, 3000, qRgb(grey, grey, grey))));
        view->setProperty("pending", QVariantList{QRect(0, 0, 4000, 3000)});
        pictures->setSplit(0);
        settle();
        const auto centre = [&] { return window->grabWindow().pixelColor(200, 150).red(); };
        QTRY_COMPARE(centre(), grey);  // at fit: 1/10 of a device pixel per pixel
        QVERIFY(!pictures->refinementVeiled());
        pictures->zoomToActualPixels();
        QTRY_VERIFY(pictures->refinementVeiled());
        QTRY_VERIFY2(centre() > grey + 20, qPrintable(QString::number(centre())));
        // A small picture at fit shows its veil at once.
        view->setProperty("after", QVariant::fromValue(solidPicture(400, 300, qRgb(grey, grey, grey))));
        pictures->resetView();
        QTRY_VERIFY(pictures->refinementVeiled());
        view->setProperty("pending", QVariantList{});
        QTRY_VERIFY(!pictures->refinementVeiled());
    }

    // While the after picture is made (again), the zoom and its read-out
    // refer to the size it will have: nothing jumps when it comes or goes.
    void theReadoutKeepsToTheOutputSize() {
        makeView(400, 300);
        view->setProperty("afterSize", QSize(4000, 3000));
        view->setProperty("before", QVariant::fromValue(solidPicture(2000, 1500, qRgb(90, 90, 90))));
        settle();
        QTRY_COMPARE(readout(), QStringLiteral("10%"));
        view->setProperty("after", QVariant::fromValue(solidPicture(4000, 3000, qRgb(90, 90, 90))));
        QTest::qWait(30);
        QCOMPARE(readout(), QStringLiteral("10%"));
        pictures->zoomToActualPixels();
        QTRY_COMPARE(readout(), QStringLiteral("100%"));
        view->setProperty("after", QVariant());  // let go while a new one is made
        QTest::qWait(30);
        QCOMPARE(readout(), QStringLiteral("100%"));
        QVERIFY(pictures->zoom() > 9);
    }

    void emptyViewShowsOnlyTheSpinnerAndTheBeforeTag() {
        makeView(600, 400);
        QVERIFY(find("pictureSpinner")->isVisible());
        QVERIFY(find("beforeTag")->isVisible());
        QCOMPARE(text(find("beforeTag")), QStringLiteral("Before"));
        QVERIFY(!find("afterTag")->isVisible());
        QVERIFY(!find("compareSlider")->isVisible());
        QCOMPARE(find("zoomControls")->opacity(), 0.0);
        QVERIFY(!find("working")->isVisible());

        // Only a before picture: no divider, no after tag.
        view->setProperty("before", QVariant::fromValue(solidPicture(60, 40, qRgb(1, 2, 3))));
        QVERIFY(!find("pictureSpinner")->isVisible());
        QVERIFY(!find("compareSlider")->isVisible());
        QVERIFY(!find("afterTag")->isVisible());
        QCOMPARE(find("zoomControls")->opacity(), 1.0);
    }

    void tagsAndProgressBox() {
        makeView(600, 400);
        view->setProperty("before", QVariant::fromValue(solidPicture(60, 40, qRgb(1, 2, 3))));
        view->setProperty("after", QVariant::fromValue(solidPicture(120, 80, qRgb(1, 2, 3))));
        QVERIFY(find("afterTag")->isVisible());
        QCOMPARE(text(find("afterTag")), QStringLiteral("After"));
        view->setProperty("engineLabel", QStringLiteral("Lanczos"));
        QCOMPARE(text(find("afterTag")), QStringLiteral("After \u00B7 Lanczos"));

        view->setProperty("working", 0.005);
        QVERIFY(find("working")->isVisible());
        QCOMPARE(text(find("workingText")), QStringLiteral("Working\u2026"));
        QCOMPARE(find("workingBar")->property("value").toDouble(), 0.02);
        view->setProperty("working", 0.427);
        QCOMPARE(text(find("workingText")), QStringLiteral("Working\u2026 42%"));
        QCOMPARE(find("workingBar")->property("value").toDouble(), 0.427);
        view->setProperty("working", QVariant());
        QVERIFY(!find("working")->isVisible());
    }
};

std::unique_ptr<QObject> makeCompareViewTest() { return std::make_unique<CompareViewTest>(); }

}  // namespace velmora::uitest

#include "CompareViewTest.moc"
