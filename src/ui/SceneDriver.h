// A hidden hook that drives the running application into a known state and
// photographs it, for the screenshot script and the launch benchmark. It is
// off unless the environment names a scene:
//
//   VELMORA_UI_SCENE  first-frame | welcome | preview | refining |
//                     ai-detail | batch-running | batch-failed | settings |
//                     unreadable | save-choice | about | batch-to-end
//   VELMORA_UI_SHOT   the PNG file to write (not for first-frame)
//   VELMORA_UI_SIZE   the main window's size, e.g. "980x640"
//
// first-frame prints "first-frame <ms>" (milliseconds since the process
// started) once the window has been drawn and quits. The other scenes wait
// for a model download started at launch to end, then load
// the sample pictures as a user would (and, for batch-failed, a picture that
// vanishes before it is saved), save batches into a temporary folder named
// "Enhanced", write the PNG and quit. batch-to-end writes no PNG: it saves
// the samples as a batch and quits with 0 once the batch has ended. A step that cannot be reached within two
// minutes quits with status 2.
//
// Threads: main thread.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QQmlEngine;
class QQuickWindow;

namespace velmora {

class AppModel;

class SceneDriver : public QObject {
    Q_OBJECT

public:
    // Starts the scene the environment names; does nothing without one.
    static void startFromEnvironment(QQmlEngine& engine, QQuickWindow& window, AppModel& model);

private:
    SceneDriver(QQmlEngine& engine, QQuickWindow& window, AppModel& model, QString scene, QString shot);
    void start();
    void play();
    // Runs `then` once `ready` holds (checked every 50 ms).
    void when(std::function<bool()> ready, std::function<void()> then);
    void settle(std::function<void()> then);
    void shoot(QQuickWindow& window);
    void finish(int code);
    bool previewShown() const;

    QQmlEngine& engine_;
    QQuickWindow& window_;
    AppModel& model_;
    QString scene_;
    QString shot_;
    QString folder_;
};

}  // namespace velmora
