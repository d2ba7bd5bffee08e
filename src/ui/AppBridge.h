// The views' way to the application model and to the few services beside
// it: the QML singleton `App`. main() (or a test) hands it the application
// model before the first view is made; it never owns it.
//
// Threads: main thread.
#pragma once

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include "app/AppModel.h"

namespace velmora {

class AppBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

    Q_PROPERTY(velmora::AppModel* model READ model CONSTANT)
    Q_PROPERTY(QString supportAddress READ supportAddress CONSTANT)
    Q_PROPERTY(QStringList pictureNameFilters READ pictureNameFilters CONSTANT)
    Q_PROPERTY(QStringList picturePatterns READ picturePatterns CONSTANT)

public:
    // The application model every view of the process reads; set before QML starts.
    static void setModel(AppModel* model);
    static AppModel* sharedModel();

    explicit AppBridge(QObject* parent = nullptr);

    AppModel* model() const;
    QString supportAddress() const;
    // "Pictures (*.jpg *.jpeg …)" and "All files (*)" for the file chooser.
    QStringList pictureNameFilters() const;
    // "*.jpg", "*.jpeg", …: each extension once, for a chooser that matches
    // names without regard to case.
    QStringList picturePatterns() const;

    // The selected picture: "id", "name", "width", "height", "sizeText",
    // "unreadable", "tooLarge";
    // empty when nothing (existing) is selected.
    Q_INVOKABLE QVariantMap selectedItem() const;
    // Whether this build can write the format ("jpeg", "heic", "png").
    Q_INVOKABLE bool canWrite(const QString& format) const;
    // Opens the feature-request mail with the desktop's handler; a missing
    // handler is not reported.
    Q_INVOKABLE void openFeatureRequest() const;
    // The range of a number of the settings by its key ("denoise", …), as
    // the engine declares it: {"from", "to", "step", "default"}; empty for
    // an unknown key.
    Q_INVOKABLE QVariantMap settingRange(const QString& key) const;
    // The URLs of a drop that name local files or folders, in their order: a
    // web address dragged from a browser is none.
    Q_INVOKABLE QList<QUrl> localFiles(const QList<QUrl>& urls) const;
};

}  // namespace velmora
