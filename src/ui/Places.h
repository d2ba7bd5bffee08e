// The places the views name and open: the picture library folder as the
// user is shown it, the folder the file choosers start in, showing saved
// files in the file manager, and making a folder from the built-in chooser.
// The QML singleton `Places`.
//
// The last folder used is kept in the window state file (UiState), never in
// the user-defaults store. Threads: main thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqml.h>

namespace velmora {

class Places : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool nativeFileDialogs READ nativeFileDialogs CONSTANT)

public:
    explicit Places(QObject* parent = nullptr) : QObject(parent) {}

    // "~/Pictures/Velmora": where saves to the picture library go.
    Q_INVOKABLE QString picturesFolderShown() const;
    // The user's pictures folder itself.
    Q_INVOKABLE QUrl picturesFolder() const;
    // Where the file choosers start: the last folder used while it still
    // exists, else the pictures folder, else the home folder.
    Q_INVOKABLE QUrl startFolder() const;
    Q_INVOKABLE void rememberFolder(const QUrl& folder);
    // The last folder a chooser ended in, as remembered (empty when none).
    static QString lastFolder();

    // Opens the file manager with these files (local paths) selected.
    Q_INVOKABLE void showInFolder(const QStringList& files) const;

    // Makes the folder `name` in `parent`: {"url": …} when made, {"error":
    // "…"} when not (an empty, "." or "..", or slash-holding name, a name
    // taken, or the system's reason).
    Q_INVOKABLE QVariantMap makeFolder(const QUrl& parent, const QString& name) const;
    // A local folder's path as shown in the choosers' path bar: "~/Pictures".
    Q_INVOKABLE QString shownPath(const QUrl& folder) const;
    // The folder above, or the same URL at the root.
    Q_INVOKABLE QUrl parentFolder(const QUrl& folder) const;
    // The user's home folder.
    Q_INVOKABLE QUrl homeFolder() const;
    // A path typed into a chooser's path bar ("~/Pictures", "/tmp", or
    // relative to `base`): {"url": …, "isDir": …} when it names a folder or
    // a file, {"error": "…"} when it names nothing.
    Q_INVOKABLE QVariantMap typedPath(const QString& text, const QUrl& base) const;

    // Whether the desktop's own file choosers are in use (the portal or
    // GTK); false when the built-in choosers stand in.
    bool nativeFileDialogs() const;
};

}  // namespace velmora
