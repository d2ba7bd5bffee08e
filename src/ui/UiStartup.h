// Starting the user interface, shared by the application, its tests and its
// benchmarks: the application's names and style, the appearance, the QML
// engine's image provider, and the main window.
//
// Threads: main thread, after the QGuiApplication exists (prepareProcess
// before it). Failures to load QML come back as a null window.
#pragma once

#include <QString>

class QQmlEngine;
class QQuickWindow;

namespace velmora {
class AppModel;
class SingleInstance;
}  // namespace velmora

namespace velmora::UiStartup {

// Before the QGuiApplication: the names QSettings and the desktop use, and
// the desktop's native file choosers where it has them.
void prepareProcess();

// After it: the controls' style and the light or dark palette.
void prepareApplication();

// Import path and the thumbnail provider.
void prepareEngine(QQmlEngine& engine);

// The module's main window (qrc:/qt/qml/Velmora/Main.qml) made in `engine`;
// null, with the reasons in `errors`, when it cannot be made.
QQuickWindow* loadMainWindow(QQmlEngine& engine, QString* errors = nullptr);

// Removes, on a background thread, what crashed runs left: old unlocked
// hidden files in the staging area, the Pictures folder's Velmora folder and
// the last folder used (where the next saves go).
void removeLeftovers();

// Files handed over by later launches are added to `model`'s list, and
// `window` is shown and raised (also for a launch without files).
void acceptLaunches(SingleInstance& instance, QQuickWindow& window, AppModel& model);

}  // namespace velmora::UiStartup
