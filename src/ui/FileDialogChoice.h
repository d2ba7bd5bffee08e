// Which file choosers the application uses: the XDG desktop portal's when a
// portal with a file chooser runs (any desktop, sandboxes included), GTK's on
// GNOME-like desktops, and Qt's built-in ones only when neither exists. Qt
// picks its dialogs through the platform theme, chosen before the
// QGuiApplication exists, so this is decided from the environment and the
// files a portal installs, without asking the bus.
//
// Plain functions; no state.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora::FileDialogChoice {

struct Facts {
    QString platformTheme;          // $QT_QPA_PLATFORMTHEME as set by the user
    QString currentDesktop;         // $XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME", "KDE", …)
    bool portalFileChooser = false; // a desktop portal with a file chooser can be reached
    bool portalTheme = false;       // Qt's portal platform theme is installed
    bool gtkTheme = false;          // Qt's GTK platform theme is installed
};

// The platform theme to set: "xdgdesktopportal", "gtk3", or empty for none
// (the user's own choice, or Qt's defaults, stay then).
QString themeFor(const Facts& facts);

// Whether a desktop of this name draws GTK dialogs natively.
bool isGtkDesktop(const QString& currentDesktop);

// Whether a portal file chooser can be reached: inside a Flatpak or Snap
// sandbox, or where a session bus exists and the portal service and a
// file-chooser back end are installed in one of `dataDirs`.
bool portalFileChooserInstalled(const QStringList& dataDirs, bool sessionBus, bool sandboxed);

// The facts of this process and machine.
Facts current();

// Whether native choosers are in use for this theme, platform and desktop.
bool nativeInUse(const QString& platformTheme, const QString& platformName, const QString& currentDesktop);

}  // namespace velmora::FileDialogChoice
