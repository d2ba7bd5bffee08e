// The preview on the model path as the person sees it: the real application
// model and engine with the installed model, on a 4000 × 3000 photo-like
// picture at 2× (8000 × 6000). It measures, in this order:
//
//   visible-ai-seconds    at 100 % in the middle, from a change of noise
//                         reduction until the model's result covers the
//                         visible 1000 × 700 output pixels (goal 2 s);
//   fit-complete-seconds  at fit, from a change of noise reduction until the
//                         whole after side (the stand-in) is shown (goal 2.5 s),
//                         and then the refinement's total time against one
//                         uninterrupted render of the same settings (goal at
//                         most 10 % more);
//   fit-standin-levels    at fit in a 1000-point-wide view, how far the
//                         stand-in (the Lanczos path) is from the model's
//                         finished result, both reduced to the view: the mean
//                         difference in levels of 255 (goal at most 2, so that
//                         the view need not veil what it shows at fit);
//   sharpen-only-seconds  a change of sharpening with the model's output kept,
//                         until the finished after side (goal 3 s);
//   main-thread-max-ms    the longest event-loop delay throughout (goal 50 ms);
//   peak-mb               the process's peak resident memory during the
//                         previews (goal: bitmap-mb + 450).
//
// Changes are made as a slider that is let go: the new value, then the
// preview requested at once (no debounce wait).
//
//   velmora-live-preview-bench        (needs the model in the model store)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "PhotoLikeJpeg.h"
#include "app/AppModel.h"
#include "core/UserDefaults.h"
#include "engine/Enhancer.h"
#include "engine/ImageLoader.h"
#include "imaging/Imaging.h"
#include "superres/SuperResolution.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// Waits in the event loop until `done`, looking at least every 5 ms. The
// main thread sleeps between events: a loop that polls without sleeping
// takes one of the cores the previews are measured on.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(5);
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The longest time between the ticks of a 5 ms timer on the main thread.
class LatenessProbe {
public:
    LatenessProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            if (last_ >= 0) longest_ = std::max(longest_, double(now - last_) / 1e6 - 5.0);
            last_ = now;
        });
        clock_.start();
        timer_.start();
    }
    double longest() const { return std::max(0.0, longest_); }
    // Work of the benchmark's own on the main thread is not counted.
    void pause() { timer_.stop(); }
    void resume() {
        last_ = -1;
        timer_.start();
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    double longest_ = 0;
};

// Peak resident memory (VmHWM) in MiB, and resetting it.
double peakMb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool covers(const PreviewResult& p, const QRect& visible) {
    for (const QRect& r : p.pending)
        if (r.intersects(visible)) return false;
    return true;
}

// The picture reduced by `factor` in each direction (the mean of each
// factor × factor block), as the view shows it at fit: RGB only.
std::vector<double> reduced(const Bitmap& b, int factor) {
    const std::int64_t w = b.width / factor, h = b.height / factor;
    std::vector<double> out(size_t(w * h * 3), 0.0);
    for (std::int64_t y = 0; y < h * factor; ++y) {
        const std::uint8_t* row = b.row(y);
        double* line = out.data() + (y / factor) * w * 3;
        for (std::int64_t x = 0; x < w * factor; ++x)
            for (int c = 0; c < 3; ++c) line[(x / factor) * 3 + c] += row[x * 4 + c];
    }
    for (double& v : out) v /= double(factor) * factor;
    return out;
}

double meanDifference(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) sum += std::abs(a[i] - b[i]);
    return a.empty() ? 0 : sum / double(a.size());
}

