// The window state the application keeps between runs, apart from the
// user-defaults store: the main window's geometry and the last folder a file
// chooser used. A small INI file in the configuration folder
// (~/.config/Velmora/state.ini).
//
// Threads: main thread. Reading a missing or damaged file gives defaults.
#pragma once

#include <QObject>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QtQml/qqml.h>

#include <memory>

class QSettings;

namespace velmora {

namespace UiState {
// The settings file; a fresh object on every call.
std::unique_ptr<QSettings> open();
}  // namespace UiState

// The QML singleton `WindowMemory`: the main window's last geometry, and
// whether it was maximised.
class WindowMemory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit WindowMemory(QObject* parent = nullptr) : QObject(parent) {}

    // The stored geometry (an invalid rect when none), already fitted into
    // the available area of the screens `available` (the union of their
    // available geometries) at the given minimum size.
    Q_INVOKABLE QRect restored(const QRectF& available, int minimumWidth, int minimumHeight) const;
    Q_INVOKABLE bool maximized() const;
    // An invalid geometry (a maximised window's) keeps the stored one.
    Q_INVOKABLE void store(const QRectF& geometry, bool maximized);

    // Fits `stored` into `available`: at least the minimum size, at most the
    // available size, moved so that it lies inside. Invalid in, invalid out.
    static QRect fit(const QRect& stored, const QRect& available, int minimumWidth, int minimumHeight);
};

}  // namespace velmora
