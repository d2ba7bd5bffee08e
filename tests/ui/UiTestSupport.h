// Shared pieces of the user-interface tests: a private environment for the
// process, the real main window over a model whose slow or external services
// are held or faked, and helpers to find, click and read views by their
// objectName.
#pragma once

#include <QObject>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

#include "app/AppModel.h"
#include "app/AppServices.h"
#include "core/UserDefaults.h"

namespace velmora::uitest {

// A door the held services wait at: open, they go through; shut, they wait
// until it opens or their work is stopped (then they give up as cancelled).
class Gate {
public:
    void shut();
    void open();
    // Waits while shut; false when `stop` was requested meanwhile.
    bool pass(std::stop_token stop);
    int waiting() const { return waiting_.load(); }

private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = true;
    std::atomic<int> waiting_{0};
};

// The process-wide setting of every test binary: offscreen windows, and a
// temporary HOME, XDG folders, picture library, model folder and TMPDIR, so
// that no test touches the user's own files. Call before QGuiApplication.
// It starts a private session bus (a dbus-daemon of its own, stopped when the
// process ends), so that desktop services can be faked on it.
void prepareEnvironment(QTemporaryDir& home);
void startPrivateSessionBus();

struct HarnessOptions {
    ModelState modelState = ModelState::unsupported();
    std::vector<std::int64_t> nativeFactors = {4};
};

// The real main window over a fresh model. Renders (and, on the model path,
// the opening of a session) and measuring pass the gates `renders` and
// `measures`; the model download never starts anything outside the process.
class Harness {
public:
    explicit Harness(HarnessOptions options = {});
    ~Harness();

    AppModel& model() { return *model_; }
    QQuickWindow& window() { return *window_; }
    QQmlEngine& engine() { return engine_; }
    Gate& renders() { return *renders_; }
    Gate& measures() { return *measures_; }
    std::atomic<int>& downloadCalls() { return *downloadCalls_; }
    template <typename T>
    T* singleton(const char* name) {
        return engine_.singletonInstance<T*>(qmlTypeId("Velmora", 1, 0, name));
    }

    // Adds the three sample pictures and waits until they are listed and the
    // first one's preview is shown.
    void loadSamplesAndWait();
    // Whether the preview of the selected picture is shown and complete.
    bool previewShown() const;

private:
    std::shared_ptr<Gate> renders_ = std::make_shared<Gate>();
    std::shared_ptr<Gate> measures_ = std::make_shared<Gate>();
    std::shared_ptr<std::atomic<int>> downloadCalls_ = std::make_shared<std::atomic<int>>(0);
    InMemoryDefaults defaults_;
    std::unique_ptr<AppModel> model_;
    QQmlEngine engine_;
    QQuickWindow* window_ = nullptr;
};

// Views by objectName, searched through objects and items (popups and
// windows declared inside `root` included). Fails the test when missing.
QQuickItem* item(QObject* root, const QString& name);
QObject* object(QObject* root, const QString& name);
// Every item of that name below `root`.
QList<QQuickItem*> items(QObject* root, const QString& name);
// The first item of that name, or null: for views made on demand, looked
// for without failing the test.
QQuickItem* firstItem(QObject* root, const QString& name);
// The message bar of that kind ("error", "notice") in the message area
// shown (the welcome screen has its own), else the first of that kind.
QQuickItem* messageBar(QObject* root, const QString& kind);

QString text(QQuickItem* item);
QPointF centreInScene(QQuickItem* item);
void click(QQuickItem* item, Qt::MouseButton button = Qt::LeftButton);
// Drags with the left button from `from` to `to` (scene points) in steps.
void drag(QQuickWindow* window, QPointF from, QPointF to, int steps = 8);

// A solid picture of one colour.
BitmapRef solidPicture(int width, int height, QRgb colour);

}  // namespace velmora::uitest
