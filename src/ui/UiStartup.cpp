#include "ui/UiStartup.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "app/Support.h"
#include "ui/Appearance.h"
#include "ui/Thumbnails.h"

namespace velmora::UiStartup {

namespace {
const char* const mainWindowUrl = "qrc:/qt/qml/Velmora/Main.qml";

bool gtkThemeAvailable() {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return QFileInfo::exists(plugins + QStringLiteral("/platformthemes/libqgtk3.so"));
}
}  // namespace

void prepareProcess() {
    QCoreApplication::setOrganizationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmora"));
    QCoreApplication::setApplicationVersion(Support::applicationVersion());
    QGuiApplication::setDesktopFileName(QStringLiteral("velmora"));
    // Qt's own file chooser picks one file at a time; the GTK one picks
    // several. Used on desktops other than KDE (which brings its own).
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORMTHEME") && !desktop.isEmpty() &&
        !desktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive) && gtkThemeAvailable())
        qputenv("QT_QPA_PLATFORMTHEME", "gtk3");
}

void prepareApplication() {
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    Appearance::install();
}

void prepareEngine(QQmlEngine& engine) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.addImageProvider(QLatin1String(Thumbnails::providerId), new ThumbnailProvider);
}

QQuickWindow* loadMainWindow(QQmlEngine& engine, QString* errors) {
    QQmlComponent component(&engine, QUrl(QString::fromLatin1(mainWindowUrl)));
    QObject* made = component.create();
    auto* window = qobject_cast<QQuickWindow*>(made);
    if (!window) {
        delete made;
        if (errors) *errors = component.errorString();
        return nullptr;
    }
    return window;
}

}  // namespace velmora::UiStartup
