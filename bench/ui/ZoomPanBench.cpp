// Zooming and panning a 48-megapixel preview in the comparison view, as a
// scripted run of frames under a real window system (Xvfb): a pinch from fit
// to beyond one-to-one pixels, panning in a circle, sweeping the divider and
// eased button zooms, one step per drawn frame. Reports the time between
// frames (the worst is the figure; goal at most 50 ms) and, apart, the first
// frame that uploads the pictures.
//
// Usage: velmora-ui-zoom-bench [after width] [after height]
//   (default 8000 6000; the before picture is half as wide and high)
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

#include "app/BitmapRef.h"
#include "ui/ComparePictures.h"
#include "ui/UiStartup.h"

// Draws two synthetic pictures, shows them in a small QML window and replays a list of closures
// against the view. The handler on frameSwapped drives the run: once both textures exist, each
// drawn frame adds its gap to the list, runs the next step and requests another frame. The script,
// clock and counters are locals of main that the handler captures by reference, so they must
// outlive app.exec(). When the script is used up the event loop quits, and main turns the gaps
// into the report.
Q_IMPORT_QML_PLUGIN(VelmoraPlugin)

namespace {

using velmora::Bitmap;
using velmora::BitmapRef;

// A picture with some structure: gradients and a fine checker.
BitmapRef picture(int width, int height, int seed) {
    Bitmap b;
    b.width = width;
    b.height = height;
    // Widened before multiplying, so the byte offsets computed from it are 64-bit too.
    b.rowBytes = std::int64_t(width) * 4;
    b.pixels.resize(size_t(b.rowBytes) * size_t(height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = b.pixels.data() + std::int64_t(y) * b.rowBytes;
        for (int x = 0; x < width; ++x) {
            // Squares of 8 × 8 pixels: x = 8, y = 0 gives 1 ^ 0 = 1 (value 200), x = 8, y = 8
            // gives 0 (value 60).
            const bool check = ((x >> 3) ^ (y >> 3)) & 1;
            // The seed shifts the ramp and wraps it: with seed 80, the last column of 8000 gives
            // 254 + 80 = 334, stored as 78.
            row[4 * x] = std::uint8_t((x * 255 / width + seed) & 0xff);
            row[4 * x + 1] = std::uint8_t(y * 255 / height);
            row[4 * x + 2] = check ? 200 : 60;
            row[4 * x + 3] = 255;
        }
    }
    return BitmapRef(std::make_shared<const Bitmap>(std::move(b)));
}

}  // namespace

int main(int argc, char* argv[]) {
    // Checked before QGuiApplication is constructed, because that aborts the process when no
    // platform plugin can start. A platform named in QT_QPA_PLATFORM may need no display.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "zoom bench: no DISPLAY; run it through bench/ui/run (Xvfb)\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    velmora::UiStartup::prepareApplication();
    QQmlEngine engine;
    velmora::UiStartup::prepareEngine(engine);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Velmora\n"
                      "Window { width: 1180; height: 760; visible: true; color: \"black\"\n"
                      "  CompareView { objectName: \"view\"; anchors.fill: parent } }",
                      QUrl());
    // Null both when the QML fails to build and when its root is not a window. The caller owns
    // what create() returns, hence the delete at the end.
    auto* window = qobject_cast<QQuickWindow*>(component.create());
    if (!window) {
        std::fprintf(stderr, "zoom bench: %s\n", qPrintable(component.errorString()));
        return 1;
    }
    auto* view = window->findChild<QQuickItem*>(QStringLiteral("view"));
    auto* pictures = window->findChild<velmora::ComparePictures*>(QStringLiteral("comparePictures"));

    // Both sizes must be given; a single argument leaves both defaults in place.
    const int width = argc > 2 ? std::max(16, atoi(argv[1])) : 8000;
    const int height = argc > 2 ? std::max(16, atoi(argv[2])) : 6000;
    std::printf("making the pictures (before %d × %d, after %d × %d)…\n", width / 2, height / 2, width, height);
    std::fflush(stdout);
    const BitmapRef before = picture(width / 2, height / 2, 0);
    const BitmapRef after = picture(width, height, 80);

