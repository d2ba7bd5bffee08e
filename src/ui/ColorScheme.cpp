/*
 * Settles on light or dark from three sources in order: the environment override, the desktop
 * portal, the palette. The constructor asks once and then subscribes to the portal's change
 * signal; both answers pass through settle(), which falls back to the palette and emits only on a
 * real change. With an override neither the question nor the subscription takes place, so the
 * scheme stays fixed.
 */
#include "ui/ColorScheme.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QtGlobal>

namespace velmora {

namespace {

constexpr const char* portalService = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* settingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* appearanceGroup = "org.freedesktop.appearance";
constexpr const char* schemeKey = "color-scheme";
// The Read call blocks the calling thread, at start-up the main one, for at most this long.
constexpr int portalTimeoutMs = 300;

// The portal wraps the value in one or two variants depending on its age.
std::optional<uint> unwrap(QVariant value) {
    // Peels up to three layers, so an endlessly nested value cannot hold the loop. What remains
    // must convert to a number, or there is no answer.
    for (int depth = 0; depth < 3 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint number = value.toUInt(&ok);
    return ok ? std::optional<uint>(number) : std::nullopt;
}

std::optional<Scheme> askPortal() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return std::nullopt;
    // Without this check the call could make the bus start the service, or wait for one that is
    // not there.
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(portalService)).value()) return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                                                       QString::fromLatin1(settingsInterface), QStringLiteral("Read"));
    call << QString::fromLatin1(appearanceGroup) << QString::fromLatin1(schemeKey);
    const QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
    const auto value = unwrap(reply.arguments().constFirst());
    return value ? ColorSchemeRules::fromPortal(*value) : std::nullopt;
}

}  // namespace

namespace ColorSchemeRules {

std::optional<Scheme> fromPortal(uint value) {
    if (value == 1) return Scheme::dark;
    if (value == 2) return Scheme::light;
    return std::nullopt;
}

Scheme fromPalette(const QPalette& palette) {
    const int window = palette.color(QPalette::Active, QPalette::Window).lightness();
    const int text = palette.color(QPalette::Active, QPalette::WindowText).lightness();
    // Lightness runs from 0 to 255: window 30 with text 235 is dark. Equal values count as light.
    return window < text ? Scheme::dark : Scheme::light;
}

std::optional<Scheme> fromText(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("dark")) return Scheme::dark;
    if (t == QLatin1String("light")) return Scheme::light;
    return std::nullopt;
}

}  // namespace ColorSchemeRules

ColorScheme::ColorScheme(const QPalette& desktopPalette, QObject* parent)
    : QObject(parent), desktopPalette_(desktopPalette),
      override_(ColorSchemeRules::fromText(qEnvironmentVariable("VELMORA_APPEARANCE"))) {
    // Returning here skips the subscription as well, so a desktop change cannot undo the override.
    if (override_) {
        scheme_ = *override_;
        return;
    }
    // Nothing can be connected to schemeChanged yet, so whoever creates the object reads scheme()
    // afterwards.
    settle(askPortal());
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The slot is found by its signature text at run time: two strings and a variant, as the
    // portal's signal carries. A changed parameter type would still compile but no longer connect.
    if (bus.isConnected())
        bus.connect(QString::fromLatin1(portalService), QString::fromLatin1(portalPath),
                    QString::fromLatin1(settingsInterface), QStringLiteral("SettingChanged"), this,
                    SLOT(portalSettingChanged(QString, QString, QDBusVariant)));
}

void ColorScheme::settle(std::optional<Scheme> portal) {
    // The palette is the one kept from construction, since the application's own may have been
    // replaced by then.
    const Scheme next = portal ? *portal : ColorSchemeRules::fromPalette(desktopPalette_);
    if (next == scheme_) return;
    scheme_ = next;
    Q_EMIT schemeChanged();
}

void ColorScheme::portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The portal sends this signal for other settings too.
    if (group != QLatin1String(appearanceGroup) || key != QLatin1String(schemeKey)) return;
    const auto number = unwrap(value.variant());
    // An unreadable value or "no preference" goes to settle() as no answer, which returns to the
    // palette instead of keeping the last scheme.
    settle(number ? ColorSchemeRules::fromPortal(*number) : std::nullopt);
}

}  // namespace velmora
