// Two measurements of the application model with the real engine:
//
//   responsiveness [photos=3] [width=4000] [height=3000]
//     The main thread's longest event-loop delay while previews and then a
//     batch of large photos run: a 5 ms timer records the time between its
//     ticks, and the processor time the main thread itself used in between
//     (a gap longer than that is time the system gave to other threads).
//     Goal: never above 50 ms.
//   add [count=1000] [width=1600] [height=1200]
//     Adding a folder of `count` JPEG photos, thumbnails included, in
//     photos per second. Goal: at least 100.
//
// Without arguments both run with their defaults. Everything the model
// touches lives in a temporary folder (the model store is empty there, so
// previews use the resampling path).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "core/UserDefaults.h"
#include "imaging/Bitmap.h"
#include "output/Exporter.h"

namespace fs = std::filesystem;
using namespace velmora;

namespace {

// A photo-like picture: smooth gradients with some fine texture, so that JPEG
// files get a realistic size and the filters real work.
void writePhoto(const fs::path& path, int width, int height, int seed) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    bitmap.rowBytes = std::int64_t(width) * 4;
    bitmap.pixels.resize(size_t(bitmap.rowBytes) * size_t(height));
    std::uint32_t noise = 2166136261u ^ std::uint32_t(seed);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.row(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = int(noise >> 28) - 8;
            row[4 * x + 0] = std::uint8_t(std::clamp(x * 255 / width + grain, 0, 255));
            row[4 * x + 1] = std::uint8_t(std::clamp(y * 255 / height + grain + seed * 7 % 40, 0, 255));
            row[4 * x + 2] = std::uint8_t(std::clamp(((x / 37 + y / 23) % 2) * 120 + 60 + grain, 0, 255));
            row[4 * x + 3] = 255;
        }
    }
    Exporter::write(bitmap, path.string(), ExportFormat::jpeg, 0.9, {});
}

// Runs the event loop until `done` holds or the time runs out.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Records how late a 5 ms timer's ticks come.
class LatenessProbe {
public:
    LatenessProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const double cpu = threadCpuMs();
            const double waiting = runQueueMs();
            if (last_ >= 0) {
                gaps_.push_back(double(now - last_) / 1e6);
                busy_.push_back(cpu - lastCpu_);
                if (busy_.back() >= longestBusy()) busiestAt_ = double(now) / 1e9;
                if (gaps_.back() >= longest()) {
                    longestBusyPart_ = busy_.back();
                    longestWaitingPart_ = waiting - lastWaiting_;
                }
            }
            last_ = now;
            lastCpu_ = cpu;
            lastWaiting_ = waiting;
        });
        clock_.start();
        timer_.start();
    }
    void stop() { timer_.stop(); }
    // The longest time between two ticks, in milliseconds.
    double longest() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
    double percentile(double p) const {
        if (gaps_.empty()) return 0;
        std::vector<double> sorted = gaps_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, size_t(p * double(sorted.size())))];
    }
    // The most processor time the main thread itself used between two ticks:
    // what it was busy with, apart from waiting for a processor.
    double longestBusy() const { return busy_.empty() ? 0 : *std::max_element(busy_.begin(), busy_.end()); }
    double busiestAt() const { return busiestAt_; }  // seconds after the start
    // How the longest gap was spent: running, and waiting for a processor.
    double longestGapBusy() const { return longestBusyPart_; }
    double longestGapWaiting() const { return longestWaitingPart_; }
    size_t ticks() const { return gaps_.size(); }
    size_t above(double ms) const { return size_t(std::count_if(gaps_.begin(), gaps_.end(), [&](double g) { return g > ms; })); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = -1;
    double lastCpu_ = 0;
    double lastWaiting_ = 0;
    double busiestAt_ = 0;
    double longestBusyPart_ = 0;
    double longestWaitingPart_ = 0;

    // Time this thread has spent ready to run but waiting for a processor
    // (the second field of the kernel's schedstat), in milliseconds.
    static double runQueueMs() {
        FILE* file = std::fopen("/proc/thread-self/schedstat", "r");
        if (!file) return 0;
        unsigned long long running = 0, waiting = 0;
        const int read = std::fscanf(file, "%llu %llu", &running, &waiting);
        std::fclose(file);
        return read == 2 ? double(waiting) / 1e6 : 0;
    }
    std::vector<double> gaps_;
    std::vector<double> busy_;

    static double threadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
};

std::string loadAverage() {
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) < 1) return "unknown";
    char text[64];
    std::snprintf(text, sizeof text, "%.1f (%d processors)", load[0], QThread::idealThreadCount());
    return text;
}

