/*
 * Brings the interface up in stages: names and platform theme first, then style and palette, then
 * the QML engine, then the window. prepareEngine has to run before loadMainWindow, because the
 * window's QML is resolved through the import path and image provider registered there. The
 * remaining two functions serve an application that is already up: one clears old files in the
 * background, the other answers later launches.
 */
#include "ui/UiStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "app/AppModel.h"
#include "app/BackgroundWork.h"
#include "app/PhotoDelivery.h"
#include "app/Support.h"
#include "output/photos/PictureLibrary.h"
#include "ui/AppBridge.h"
#include "ui/SingleInstance.h"
#include "ui/Appearance.h"
#include "ui/FileDialogChoice.h"
#include "ui/Places.h"
#include "ui/Thumbnails.h"

namespace velmora::UiStartup {

namespace {
const char* const mainWindowUrl = "qrc:/qt/qml/Velmora/Main.qml";

}  // namespace

void prepareProcess() {
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(Support::applicationVersion());
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    // The desktop's own file choosers: the portal's, else GTK's; Qt's
    // built-in ones only where neither exists.
    // Windows drawn off screen (tests, screenshots) keep Qt's own.
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return;
    // Qt reads this variable while QGuiApplication is constructed, so setting it later would have
    // no effect. An empty theme leaves the user's environment as it is.
    const QString theme = FileDialogChoice::themeFor(FileDialogChoice::current());
    if (!theme.isEmpty()) qputenv("QT_QPA_PLATFORMTHEME", theme.toUtf8());
}

void prepareApplication() {
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Appearance::install();
}

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The engine takes ownership of the provider and deletes it.
    engine.addImageProvider(QLatin1String(Thumbnails::providerId), new ThumbnailProvider);
}

QQuickWindow* loadMainWindow(QQmlEngine& engine, QString* errors) {
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(mainWindowUrl)));
    QObject* made = component.create();
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        // Covers both failures: made is null when creation failed, and a live object when the root
        // is not a window.
        delete made;
        if (errors) *errors = component.errorString();
        return nullptr;
    }
    // The window has no parent, so the caller must delete it, and do so while the engine still
    // exists.
    return window;
}

void removeLeftovers() {
    std::vector<std::filesystem::path> folders{PictureLibrary::velmoraFolder()};
    if (const QString last = Places::lastFolder(); !last.isEmpty())
        folders.emplace_back(QFile::encodeName(last).toStdString());
    // The list is moved into the task, which may run after this function has returned.
    runInBackground([folders = std::move(folders)] { PhotoDelivery::removeLeftovers(folders); });
}

void acceptLaunches(SingleInstance& instance, QQuickWindow& window, AppModel& model) {
    // With the window as context, the connection ends when the window is destroyed; the model is
    // held by reference and must live as long.
    QObject::connect(&instance, &SingleInstance::launched, &window, [&window, &model](const QList<QUrl>& files) {
        if (!files.isEmpty()) model.addAndSelect(files);
        // Only a minimized window is reset, so a maximized one stays maximized.
        if (window.visibility() == QWindow::Minimized) window.showNormal();
        window.show();
        window.raise();
        window.requestActivate();
    });
}

}  // namespace velmora::UiStartup
