// What the file choosers of the views may skip: the QML singleton `Panels`.
//
// The views open the desktop's file and folder choosers themselves. Where no
// person is there to answer them (the test suite, the screenshot script),
// `presetFolder` stands in for the folder chooser's answer: when it is set,
// choosing a destination folder gives it at once without showing a chooser.
// Empty in normal use. Threads: main thread.
#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqml.h>

namespace velmora {

class Panels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QUrl presetFolder READ presetFolder WRITE setPresetFolder NOTIFY presetFolderChanged)

public:
    explicit Panels(QObject* parent = nullptr) : QObject(parent) {}

    QUrl presetFolder() const { return presetFolder_; }
    void setPresetFolder(const QUrl& folder) {
        if (folder == presetFolder_) return;
        presetFolder_ = folder;
        Q_EMIT presetFolderChanged();
    }

Q_SIGNALS:
    void presetFolderChanged();

private:
    QUrl presetFolder_;
};

}  // namespace velmora