void change(AppModel& model, double denoise, double sharpen) {
    EnhanceSettings s = model.settings();
    s.denoise = denoise;
    s.sharpen = sharpen;
    model.setSettings(s);
    model.schedulePreview(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes
    Imaging::initialize();                     // first thing, as the application does
    QTemporaryDir root;
    if (!root.isValid()) return 2;
    const fs::path base = root.path().toStdString();
    ::setenv("XDG_CONFIG_HOME", (base / "config").c_str(), 1);
    QCoreApplication app(argc, argv);
    if (!SuperResolution::modelState().isReady()) {
        std::fprintf(stderr, "the AI model is not installed: run scripts/setup\n");
        return 1;
    }
    const fs::path photo = base / "photo.jpg";
    bench::writePhotoLikeJpeg(photo, 4000, 3000);
    std::printf("picture: 4000 × 3000 photo-like JPEG at 2× (8000 × 6000), %d processors\n",
                QThread::idealThreadCount());

    InMemoryDefaults defaults;
    EnhanceSettings start;
    start.factor = UpscaleFactor::x2;
    start.save(defaults);
    AppModel model(defaults);
    const QRect visible(3500, 2650, 1000, 700);  // 100 % in the middle of a 1000 × 700 view
    model.setVisibleRegion(visible);
    resetPeak();
    LatenessProbe lateness;
    QElapsedTimer clock;

    const auto look = [&] { return model.settings().look(); };
    const auto shows = [&](auto test) {
        return [&, test] { return model.preview() && model.preview()->look == look() && test(*model.preview()); };
    };
    const auto failed = [&](const char* what) {
        std::fprintf(stderr, "%s did not finish (%s)\n", what, qPrintable(model.errorText()));
        return 1;
    };

    model.add({QUrl::fromLocalFile(QString::fromStdString(photo.string()))});
    if (!runUntil(shows([](const PreviewResult&) { return true; }), 600000)) return failed("the first stand-in");
    if (model.preview()->engine != EngineKind::superResolution) return failed("the model path");

    // 1. 100 % in the middle: a change of noise reduction.
    clock.start();
    change(model, 0.45, model.settings().sharpen);
    if (!runUntil(shows([&](const PreviewResult& p) { return covers(p, visible); }), 600000))
        return failed("the visible part");
    const double visibleSeconds = clock.elapsed() / 1000.0;
    std::printf("  visible part refined after %.2f s (%d of %d tiles)\n", visibleSeconds,
                model.preview()->tilesDone, model.preview()->tiles);

    // 2. At fit: a change of noise reduction, the stand-in, then the model.
    model.setVisibleRegion({});
    clock.restart();
    change(model, 0.3, model.settings().sharpen);
    if (!runUntil(shows([](const PreviewResult&) { return true; }), 600000)) return failed("the stand-in");
    const double fitSeconds = clock.elapsed() / 1000.0;
    if (!runUntil(shows([](const PreviewResult& p) { return !p.isRefining(); }), 3600000))
        return failed("the refinement");
    const double refineSeconds = clock.elapsed() / 1000.0;
    std::printf("  at fit: stand-in after %.2f s, refined after %.1f s (%d tiles)\n", fitSeconds, refineSeconds,
                model.preview()->tiles);
    constexpr int viewReduction = 8;  // 8000 output pixels in a 1000-point-wide view
    lateness.pause();
    const std::vector<double> finishedAtFit = reduced(*model.preview()->picture.bitmap(), viewReduction);
    lateness.resume();

    // 3. Sharpening only.
    clock.restart();
    change(model, model.settings().denoise, 0.6);
    if (!runUntil(shows([](const PreviewResult& p) { return !p.isRefining(); }), 600000))
        return failed("the sharpening");
    const double sharpenSeconds = clock.elapsed() / 1000.0;
    const double mainThreadMs = lateness.longest();
    const double peak = peakMb();

    // One uninterrupted render of the fit settings, for comparison.
    const SourceImage source = ImageLoader::load(photo.string());
    EnhanceSettings fit = model.settings();
    fit.sharpen = start.sharpen;
    clock.restart();
    const auto rendered = Enhancer::shared().render(source, fit, model.capabilities());
    const double wholeSeconds = clock.elapsed() / 1000.0;
    std::printf("  one uninterrupted render: %.1f s (%s); refinement / render: %.2f× (goal ≤ 1.10×)\n", wholeSeconds,
                rawValue(rendered.engine).data(), refineSeconds / wholeSeconds);

    // The stand-in of the fit settings: the Lanczos path.
    EngineCapabilities lanczos = model.capabilities();
    lanczos.preferAI = false;
    const auto standIn = Enhancer::shared().render(source, fit, lanczos);
    const double standInLevels = meanDifference(reduced(standIn.image, viewReduction), finishedAtFit);
    const double fullLevels = meanDifference(reduced(standIn.image, 1), reduced(rendered.image, 1));
    std::printf("  stand-in against the finished result: %.2f levels at fit (1/%d), %.2f at 100 %% (goal ≤ 2 at fit)\n",
                standInLevels, viewReduction, fullLevels);

    const double bitmapMb = 8000.0 * 6000.0 * 4 / (1024.0 * 1024.0);
    std::printf("visible-ai-seconds %.2f\n", visibleSeconds);
    std::printf("fit-complete-seconds %.2f\n", fitSeconds);
    std::printf("fit-standin-levels %.2f\n", standInLevels);
    std::printf("sharpen-only-seconds %.2f\n", sharpenSeconds);
    std::printf("main-thread-max-ms %.1f\n", mainThreadMs);
    std::printf("peak-mb %.0f\n", peak);
    std::printf("bitmap-mb %.0f\n", bitmapMb);
    return 0;
}
