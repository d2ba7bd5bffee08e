// Helpers of the application-model tests: pictures written by the tests,
// the real services with a probe around rendering, and a model fixture.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "core/ExportFormat.h"
#include "core/PropertyValue.h"
#include "core/UserDefaults.h"
#include "support/TempFolder.h"

namespace velmora::apptest {

namespace fs = std::filesystem;

// Writes a picture with a colourful pattern (never flat, so every filter has
// something to do) with the project's own writer.
void writePicture(const fs::path& path, int width, int height, ExportFormat format = ExportFormat::png,
                  const PropertyDictionary& metadata = {});
// Writes bytes that are no picture.
void writeJunk(const fs::path& path);
std::string readBytes(const fs::path& path);
// The names of the entries of a folder (none when it does not exist).
std::set<std::string> entries(const fs::path& folder);
// The folders "To Photos …" left in the temporary directory.
std::vector<std::string> photosWorkingFolders();

// Counts and, on request, holds render calls of the real engine.
class RenderProbe : public std::enable_shared_from_this<RenderProbe> {
public:
    // Holds the render call with this 1-based number until release().
    void holdCall(int number);
    // Holds every render call for this file until release().
    void holdPath(const std::string& path);
    // Whether a held call has arrived (and waits there). Tests poll it while
    // the event loop runs: the render may start only after main-thread steps.
    bool held() const;
    // Lets held calls go on; later calls are not held.
    void release();
    // Held calls render with a token of their own, as if they had not seen
    // their cancellation in time: they come back with a late result.
    std::atomic<bool> ignoreStopWhenHeld{false};

    int renders() const { return renders_; }
    int finishedRenders() const { return finished_; }
    int originals() const { return originals_; }
    // When each render call began.
    std::vector<std::chrono::steady_clock::time_point> callTimes() const;

    // Wraps the services' render and originalImage.
    AppServices wrap(AppServices services);

private:
    bool shouldHold(int number, const std::string& path) const;
    // Called by the wrapped render: returns whether the call was held.
    bool arrive(int number, const std::string& path);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int holdNumber_ = 0;
    std::string holdPath_;
    bool held_ = false;
    bool released_ = false;
    std::vector<std::chrono::steady_clock::time_point> times_;
    std::atomic<int> renders_{0};
    std::atomic<int> finished_{0};
    std::atomic<int> originals_{0};
};

// A model over an in-memory store and the real services behind a probe.
struct ModelFixture {
    // `prepare` fills the store before the model reads it.
    explicit ModelFixture(std::function<void(AppServices&)> adjust = {},
                          std::function<void(UserDefaults&)> prepare = {});
    ~ModelFixture();

    InMemoryDefaults defaults;
    std::shared_ptr<RenderProbe> probe = std::make_shared<RenderProbe>();
    std::unique_ptr<AppModel> model;
};

// Per-test folder under the suite's temporary root.
class TestFolder : public support::TempFolder {
public:
    TestFolder() : TempFolder("velmora-app-case") {}
    fs::path operator/(const std::string& name) const { return path() / name; }
};

QUrl fileUrl(const fs::path& path);

// Points the picture library ($VELMORA_PICTURES_DIR) somewhere for the life
// of the object.
struct PicturesFolder {
    explicit PicturesFolder(const fs::path& path);
    ~PicturesFolder();
    std::string previous;
};

// Test suites register themselves by name; main runs the one asked for.
using SuiteFactory = std::function<std::unique_ptr<QObject>()>;
void registerSuite(const char* name, SuiteFactory factory);
template <typename Suite>
struct SuiteRegistration {
    explicit SuiteRegistration(const char* name) {
        registerSuite(name, [] { return std::unique_ptr<QObject>(new Suite); });
    }
};

}  // namespace velmora::apptest
