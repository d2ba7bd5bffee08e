#include "ui/FileDialogChoice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>

namespace velmora::FileDialogChoice {

namespace {
bool pluginInstalled(const char* name) {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return QFileInfo::exists(plugins + QStringLiteral("/platformthemes/") + QLatin1String(name));
}
}  // namespace

bool isGtkDesktop(const QString& currentDesktop) {
    static const QStringList gtkDesktops = {
        QStringLiteral("GNOME"),  QStringLiteral("Unity"),    QStringLiteral("X-Cinnamon"),
        QStringLiteral("Cinnamon"), QStringLiteral("MATE"),   QStringLiteral("XFCE"),
        QStringLiteral("Budgie"), QStringLiteral("Pantheon"), QStringLiteral("LXDE"),
    };
    for (const QString& part : currentDesktop.split(QLatin1Char(':'), Qt::SkipEmptyParts))
        for (const QString& gtk : gtkDesktops)
            if (part.trimmed().compare(gtk, Qt::CaseInsensitive) == 0) return true;
    return false;
}

QString themeFor(const Facts& facts) {
    if (!facts.platformTheme.isEmpty()) return {};
    if (facts.portalFileChooser && facts.portalTheme) return QStringLiteral("xdgdesktopportal");
    if (isGtkDesktop(facts.currentDesktop) && facts.gtkTheme) return QStringLiteral("gtk3");
    return {};
}

bool portalFileChooserInstalled(const QStringList& dataDirs, bool sessionBus, bool sandboxed) {
    if (sandboxed) return true;
    if (!sessionBus) return false;
    bool service = false;
    bool backEnd = false;
    for (const QString& dir : dataDirs) {
        if (dir.isEmpty()) continue;
        service = service || QFileInfo::exists(dir + QStringLiteral("/dbus-1/services/org.freedesktop.portal.Desktop.service"));
        const QDir portals(dir + QStringLiteral("/xdg-desktop-portal/portals"));
        for (const QString& name : portals.entryList({QStringLiteral("*.portal")}, QDir::Files)) {
            QFile file(portals.filePath(name));
            if (file.size() < 65536 && file.open(QIODevice::ReadOnly) &&
                file.readAll().contains("org.freedesktop.impl.portal.FileChooser"))
                backEnd = true;
        }
    }
    return service && backEnd;
}

Facts current() {
    Facts facts;
    facts.platformTheme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME");
    facts.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    QStringList dataDirs = qEnvironmentVariable("XDG_DATA_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (dataDirs.isEmpty()) dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool sessionBus = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                            (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")));
    const bool sandboxed = QFileInfo::exists(QStringLiteral("/.flatpak-info")) || !qEnvironmentVariableIsEmpty("SNAP");
    facts.portalFileChooser = portalFileChooserInstalled(dataDirs, sessionBus, sandboxed);
    facts.portalTheme = pluginInstalled("libqxdgdesktopportal.so");
    facts.gtkTheme = pluginInstalled("libqgtk3.so");
    return facts;
}

bool nativeInUse(const QString& platformTheme, const QString& platformName, const QString& currentDesktop) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return false;
    if (platformTheme.isEmpty()) return currentDesktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive);
    return platformTheme == QLatin1String("xdgdesktopportal") || platformTheme == QLatin1String("gtk3") ||
           platformTheme == QLatin1String("flatpak") || platformTheme == QLatin1String("snap") ||
           platformTheme == QLatin1String("kde");
}

}  // namespace velmora::FileDialogChoice
