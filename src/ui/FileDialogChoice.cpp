/*
 * Chooses the Qt platform theme that supplies native file dialogs. current() collects environment
 * variables, plugin files and the portal's state into Facts, and themeFor() decides from those
 * facts alone, without touching the system. nativeInUse() works separately, from the names of the
 * theme and platform.
 */
#include "ui/FileDialogChoice.h"

#include <QFileInfo>
#include <QLibraryInfo>

namespace velmora::FileDialogChoice {

namespace {
// Checks only that the plugin file exists under Qt's plugin path; it does not try to load it.
bool pluginInstalled(const char* name) {
    const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
    return QFileInfo::exists(plugins + QStringLiteral("/platformthemes/") + QLatin1String(name));
}
}  // namespace

// The variable may list several names split by colons, and one match is enough: "ubuntu:GNOME"
// gives true through its second part.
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

// The order matters: a theme already set in the environment wins, then the portal, then GTK. Empty
// means there is no theme to choose.
QString themeFor(const Facts& facts) {
    if (!facts.platformTheme.isEmpty()) return {};
    if (facts.portalFileChooser && facts.portalTheme) return QStringLiteral("xdgdesktopportal");
    if (isGtkDesktop(facts.currentDesktop) && facts.gtkTheme) return QStringLiteral("gtk3");
    return {};
}

QString sessionBusAddress() {
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!address.isEmpty()) return address;
    // Fallback to the socket in the runtime directory: /run/user/1000 gives
    // unix:path=/run/user/1000/bus, if that file exists.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        return QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    return {};
}

Facts current() {
    Facts facts;
    facts.platformTheme = qEnvironmentVariable("QT_QPA_PLATFORMTHEME");
    facts.currentDesktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    // A sandbox always has the portal; elsewhere it must be running now.
    const bool sandboxed = QFileInfo::exists(QStringLiteral("/.flatpak-info")) || !qEnvironmentVariableIsEmpty("SNAP");
    const QString bus = sessionBusAddress();
    // Inside a sandbox, or without a bus address, the portal is not queried.
    facts.portalFileChooser = sandboxed || (!bus.isEmpty() && portalFileChooserRunning(bus));
    facts.portalTheme = pluginInstalled("libqxdgdesktopportal.so");
    facts.gtkTheme = pluginInstalled("libqgtk3.so");
    return facts;
}

bool nativeInUse(const QString& platformTheme, const QString& platformName) {
    if (platformName == QLatin1String("offscreen") || platformName == QLatin1String("minimal")) return false;
    // Without a theme (no portal answered on a desktop that is not
    // GTK-based) Qt would show its own dialogs, which the built-in choosers
    // replace: a desktop's name alone says nothing of its dialogs.
    if (platformTheme.isEmpty()) return false;
    // Exact, case-sensitive match; other theme names count as not native.
    return platformTheme == QLatin1String("xdgdesktopportal") || platformTheme == QLatin1String("gtk3") ||
           platformTheme == QLatin1String("flatpak") || platformTheme == QLatin1String("snap") ||
           platformTheme == QLatin1String("kde");
}

}  // namespace velmora::FileDialogChoice
