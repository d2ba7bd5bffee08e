// The one question the file-chooser choice asks the session bus, through
// GLib's D-Bus client: Qt's cannot be used before the application object
// exists. GLib's headers come first: they use Qt's keywords as names.
#include <gio/gio.h>

#include "ui/FileDialogChoice.h"

namespace velmora::FileDialogChoice {

bool portalFileChooserRunning(const QString& busAddress, int timeoutMs) {
    GError* error = nullptr;
    const QByteArray address = busAddress.toUtf8();
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.constData(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Asked without starting a portal that does not run.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.freedesktop.portal.FileChooser", "version"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, timeoutMs, nullptr, &error);
    const bool answered = reply != nullptr;
    if (reply) g_variant_unref(reply);
    g_clear_error(&error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return answered;
}

}  // namespace velmora::FileDialogChoice
