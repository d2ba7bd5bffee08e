// Which file choosers the application uses: the XDG desktop portal's when a
// portal with a file chooser runs (any desktop, sandboxes included), GTK's on
// GNOME-like desktops, and the application's built-in ones when neither
// exists (never Qt's own fallback dialogs). Qt
// picks its dialogs through the platform theme, chosen before the
// QGuiApplication exists, so this is decided from the environment and one
// short question to the session bus (GLib's D-Bus client: Qt's needs the
// application object).
//
// Plain functions; no state. current() blocks for at most the bus
// question's timeout.
#pragma once

#include <QString>
#include <QStringList>

namespace velmora::FileDialogChoice {

struct Facts {
    QString platformTheme;          // $QT_QPA_PLATFORMTHEME as set by the user
    QString currentDesktop;         // $XDG_CURRENT_DESKTOP ("GNOME", "ubuntu:GNOME", "KDE", …)
    bool portalFileChooser = false; // a desktop portal with a file chooser runs
    bool portalTheme = false;       // Qt's portal platform theme is installed
    bool gtkTheme = false;          // Qt's GTK platform theme is installed
};

// The platform theme to set: "xdgdesktopportal", "gtk3", or empty for none
// (the user's own choice, or Qt's defaults, stay then).
QString themeFor(const Facts& facts);

// Whether a desktop of this name draws GTK dialogs natively.
bool isGtkDesktop(const QString& currentDesktop);

// The session bus's address: $DBUS_SESSION_BUS_ADDRESS, else the socket
// "bus" in $XDG_RUNTIME_DIR when it exists; empty when there is none (no bus
// is ever launched for the question).
QString sessionBusAddress();

// Whether the desktop portal runs on the bus at `busAddress` and answers for
// its file chooser (its FileChooser "version" property). A portal that is
// installed but not running is not started; no answer within timeoutMs
// counts as none.
bool portalFileChooserRunning(const QString& busAddress, int timeoutMs = 500);

// The facts of this process and machine.
Facts current();

// Whether native choosers are in use for this theme and platform:
// only with a platform theme that brings them (the portal's, GTK's, KDE's);
// without one the built-in choosers stand in for Qt's own.
bool nativeInUse(const QString& platformTheme, const QString& platformName);

}  // namespace velmora::FileDialogChoice
