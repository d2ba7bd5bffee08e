// Whether the desktop asks for a light or a dark appearance.
//
// The desktop portal's "color-scheme" setting (org.freedesktop.appearance,
// over D-Bus) is asked first and followed while the application runs; where
// there is no portal or it states no preference, the palette decides: dark
// when its window colour is darker than its text colour. The environment
// variable VELMORA_APPEARANCE ("light" or "dark") overrides both.
//
// Threads: main thread. D-Bus failures are silent: they mean "no answer".
#pragma once

#include <QObject>
#include <QPalette>

#include <optional>

class QDBusVariant;

namespace velmora {

enum class Scheme { light, dark };

namespace ColorSchemeRules {
// The portal's value: 1 prefers dark, 2 prefers light, anything else (0: no
// preference) gives no answer.
std::optional<Scheme> fromPortal(uint value);
Scheme fromPalette(const QPalette& palette);
// "dark" or "light" (any case); anything else gives no answer.
std::optional<Scheme> fromText(const QString& text);
}  // namespace ColorSchemeRules

class ColorScheme : public QObject {
    Q_OBJECT

public:
    // Reads the override, the portal (waiting briefly for it) and the
    // palette given, then follows the portal's changes.
    explicit ColorScheme(const QPalette& desktopPalette, QObject* parent = nullptr);

    Scheme scheme() const { return scheme_; }
    bool dark() const { return scheme_ == Scheme::dark; }

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    void portalSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void settle(std::optional<Scheme> portal);

    QPalette desktopPalette_;
    std::optional<Scheme> override_;
    Scheme scheme_ = Scheme::light;
};

}  // namespace velmora
