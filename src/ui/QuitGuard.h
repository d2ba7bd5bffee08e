// The guard that stops the user from quitting while pictures are still being
// written: the QML singleton `QuitGuard`.
//
// Closing the main window asks mustAsk(); when pictures are being saved (a
// running batch, or a single save) the window shows its question instead of
// closing, and the user's "Quit" releases the guard. The guard only asks: it
// neither stops the work nor waits for it. quit() announces quitRequested,
// which main() turns into the application's exit (a test watches it).
//
// Threads: main thread.
#pragma once

#include <QObject>
#include <QtQml/qqml.h>

namespace velmora {

class AppModel;

class QuitGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool released READ released NOTIFY releasedChanged)

public:
    explicit QuitGuard(QObject* parent = nullptr);

    // True while a batch runs or a single save is under way.
    static bool picturesBeingSaved(const AppModel& model);

    // Whether closing must ask first: pictures are being saved and the user
    // has not said "Quit" yet.
    Q_INVOKABLE bool mustAsk() const;
    // The user chose "Quit": closing goes ahead from now on.
    Q_INVOKABLE void release();
    Q_INVOKABLE void quit();

    bool released() const { return released_; }

Q_SIGNALS:
    void releasedChanged();
    void quitRequested();

private:
    bool released_ = false;
};

}  // namespace velmora
