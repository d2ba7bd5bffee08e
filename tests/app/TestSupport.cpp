/*
 * Supplies the application-model tests with input files, folder checks, a controllable render step
 * and the register of suites. ModelFixture takes the standard services, lets the probe wrap them,
 * applies the test's own changes and then builds the model. Each wrapped render is counted and may
 * block in arrive() until the test calls release(), so a test can act while a render is under way.
 * The hold settings, the flags and the call times share one mutex, while the counters are atomic.
 * The suites register themselves in a map from which main picks by name.
 */
#include "TestSupport.h"

#include <QDir>

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

#include "core/EnhanceError.h"
#include "imaging/Bitmap.h"
#include "output/Exporter.h"
#include "support/FileBytes.h"

namespace velmora::apptest {

void writePicture(const fs::path& path, int width, int height, ExportFormat format,
                  const PropertyDictionary& metadata) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // Rows are packed without padding: 48 pixels take 192 bytes, and 36 such rows take 6912.
    bitmap.rowBytes = std::int64_t(width) * 4;
    bitmap.pixels.resize(size_t(bitmap.rowBytes) * size_t(height));
    for (int y = 0; y < height; ++y) {
        auto* row = bitmap.row(y);
        for (int x = 0; x < width; ++x) {
            // Cells of 4 by 4 pixels alternate: at x = 5, y = 2 the sum is 1 + 0, which is odd, so
            // the third byte is 40.
            const bool check = ((x / 4) + (y / 4)) % 2 == 0;
            // Rises from 0 at the left edge to 255 at the right: with width 48, x = 24 gives 130.
            // The max keeps a picture one pixel wide from dividing by zero.
            row[4 * x + 0] = std::uint8_t(x * 255 / std::max(1, width - 1));
            row[4 * x + 1] = std::uint8_t(y * 255 / std::max(1, height - 1));
            row[4 * x + 2] = check ? 200 : 40;
            row[4 * x + 3] = 255;
        }
    }
    std::error_code ignored;
    fs::remove(path, ignored);
    Exporter::write(bitmap, path.string(), format, 0.9, metadata);
}

void writeJunk(const fs::path& path) {
    // Truncation replaces whatever the path held, so a test can turn a listed picture into text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "this is not a picture, only some text that pretends to be one\n";
}

std::string readBytes(const fs::path& path) { return support::readFile(path); }

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // With an error code, a missing folder gives the end iterator and so an empty set instead of
    // an exception. Subfolders are named but not entered.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

std::vector<std::string> photosWorkingFolders() {
    std::vector<std::string> found;
    for (const auto& name : entries(fs::temp_directory_path()))
        if (name.rfind("To Photos ", 0) == 0) found.push_back(name);
    return found;
}

// ---------------------------------------------------------------- probe

void RenderProbe::holdCall(int number) {
    std::lock_guard lock(mutex_);
    // A hold by number replaces one by path, and the reverse. Clearing released_ arms the probe
    // again after an earlier release().
    holdNumber_ = number;
    holdPath_.clear();
    held_ = false;
    released_ = false;
}

void RenderProbe::holdPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    holdNumber_ = 0;
    holdPath_ = path;
    held_ = false;
    released_ = false;
}

bool RenderProbe::held() const {
    std::lock_guard lock(mutex_);
    // Stays true after release(), until the next holdCall or holdPath clears it.
    return held_;
}

void RenderProbe::release() {
    std::lock_guard lock(mutex_);
    // Stays set, so a matching call that arrives only after the release passes too.
    released_ = true;
    holdNumber_ = 0;
    holdPath_.clear();
    changed_.notify_all();
}

std::vector<std::chrono::steady_clock::time_point> RenderProbe::callTimes() const {
    std::lock_guard lock(mutex_);
    return times_;
}

bool RenderProbe::shouldHold(int number, const std::string& path) const {
    // The caller must hold mutex_. Number 0 and an empty path each mean that kind of hold is off.
    return (holdNumber_ > 0 && number == holdNumber_) || (!holdPath_.empty() && path == holdPath_);
}

bool RenderProbe::arrive(int number, const std::string& path) {
    std::unique_lock lock(mutex_);
    times_.push_back(std::chrono::steady_clock::now());
    if (released_ || !shouldHold(number, path)) return false;
    held_ = true;
    changed_.notify_all();
    // Waiting gives up the mutex, so the test can still call held() and release(). The predicate
    // guards against spurious wake-ups.
    changed_.wait(lock, [&] { return released_; });
    return true;
}

AppServices RenderProbe::wrap(AppServices services) {
    // Needs a probe owned by a shared_ptr. The lambdas share that ownership, so a late render
    // still finds its probe.
    auto self = shared_from_this();
    // The capture takes the real render before the assignment replaces it, so the wrapper does not
    // call itself.
    services.render = [self, real = services.render](const SourceImage& source, const EnhanceSettings& settings,
                                                     const EngineCapabilities& caps, SizeLimits limits,
                                                     const Enhancer::Progress& progress, std::stop_token stop) {
        const int number = ++self->renders_;
        const bool held = self->arrive(number, source.url);
        // A default token never reports a stop, so the real render runs to its end despite a
        // cancellation.
        if (held && self->ignoreStopWhenHeld) stop = std::stop_token();
        auto result = real(source, settings, caps, limits, progress, stop);
        // Skipped when the real render throws, so only calls that returned are counted.
        ++self->finished_;
        return result;
    };
    services.originalImage = [self, real = services.originalImage](const SourceImage& source) {
        ++self->originals_;
        return real(source);
    };
    return services;
}

// ---------------------------------------------------------------- fixtures

ModelFixture::ModelFixture(std::function<void(AppServices&)> adjust, std::function<void(UserDefaults&)> prepare) {
    if (prepare) prepare(defaults);
    AppServices services = probe->wrap(AppServices::standard());
    // Runs after the wrapping, so a render set here replaces the probe's wrapper unless it calls
    // it.
    if (adjust) adjust(services);
    model = std::make_unique<AppModel>(defaults, std::move(services));
}

ModelFixture::~ModelFixture() {
    // Nothing held may keep a background task waiting after the test.
    probe->release();
    model.reset();
}

PicturesFolder::PicturesFolder(const fs::path& path) {
    // Copied into a string, because the setenv below may invalidate the pointer from getenv.
    if (const char* was = std::getenv("VELMORA_PICTURES_DIR")) previous = was;
    ::setenv("VELMORA_PICTURES_DIR", path.c_str(), 1);
}

PicturesFolder::~PicturesFolder() { ::setenv("VELMORA_PICTURES_DIR", previous.c_str(), 1); }

QUrl fileUrl(const fs::path& path) { return QUrl::fromLocalFile(QString::fromStdString(path.string())); }

// ---------------------------------------------------------------- suites

std::map<std::string, SuiteFactory>& suites() {
    // Built on first use, because suites register during static initialization, whose order across
    // source files is not fixed. The map's order makes a full run go by name.
    static std::map<std::string, SuiteFactory> all;
    return all;
}

void registerSuite(const char* name, SuiteFactory factory) { suites()[name] = std::move(factory); }

}  // namespace velmora::apptest
