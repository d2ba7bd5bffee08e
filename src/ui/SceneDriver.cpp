/*
 * Brings the application into a scene named by the environment, writes a picture of the window and
 * exits. startFromEnvironment() creates the driver, start() prepares a folder and waits for any
 * model download, and play() picks the scene. Scenes are chains of when(), which polls for a
 * state, and settle(), which pauses; both return at once and continue from the event loop. Paths
 * through the scenes end in finish(): code 0 for success, 2 for a scene not reached, 3 for a
 * picture that could not be made or written.
 */
#include "ui/SceneDriver.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QUrl>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "app/AppModel.h"
#include "output/samples/SampleImages.h"
#include "ui/Panels.h"

namespace velmora {

namespace {

constexpr int pollMs = 50;
// Counted for each when() separately, so a scene with three waits in a row may take up to three
// times as long before it fails.
constexpr int giveUpMs = 120000;
// The pause between reaching a state and the next step, usually the picture.
constexpr int settleMs = 400;

// Milliseconds since this process started (from /proc/self/stat).
qint64 millisecondsSinceStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program's name in parentheses, which may itself hold blanks and
    // parentheses, so the last ")" is the only sure end of it.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    // Skips the ") ", so the first field read is number 3; the loop counts from there to 22, the
    // start time in clock ticks since boot.
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long startTicks = 0;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) startTicks = std::stoull(field);
    std::ifstream uptimeFile("/proc/uptime");
    double uptime = 0;
    uptimeFile >> uptime;
    const double ticks = double(sysconf(_SC_CLK_TCK));
    // With an uptime of 500.0 s, 49950 start ticks and 100 ticks a second, the process began at
    // 499.5 s, which gives 500 ms.
    return qint64((uptime - double(startTicks) / ticks) * 1000);
}

// The item of that name in the visual tree under `root`, or null.
QObject* named(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    // Searches depth first, so the first match in child order wins when a name occurs twice.
    for (QQuickItem* child : root->childItems())
        if (QObject* found = named(child, name)) return found;
    return nullptr;
}

}  // namespace

void SceneDriver::startFromEnvironment(QQmlEngine& engine, QQuickWindow& window, AppModel& model) {
    const QString scene = qEnvironmentVariable("VELMORA_UI_SCENE");
    // Without a scene no driver is made and the application runs as usual.
    if (scene.isEmpty()) return;
    const QString size = qEnvironmentVariable("VELMORA_UI_SIZE");
    if (!size.isEmpty()) {
        const QStringList parts = size.split(QLatin1Char('x'));
        // "1280x800" gives a window of 1280 by 800; a value without exactly one "x" leaves the
        // size alone.
        if (parts.size() == 2) window.resize(parts[0].toInt(), parts[1].toInt());
    }
    auto* driver = new SceneDriver(engine, window, model, scene, qEnvironmentVariable("VELMORA_UI_SHOT"));
    // The window owns the driver, so the driver's timers and connections end with it.
    driver->setParent(&window);
    driver->start();
}

SceneDriver::SceneDriver(QQmlEngine& engine, QQuickWindow& window, AppModel& model, QString scene, QString shot)
    : engine_(engine), window_(window), model_(model), scene_(std::move(scene)), shot_(std::move(shot)) {}

// Tests ready every 50 ms, first after one interval, and runs then once it holds. The two
// functions are copied into the timer's handler and run after the caller has returned, so they
// must capture locals by value.
void SceneDriver::when(std::function<bool()> ready, std::function<void()> then) {
    auto* timer = new QTimer(this);
    auto started = std::make_shared<qint64>(QDateTime::currentMSecsSinceEpoch());
    connect(timer, &QTimer::timeout, this, [this, timer, ready, then, started] {
        // Tested before the time limit, so a state reached at the last moment still counts.
        if (ready()) {
            // Deleted later because the timer is still emitting its timeout signal here.
            timer->deleteLater();
            then();
        } else if (QDateTime::currentMSecsSinceEpoch() - *started > giveUpMs) {
            timer->deleteLater();
            std::fprintf(stderr, "velmora: scene %s was not reached\n", qPrintable(scene_));
            finish(2);
        }
    });
    timer->start(pollMs);
}

void SceneDriver::settle(std::function<void()> then) { QTimer::singleShot(settleMs, this, then); }

void SceneDriver::shoot(QQuickWindow& window) {
    const QImage image = window.grabWindow();
    // A missing VELMORA_UI_SHOT counts as a failure too: a scene that ends in a picture needs a
    // path to write it to.
    if (shot_.isEmpty() || image.isNull() || !image.save(shot_, "PNG")) {
        std::fprintf(stderr, "velmora: the picture of scene %s could not be written\n", qPrintable(scene_));
        finish(3);
        return;
    }
    finish(0);
}

void SceneDriver::finish(int code) {
    // The model is shut down while the event loop and the window still exist.
    model_.shutdown();
    // exit() only asks the event loop to stop and then returns, so callers must return themselves
    // after finish() to keep later steps from running.
    QCoreApplication::exit(code);
}