int responsiveness(const fs::path& root, int photos, int width, int height) {
    const fs::path folder = root / "large";
    const fs::path out = root / "large-out";
    fs::create_directories(folder);
    fs::create_directories(out);
    std::printf("writing %d photos of %d × %d …\n", photos, width, height);
    QList<QUrl> urls;
    for (int i = 0; i < photos; ++i) {
        const fs::path path = folder / ("photo" + std::to_string(i) + ".jpg");
        writePhoto(path, width, height, i);
        urls << QUrl::fromLocalFile(QString::fromStdString(path.string()));
    }

    InMemoryDefaults defaults;
    AppModel model(defaults);
    QElapsedTimer clock;
    clock.start();
    LatenessProbe probe;
    const auto previewDone = [&] { return model.previewIsCurrent() && !model.working(); };

    model.add(urls);
    if (!runUntil([&] { return model.adding() == 0 && previewDone(); }, 600000)) return 1;
    std::printf("  first preview  %.1f s (%s)\n", clock.elapsed() / 1000.0, qPrintable(model.errorText()));

    // Moving to the next photo, then dragging a slider: a debounced request
    // cancelled and made again several times, then one render.
    if (photos > 1) model.setSelection(model.items()[1].id);
    for (int step = 0; step < 8; ++step) {
        EnhanceSettings s = model.settings();
        s.denoise = 0.2 + 0.05 * step;
        model.setSettings(s);
        runUntil([] { return false; }, 60);
    }
    if (!runUntil(previewDone, 600000)) return 1;
    std::printf("  slider preview %.1f s\n", clock.elapsed() / 1000.0);

    model.startBatch(SaveDestination::folder(out.string()));
    if (!runUntil([&] { return model.batch() && !model.batch()->running; }, 3600000)) return 1;
    std::printf("  batch          %.1f s (done %d, failed %d)\n", clock.elapsed() / 1000.0, model.batch()->done,
                model.batch()->failed);
    runUntil(previewDone, 600000);
    probe.stop();

    std::printf("responsiveness: %lld s of previews and a batch of %d photos at %d × %d\n",
                static_cast<long long>(clock.elapsed() / 1000), photos, width, height);
    std::printf("  event-loop ticks %zu; longest gap %.1f ms (goal: at most 50); 99th percentile %.1f ms; "
                "gaps above 50 ms: %zu\n",
                probe.ticks(), probe.longest(), probe.percentile(0.99), probe.above(50));
    std::printf("  the longest gap: %.1f ms running, %.1f ms waiting for a processor, the rest idle or blocked\n",
                probe.longestGapBusy(), probe.longestGapWaiting());
    std::printf("  longest main-thread busy time between two ticks %.1f ms (at %.1f s); load average now %s\n",
                probe.longestBusy(), probe.busiestAt(), loadAverage().c_str());
    return probe.longest() <= 50 ? 0 : 3;
}

// Where the time of adding goes: measuring and thumbnailing, one file at a time.
void addParts(const fs::path& folder, int files) {
    const AppServices services = AppServices::standard();
    QElapsedTimer clock;
    double measure = 0, thumb = 0;
    for (int i = 0; i < files; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        const std::string path = (folder / name).string();
        clock.start();
        services.measure(path);
        measure += clock.nsecsElapsed() / 1e6;
        clock.start();
        services.thumbnail(path, AppModel::thumbnailSide);
        thumb += clock.nsecsElapsed() / 1e6;
    }
    std::printf("  per photo: measuring %.1f ms, thumbnail %.1f ms\n", measure / files, thumb / files);
}

int addFolder(const fs::path& root, int count, int width, int height) {
    const fs::path folder = root / "many";
    fs::create_directories(folder);
    // A few distinct photos, copied to make up the count.
    const int distinct = std::min(count, 24);
    std::printf("writing %d photos of %d × %d (%d distinct) …\n", count, width, height, distinct);
    for (int i = 0; i < count; ++i) {
        char name[32], from[32];
        std::snprintf(name, sizeof name, "IMG_%04d.jpg", i);
        std::snprintf(from, sizeof from, "IMG_%04d.jpg", i % distinct);
        if (i < distinct)
            writePhoto(folder / name, width, height, i);
        else
            fs::copy_file(folder / from, folder / name);
    }

    InMemoryDefaults defaults;
    AppModel model(defaults);
    QElapsedTimer clock;
    clock.start();
    model.add({QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
    if (!runUntil([&] { return model.adding() == 0; }, 3600000)) return 1;
    const double seconds = clock.nsecsElapsed() / 1e9;
    int thumbs = 0;
    for (const auto& item : model.items()) thumbs += item.thumb.valid();
    const double rate = double(model.items().size()) / seconds;
    std::printf("add: %zu photos of %d × %d (%d thumbnails) in %.2f s: %.0f photos per second (goal: at least 100)\n",
                model.items().size(), width, height, thumbs, seconds, rate);
    addParts(folder, std::min(count, 50));
    std::printf("  file size %.0f kB\n", double(fs::file_size(folder / "IMG_0000.jpg")) / 1024);
    return rate >= 100 ? 0 : 3;
}

int argOr(int argc, char** argv, int index, int fallback) { return argc > index ? std::atoi(argv[index]) : fallback; }

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/velmora-app-bench-XXXXXX"));
    if (!root.isValid()) return 2;
    const fs::path base = root.path().toStdString();
    for (const char* sub : {"tmp", "models", "pictures"}) fs::create_directories(base / sub);
    ::setenv("TMPDIR", (base / "tmp").c_str(), 1);
    ::setenv("VELMORA_MODEL_DIR", (base / "models").c_str(), 1);
    ::setenv("VELMORA_PICTURES_DIR", (base / "pictures").c_str(), 1);
    QCoreApplication app(argc, argv);

    const std::string what = argc > 1 ? argv[1] : "all";
    int status = 0;
    if (what == "responsiveness" || what == "all")
        status |= responsiveness(base, argOr(argc, argv, 2, 3), argOr(argc, argv, 3, 4000), argOr(argc, argv, 4, 3000));
    if (what == "add" || what == "all")
        status |= addFolder(base, what == "add" ? argOr(argc, argv, 2, 1000) : 1000,
                            what == "add" ? argOr(argc, argv, 3, 1600) : 1600,
                            what == "add" ? argOr(argc, argv, 4, 1200) : 1200);
    return status;
}
