/*
 * Isolates the test process, runs the main window over a partly replaced model, and finds and
 * drives its views. `prepareEnvironment` points the process at temporary folders and a private
 * session bus; each `Harness` then wraps the standard services, builds the model on them and loads
 * the window. The replaced services share the gates and the download counter with the harness, so
 * a test can hold work midway and release it. The helpers at the end search objects and visual
 * items together and send mouse events to the window found.
 */
#include "UiTestSupport.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSettings>

#include <chrono>
#include <thread>

#include "core/EnhanceError.h"
#include "ui/AppBridge.h"
#include "ui/UiStartup.h"
#include "ui/UiState.h"

namespace velmora::uitest {

// ---------------------------------------------------------------- gate

void Gate::shut() {
    // Nobody is notified, since shutting only affects later calls to `pass`; work already through
    // goes on.
    std::lock_guard lock(mutex_);
    open_ = false;
}

void Gate::open() {
    {
        // The lock ends before the notify, so woken threads do not run straight into a held mutex.
        std::lock_guard lock(mutex_);
        open_ = true;
    }
    changed_.notify_all();
}

// An open gate lets work through even if a stop was already requested. With an empty token only
// `open` ends the wait.
bool Gate::pass(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (open_) return true;
    ++waiting_;
    // The wait returns the predicate's value, so it is false only when a stop was requested while
    // the gate was still shut.
    const bool opened = changed_.wait(lock, stop, [this] { return open_; });
    --waiting_;
    return opened;
}

// ---------------------------------------------------------------- environment

void prepareEnvironment(QTemporaryDir& home) {
    const QString root = home.path();
    const auto folder = [&](const char* name) {
        const QString path = QDir(root).filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        return path.toLocal8Bit();
    };
    // Set before the application object exists, because Qt picks its platform plugin while
    // constructing it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("HOME", root.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", folder(".config"));
    qputenv("XDG_DATA_HOME", folder(".local/share"));
    qputenv("XDG_CACHE_HOME", folder(".cache"));
    qputenv("XDG_RUNTIME_DIR", folder("runtime"));
    qputenv("TMPDIR", folder("tmp"));
    qputenv("VELMORA_PICTURES_DIR", folder("Pictures"));
    qputenv("VELMORA_MODEL_DIR", folder("models"));
    // The folder is created but the archive in it never is, so a real download attempt finds no
    // file.
    qputenv("VELMORA_MODEL_SOURCE", QByteArray("file://") + folder("no-model-here") + "/missing.tgz");
    qunsetenv("VELMORA_APPEARANCE");
    qunsetenv("VELMORA_UI_SCENE");
    qunsetenv("QT_QPA_PLATFORMTHEME");
    qunsetenv("XDG_CURRENT_DESKTOP");
    qunsetenv("QT_SCALE_FACTOR");
    QDir(root).mkpath(QStringLiteral("runtime"));
    // Owner-only access, as the XDG rules demand of the runtime folder.
    QFile::setPermissions(QDir(root).filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    startPrivateSessionBus();
}

namespace {
pid_t busDaemon = 0;
void stopPrivateSessionBus() {
    // The test for a positive pid matters: `kill` with 0 would signal the whole process group,
    // this process included.
    if (busDaemon > 0) ::kill(busDaemon, SIGTERM);
}
}  // namespace

void startPrivateSessionBus() {
    // dbus-daemon forks into the background and prints its address and pid.
    FILE* daemon = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!daemon) qFatal("dbus-daemon could not be started (package dbus-daemon)");
    char address[1024] = {};
    char pid[64] = {};
    // The address comes on the first line and the pid on the second, so the order of the two reads
    // counts.
    const bool read = std::fgets(address, sizeof address, daemon) && std::fgets(pid, sizeof pid, daemon);
    ::pclose(daemon);
    if (!read) qFatal("dbus-daemon gave no address (package dbus-daemon)");
    busDaemon = pid_t(std::atol(pid));
    // The forked daemon is detached and would outlive the tests without this handler.
    std::atexit(stopPrivateSessionBus);
    // `fgets` keeps the newline, which must not become part of the address.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
}

// ---------------------------------------------------------------- harness

Harness::Harness(HarnessOptions options) {
    AppServices services = AppServices::standard();
    // Copied before any service is replaced, so the wrappers below call the standard ones. They
    // capture the gates by shared pointer, not the harness itself.
    const AppServices real = services;
    services.modelState = [state = options.modelState] { return state; };
    services.nativeFactors = [factors = options.nativeFactors] { return factors; };
    services.downloadModel = [calls = downloadCalls_](const std::function<void(double)>&, std::stop_token) {
        ++*calls;
        return ModelState::failed("No download in tests.");
    };
    services.measure = [gate = measures_, real](const std::string& path) -> std::optional<AppServices::Measured> {
        // Measuring has no stop token, so the wait ends only when the gate opens.
        if (!gate->pass(std::stop_token())) return std::nullopt;
        return real.measure(path);
    };
    services.render = [gate = renders_, real](const SourceImage& source, const EnhanceSettings& settings,
                                              const EngineCapabilities& caps, SizeLimits limits,
                                              const Enhancer::Progress& progress, std::stop_token stop) {
        // Reported before the gate, so a held render already shows a quarter of its progress.
        if (progress) progress(0.25);
        if (!gate->pass(stop)) throw EnhanceError::cancelled();
        return real.render(source, settings, caps, limits, progress, stop);
    };
    // A preview on the model path waits at the same gate before its session
    // opens (a session cannot be stopped from outside before it runs; the
    // gate opens at the latest when the harness goes).
    services.openSession = [gate = renders_, real](const SourceImage& source, const EnhanceSettings& settings,
                                                   const EngineCapabilities& caps, Rect visible) {
        (void)gate->pass(std::stop_token());
        return real.openSession(source, settings, caps, visible);
    };
    model_ = std::make_unique<AppModel>(defaults_, std::move(services));
    // The bridge's model is set on the class, and the destructor clears it, so two harnesses must
    // not overlap.
    AppBridge::setModel(model_.get());

    // Every window starts as a new one: no geometry from an earlier test.
    UiState::open()->remove(QStringLiteral("window"));
    UiStartup::prepareEngine(engine_);
    QString errors;
    window_ = UiStartup::loadMainWindow(engine_, &errors);
    if (!window_) qFatal("the main window could not be made: %s", qPrintable(errors));
    window_->show();
    // A window not exposed or not active only warns; the test goes on.
    if (!QTest::qWaitForWindowExposed(window_)) qWarning("the main window was not exposed");
    window_->requestActivate();
    if (!QTest::qWaitForWindowActive(window_)) qWarning("the main window was not activated");
}

Harness::~Harness() {
    // Gates open before the shutdown, because measuring and session opening wait without a stop
    // token and nothing else would release them. The window goes next, and the bridge is cleared
    // before the model is freed so that it never points to a dead one.
    renders_->open();
    measures_->open();
    model_->shutdown();
    delete window_;
    window_ = nullptr;
    AppBridge::setModel(nullptr);
    model_.reset();
}

bool Harness::previewShown() const {
    // The ID comparison rejects a preview left over from the picture selected before.
    const auto& preview = model_->preview();
    return preview && model_->selection() && preview->itemID == *model_->selection() && !model_->working() &&
           model_->before().valid();
}

void Harness::loadSamplesAndWait() {
    model_->loadSamples();
    // On a timeout the macro records the failure and returns from this method only; the calling
    // test runs on.
    QTRY_VERIFY_WITH_TIMEOUT(model_->items().size() == 3 && model_->adding() == 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(previewShown(), 60000);
}

// ---------------------------------------------------------------- finding

namespace {

void collect(QObject* root, const QString& name, QList<QObject*>& found) {
    if (!root) return;
    if (root->objectName() == name) found.append(root);
    for (QObject* child : root->children()) collect(child, name, found);
    // Items made by views and repeaters have a visual parent only.
    if (auto* item = qobject_cast<QQuickItem*>(root))
        for (QQuickItem* child : item->childItems())
            if (child->parent() != root) collect(child, name, found);
    // Items reached only through the visual tree (content items, popups).
    if (auto* window = qobject_cast<QQuickWindow*>(root)) {
        if (window->contentItem() && window->contentItem()->parent() != window) collect(window->contentItem(), name, found);
    }
}

QList<QObject*> find(QObject* root, const QString& name) {
    QList<QObject*> found;
    collect(root, name, found);
    // An object can be reached twice (as a QObject child and through the
    // visual tree): keep each once.
    QList<QObject*> unique;
    // Keeps the order of discovery, so `first()` in the callers gives the earliest match of a
    // depth-first walk.
    for (QObject* object : found)
        if (!unique.contains(object)) unique.append(object);
    return unique;
}

}  // namespace

QObject* object(QObject* root, const QString& name) {
    const auto found = find(root, name);
    if (found.isEmpty()) qWarning("no view named %s", qPrintable(name));
    return found.isEmpty() ? nullptr : found.first();
}

QQuickItem* item(QObject* root, const QString& name) {
    // Passes over objects of that name that are not visual items.
    for (QObject* found : find(root, name))
        if (auto* i = qobject_cast<QQuickItem*>(found)) return i;
    qWarning("no item named %s", qPrintable(name));
    return nullptr;
}

QList<QQuickItem*> items(QObject* root, const QString& name) {
    QList<QQuickItem*> list;
    for (QObject* found : find(root, name))
        if (auto* i = qobject_cast<QQuickItem*>(found)) list.append(i);
    return list;
}

QQuickItem* firstItem(QObject* root, const QString& name) {
    const auto all = items(root, name);
    return all.isEmpty() ? nullptr : all.first();
}

QQuickItem* messageBar(QObject* root, const QString& kind) {
    QQuickItem* first = nullptr;
    for (QQuickItem* b : items(root, QStringLiteral("messageBar"))) {
        if (b->property("kind").toString() != kind) continue;
        // Judged by the parent's visibility, not the bar's own; a hidden bar is only the fallback.
        if (b->parentItem() && b->parentItem()->isVisible()) return b;
        if (!first) first = b;
    }
    return first;
}

QString text(QQuickItem* item) { return item ? item->property("text").toString() : QString(); }

QPointF centreInScene(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
}

void click(QQuickItem* item, Qt::MouseButton button) {
    // A failed check returns from `click` before any event is sent.
    QVERIFY(item);
    QVERIFY2(item->isVisible(), qPrintable(item->objectName() + QStringLiteral(" is not visible")));
    QTest::mouseClick(item->window(), button, Qt::NoModifier, centreInScene(item).toPoint());
}

void drag(QQuickWindow* window, QPointF from, QPointF to, int steps) {
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, from.toPoint());
    for (int i = 1; i <= steps; ++i) {
        // With 8 steps from x = 0 to x = 80 the moves land on 10, 20 and so on up to 80. The cast
        // avoids integer division, which would give 0 until the last step.
        const QPointF at = from + (to - from) * (double(i) / steps);
        QTest::mouseMove(window, at.toPoint(), 5);
    }
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, to.toPoint(), 5);
}

BitmapRef solidPicture(int width, int height, QRgb colour) {
    Bitmap bitmap;
    bitmap.width = width;
    bitmap.height = height;
    // Four bytes per pixel without row padding: a 3 × 2 picture has rows of 12 bytes and 24 bytes
    // in all. Alpha is 255 whatever `colour` holds.
    bitmap.rowBytes = std::int64_t(width) * 4;
    bitmap.pixels.resize(size_t(bitmap.rowBytes * height));
    for (size_t i = 0; i < bitmap.pixels.size(); i += 4) {
        bitmap.pixels[i] = std::uint8_t(qRed(colour));
        bitmap.pixels[i + 1] = std::uint8_t(qGreen(colour));
        bitmap.pixels[i + 2] = std::uint8_t(qBlue(colour));
        bitmap.pixels[i + 3] = 255;
    }
    return BitmapRef(std::make_shared<const Bitmap>(std::move(bitmap)));
}

}  // namespace velmora::uitest