bool SceneDriver::previewShown() const {
    // The item is compared as well, since the preview of the item selected before may still be
    // there just after the selection changes. The selection is tested before it is dereferenced,
    // so callers may use *selection() once this is true.
    const auto& preview = model_.preview();
    return preview && model_.selection() && preview->itemID == *model_.selection() && !model_.working() &&
           model_.before().valid();
}

void SceneDriver::start() {
    if (scene_ == QLatin1String("first-frame")) {
        // The signal can come from the render thread; naming this as the context runs the handler
        // in the driver's own thread. It is connected for one frame only, as frames keep coming.
        connect(&window_, &QQuickWindow::frameSwapped, this, [this] {
            std::printf("first-frame %lld\n", static_cast<long long>(millisecondsSinceStart()));
            std::fflush(stdout);
            finish(0);
        }, Qt::SingleShotConnection);
        // Leaves before the folder is made and before the wait for a download, neither of which
        // this measurement needs.
        return;
    }

    // Batches are saved into a fresh temporary folder named "Enhanced".
    folder_ = QDir::temp().filePath(QStringLiteral("velmora-scene-%1/Enhanced").arg(QCoreApplication::applicationPid()));
    // The process id in the path keeps runs at the same time apart. Scenes put their own source
    // pictures one level up, outside the folder that batches save into.
    QDir().mkpath(folder_);
    if (auto* panels = engine_.singletonInstance<Panels*>(qmlTypeId("Velmora", 1, 0, "Panels")))
        panels->setPresetFolder(QUrl::fromLocalFile(folder_));

    // An AI model download started at launch is let finish first, so that
    // every scene shows the application's settled state.
    when([this] { return !model_.modelState().isDownloading(); }, [this] { play(); });
}