    // The script: one step per frame.
    std::vector<std::function<void()>> steps;
    // The steps run later, inside the event loop, so they capture this point and the loop counters
    // by value.
    const QPointF centre(view->width() / 2, view->height() / 2);
    // The factor is the total since the pinch began and grows by an even ratio, about 1.042 a
    // step: i = 30 gives 3.46, i = 60 gives 12.
    for (int i = 1; i <= 60; ++i)  // pinch from fit to 12×
        steps.push_back([=] { pictures->pinchChanged(std::pow(12.0, i / 60.0)); });
    steps.push_back([=] { pictures->pinchEnded(); });
    // Offsets are totals from the start of the drag: i = 30 gives (-600, 400), i = 60 (-1200, 0),
    // and i = 120 returns to (0, 0).
    for (int i = 1; i <= 120; ++i) {  // pan in a circle
        const double a = 2 * std::numbers::pi * i / 120;
        steps.push_back([=] { pictures->dragChanged(centre, QPointF(600 * std::cos(a) - 600, 400 * std::sin(a))); });
    }
    steps.push_back([=] { pictures->dragEnded(); });
    for (int i = 0; i <= 40; ++i)  // sweep the divider
        steps.push_back([=] { pictures->setSplit(i / 40.0); });
    for (const char* action : {"zoomOut", "zoomOut", "zoomIn", "zoomToFit", "zoomToActualPixels", "zoomToFit"}) {
        steps.push_back([=] { QMetaObject::invokeMethod(pictures, action); });
        // Empty steps still count as frames, so the 14 after each action time its animation.
        for (int i = 0; i < 14; ++i) steps.push_back([] {});  // the ease runs
    }
    // The factor rises from 1 to 4 at i = 20 and is back at 1 at i = 40.
    for (int i = 1; i <= 40; ++i)  // pinch out and back at fit
        steps.push_back([=] { pictures->pinchChanged(1 + 3 * std::sin(std::numbers::pi * i / 40)); });
    steps.push_back([=] { pictures->pinchEnded(); });

    QElapsedTimer clock;
    std::vector<double> frames;
    double uploadMs = -1;
    double last = -1;
    size_t next = 0;
    bool loaded = false;
    // Queued, because a threaded render loop emits frameSwapped on its render thread, while the
    // steps must touch the items on the GUI thread.
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
        const double now = double(clock.nsecsElapsed()) / 1e6;
        if (!loaded) {
            // Frames drawn before both textures exist are neither timed nor used for a step.
            if (pictures->textureCount() < 2) return;
            loaded = true;
            uploadMs = now;
            last = now;
        } else {
            frames.push_back(now - last);
            last = now;
        }
        if (next < steps.size()) {
            steps[next++]();
            // Without this request, a step that changes nothing would draw no frame and the script
            // would stall until the time limit.
            window->update();
        } else {
            QTimer::singleShot(0, &app, &QCoreApplication::quit);
        }
    }, Qt::QueuedConnection);

    clock.start();
    view->setProperty("before", QVariant::fromValue(before));
    view->setProperty("after", QVariant::fromValue(after));
    QTimer::singleShot(120000, &app, [&] {
        std::fprintf(stderr, "zoom bench: gave up after two minutes\n");
        app.exit(1);
    });
    const int code = app.exec();
    // Also keeps the statistics below from indexing an empty list.
    if (code != 0 || frames.empty()) return code ? code : 1;

    // Sorting a copy leaves frames in script order for the list of slowest frames.
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto api = window->rendererInterface()->graphicsApi();
    std::printf("graphics: %s; render loop: %s\n",
                api == QSGRendererInterface::OpenGL ? "OpenGL"
                : api == QSGRendererInterface::Software ? "software" : "other",
                qEnvironmentVariableIsEmpty("QSG_RENDER_LOOP") ? "default" : qPrintable(qEnvironmentVariable("QSG_RENDER_LOOP")));
    std::printf("pictures uploaded and first drawn after %.0f ms (%d textures)\n", uploadMs, pictures->textureCount());
    std::printf("%zu frames of zooming and panning: median %.1f ms, 95th percentile %.1f ms, worst %.1f ms\n",
                frames.size(), sorted[sorted.size() / 2], sorted[sorted.size() * 95 / 100], sorted.back());
    std::vector<size_t> order(frames.size());
    // Index n is the gap that followed step n, counted from 0: #0 to #59 are the first pinch, #61
    // the first pan step.
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frames[a] > frames[b]; });
    std::printf("slowest frames:");
    for (size_t i = 0; i < std::min<size_t>(5, order.size()); ++i) std::printf(" #%zu %.1f ms", order[i], frames[order[i]]);
    std::printf("\n");
    // The single worst frame decides, and a missed goal still exits with 0.
    std::printf("goal: no frame over 50 ms — %s\n", sorted.back() <= 50 ? "met" : "NOT met");
    // Done while the engine that created the window is still alive.
    delete window;
    return 0;
}