void SceneDriver::play() {
    if (scene_ == QLatin1String("welcome")) {
        settle([this] { shoot(window_); });
    } else if (scene_ == QLatin1String("settings")) {
        // The window lives in this thread, so the call has run by the time invokeMethod() returns
        // and the property can be read straight away.
        QMetaObject::invokeMethod(&window_, "openSettings");
        auto* settings = window_.property("settingsWindow").value<QQuickWindow*>();
        // A null window means that the scene cannot be shown, so it fails at once instead of
        // waiting for the limit.
        if (!settings) return finish(2);
        settle([this, settings] { shoot(*settings); });
    } else if (scene_ == QLatin1String("preview")) {
        model_.loadSamples();
        when([this] { return previewShown(); }, [this] { settle([this] { shoot(window_); }); });
    } else if (scene_ == QLatin1String("refining")) {
        // Caught while the AI model refines the preview: a few tiles in, more
        // to come; photographed at once, the refinement goes on meanwhile.
        // The samples are one frame each: a larger drawing of the first one
        // (1600 × 1200, a dozen frames) is the picture.
        const std::filesystem::path large =
            QDir(folder_).filePath(QStringLiteral("../Garden house, large.jpg")).toStdString();
        const auto drawn = SampleImages::scene(1600, 1200, 0);
        const auto noisy = drawn ? SampleImages::addNoise(*drawn, 6, 1) : std::nullopt;
        // Drawing, adding noise and writing can each fail; an empty result from one step carries
        // through to this single check.
        if (!noisy || !SampleImages::writeJPEG(*noisy, large, 0.9, {}, {}, {}, 1)) {
            std::fprintf(stderr, "velmora: the picture of scene %s could not be made\n", qPrintable(scene_));
            finish(3);
            return;
        }
        model_.add({QUrl::fromLocalFile(QString::fromStdString(large.string()))});
        when(
            [this] {
                const auto& preview = model_.preview();
                // Asking for at least two finished tiles while refining still goes on catches the
                // middle of the work. Should refining end between two polls, the wait runs to its
                // limit and the scene fails.
                return preview && model_.previewIsCurrent() && preview->isRefining() && preview->tilesDone >= 2 &&
                       model_.before().valid();
            },
            [this] { shoot(window_); });
    } else if (scene_ == QLatin1String("ai-detail")) {
        // A finished AI preview with AI detail turned down to 60.
        model_.loadSamples();
        when([this] { return previewShown(); }, [this] {
            EnhanceSettings settings = model_.settings();
            settings.aiDetail = 0.6;
            // Changed only after a first preview is shown, so the next wait has to tell the new
            // preview from this one.
            model_.setSettings(settings);
            when(
                [this] {
                    const auto& preview = model_.preview();
                    // The preview's own look is checked too, so that one made with the earlier AI
                    // detail cannot pass for the new one.
                    return previewShown() && model_.previewIsCurrent() && !preview->isRefining() &&
                           preview->look.aiDetail == 0.6;
                },
                [this] { settle([this] { shoot(window_); }); });
        });
    } else if (scene_ == QLatin1String("next-after-zoom")) {
        // The first sample zoomed in and moved to a corner, then the next
        // one selected: it is shown whole, at fit.
        model_.loadSamples();
        // Waiting for three items also makes the index 1 used below valid.
        when([this] { return model_.items().size() >= 3 && previewShown(); }, [this] {
            QObject* pictures = named(window_.contentItem(), QStringLiteral("comparePictures"));
            if (!pictures) return finish(2);
            QMetaObject::invokeMethod(pictures, "setZoom", Q_ARG(double, 4.0));
            QMetaObject::invokeMethod(pictures, "panBy", Q_ARG(double, -2000.0), Q_ARG(double, -2000.0));
            // The pause lets the zoomed view be drawn before the selection moves on.
            settle([this] {
                const QUuid next = model_.items()[1].id;
                model_.setSelection(next);
                // previewShown() comes first because it makes sure that there is a selection to
                // dereference.
                when([this, next] { return previewShown() && *model_.selection() == next; },
                     [this] { settle([this] { shoot(window_); }); });
            });
        });
    } else if (scene_ == QLatin1String("batch-running")) {
        model_.loadSamples();
        when([this] { return model_.items().size() >= 3 && previewShown(); }, [this] {
            model_.startBatchToFolder(QUrl::fromLocalFile(folder_));
            when([this] {
                     const auto& batch = model_.batch();
                     // Either one picture is done or the current one is past 0.2, so the picture
                     // shows visible progress. A batch that has already ended does not count.
                     return batch && batch->running && (batch->done > 0 || batch->currentProgress > 0.2);
                 },
                 [this] { shoot(window_); });
        });
    } else if (scene_ == QLatin1String("batch-to-end")) {
        // No picture: the batch runs until it ends (or the process is told
        // to), as one started by a person would.
        model_.loadSamples();
        when([this] { return model_.items().size() >= 3 && previewShown(); }, [this] {
            model_.startBatchToFolder(QUrl::fromLocalFile(folder_));
            when([this] { return model_.batch() && !model_.batch()->running; }, [this] { finish(0); });
        });
    } else if (scene_ == QLatin1String("batch-failed")) {
        // A copy of a sample that is gone again by the time it is saved.
        const QString vanishing = QDir(folder_).filePath(QStringLiteral("../Old scan.jpg"));
        model_.loadSamples();
        when([this] { return model_.items().size() >= 3 && previewShown(); }, [this, vanishing] {
            // The copy is made only now because the path of a sample is known once the samples are
            // listed.
            QFile::copy(QString::fromStdString(model_.items().front().path), vanishing);
            model_.add({QUrl::fromLocalFile(vanishing)});
            // Four items are the three samples and the copy; adding() must be back at 0 so that
            // the copy is fully taken in before its file goes.
            when([this] { return model_.items().size() >= 4 && model_.adding() == 0; }, [this, vanishing] {
                // Removed before the batch starts, so the item is still listed but its file is
                // missing when the batch comes to it.
                QFile::remove(vanishing);
                model_.startBatchToFolder(QUrl::fromLocalFile(folder_));
                when([this] { return model_.batch() && !model_.batch()->running; },
                     [this] { settle([this] { shoot(window_); }); });
            });
        });
    } else if (scene_ == QLatin1String("unreadable")) {
        // A sample cut short after its header: listed, but it cannot be opened.
        const QString cut = QDir(folder_).filePath(QStringLiteral("../Cut short.jpg"));
        model_.loadSamples();
        when([this] { return model_.items().size() >= 3 && previewShown(); }, [this, cut] {
            QFile sample(QString::fromStdString(model_.items().front().path));
            QFile target(cut);
            // Keeps the first third of the bytes: of 900000 bytes, 300000 are written.
            if (sample.open(QIODevice::ReadOnly) && target.open(QIODevice::WriteOnly))
                target.write(sample.read(sample.size() / 3));
            // Closing writes out what is still buffered, so the model finds the whole shortened
            // file when it is added next.
            target.close();
            model_.add({QUrl::fromLocalFile(cut)});
            when([this] { return model_.items().size() >= 4 && model_.adding() == 0; }, [this] {
                // The last item is taken to be the shortened copy, the only one added after the
                // samples.
                model_.setSelection(model_.items().back().id);
                // Waits for the item's unreadable mark and not for previewShown(), as no preview
                // is expected for this picture.
                when([this] { return model_.items().back().unreadable; },
                     [this] { settle([this] { shoot(window_); }); });
            });
        });
    } else if (scene_ == QLatin1String("save-choice")) {
        model_.loadSamples();
        when([this] { return previewShown(); }, [this] {
            // Invoked once a preview is shown, so that there is a selected picture to save.
            QMetaObject::invokeMethod(&window_, "saveSelected");
            settle([this] { shoot(window_); });
        });
    } else if (scene_ == QLatin1String("about")) {
        QMetaObject::invokeMethod(&window_, "openAbout");
        auto* about = window_.property("aboutWindow").value<QQuickWindow*>();
        if (!about) return finish(2);
        settle([this, about] { shoot(*about); });
    } else {
        // A misspelt scene name is noticed only here, after the folder was made and any download
        // awaited, and ends with code 2.
        std::fprintf(stderr, "velmora: no scene named %s\n", qPrintable(scene_));
        finish(2);
    }
}

}  // namespace velmora
