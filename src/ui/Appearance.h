// The application's colours for the light and the dark appearance, and the
// text sizes of the views: the QML singleton `Appearance`.
//
// `brand` is the accent of every window: the deep violet (0.36, 0.2, 0.84)
// in the light appearance, the light violet (0.66, 0.55, 1.0) in the dark
// one. install() decides the appearance (ColorScheme), gives the application
// a matching palette with the brand colour as its highlight, and follows the
// desktop's changes. Threads: main thread.
#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>
#include <QtQml/qqml.h>

#include "ui/ColorScheme.h"

class QQmlEngine;
class QJSEngine;

namespace velmora {

class Appearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY changed)
    Q_PROPERTY(QColor brand READ brand NOTIFY changed)
    Q_PROPERTY(QColor onBrand READ onBrand NOTIFY changed)
    Q_PROPERTY(QColor green READ green NOTIFY changed)
    Q_PROPERTY(QColor red READ red NOTIFY changed)
    Q_PROPERTY(QColor orange READ orange NOTIFY changed)
    Q_PROPERTY(QColor textBackground READ textBackground NOTIFY changed)
    Q_PROPERTY(QColor text READ text NOTIFY changed)
    Q_PROPERTY(QColor secondaryText READ secondaryText NOTIFY changed)
    Q_PROPERTY(QColor separator READ separator NOTIFY changed)
    Q_PROPERTY(QColor selection READ selection NOTIFY changed)

    // The palette of the windows, role by role (Qt Quick Controls take their
    // palette from the window, not from the application).
    Q_PROPERTY(QColor window READ windowColor NOTIFY changed)
    Q_PROPERTY(QColor windowText READ windowText NOTIFY changed)
    Q_PROPERTY(QColor base READ base NOTIFY changed)
    Q_PROPERTY(QColor alternateBase READ alternateBase NOTIFY changed)
    Q_PROPERTY(QColor button READ button NOTIFY changed)
    Q_PROPERTY(QColor buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QColor light READ light NOTIFY changed)
    Q_PROPERTY(QColor midlight READ midlight NOTIFY changed)
    Q_PROPERTY(QColor mid READ mid NOTIFY changed)
    Q_PROPERTY(QColor shadowColor READ shadowColor NOTIFY changed)
    Q_PROPERTY(QColor darkColor READ darkColor NOTIFY changed)
    Q_PROPERTY(QColor highlightedText READ highlightedText NOTIFY changed)
    Q_PROPERTY(QColor placeholderText READ placeholderText NOTIFY changed)
    Q_PROPERTY(QColor toolTipBase READ toolTipBase NOTIFY changed)
    Q_PROPERTY(QColor toolTipText READ toolTipText NOTIFY changed)
    Q_PROPERTY(QColor disabledText READ disabledText NOTIFY changed)

    // Text sizes in pixels: title, headline (bold), body, callout, caption.
    Q_PROPERTY(int titleSize MEMBER titleSize CONSTANT)
    Q_PROPERTY(int headlineSize MEMBER headlineSize CONSTANT)
    Q_PROPERTY(int bodySize MEMBER bodySize CONSTANT)
    Q_PROPERTY(int calloutSize MEMBER calloutSize CONSTANT)
    Q_PROPERTY(int captionSize MEMBER captionSize CONSTANT)

public:
    static constexpr int titleSize = 22;
    static constexpr int headlineSize = 13;
    static constexpr int bodySize = 13;
    static constexpr int calloutSize = 12;
    static constexpr int captionSize = 11;

    static QColor brandLight() { return QColor::fromRgbF(0.36f, 0.2f, 0.84f, 1.0f); }
    static QColor brandDark() { return QColor::fromRgbF(0.66f, 0.55f, 1.0f, 1.0f); }
    static QColor brandFor(Scheme scheme) { return scheme == Scheme::dark ? brandDark() : brandLight(); }
    // The palette of the windows in one appearance.
    static QPalette paletteFor(Scheme scheme);

    // Decides the appearance and applies its palette to the application
    // (a QGuiApplication must exist). Later calls return the same object.
    static Appearance& install();
    static Appearance* create(QQmlEngine*, QJSEngine*);

    bool dark() const { return scheme_ == Scheme::dark; }
    Scheme scheme() const { return scheme_; }
    // Switches the appearance (the desktop changed, or a test asks).
    void setScheme(Scheme scheme);

    QColor brand() const { return brandFor(scheme_); }
    QColor onBrand() const;
    QColor green() const;
    QColor red() const;
    QColor orange() const;
    QColor textBackground() const;
    QColor text() const;
    QColor secondaryText() const;
    QColor separator() const;
    QColor selection() const;

    QColor role(QPalette::ColorRole role, QPalette::ColorGroup group = QPalette::Active) const {
        return paletteFor(scheme_).color(group, role);
    }
    QColor windowColor() const { return role(QPalette::Window); }
    QColor windowText() const { return role(QPalette::WindowText); }
    QColor base() const { return role(QPalette::Base); }
    QColor alternateBase() const { return role(QPalette::AlternateBase); }
    QColor button() const { return role(QPalette::Button); }
    QColor buttonText() const { return role(QPalette::ButtonText); }
    QColor light() const { return role(QPalette::Light); }
    QColor midlight() const { return role(QPalette::Midlight); }
    QColor mid() const { return role(QPalette::Mid); }
    QColor shadowColor() const { return role(QPalette::Shadow); }
    QColor darkColor() const { return role(QPalette::Dark); }
    QColor highlightedText() const { return role(QPalette::HighlightedText); }
    QColor placeholderText() const { return role(QPalette::PlaceholderText); }
    QColor toolTipBase() const { return role(QPalette::ToolTipBase); }
    QColor toolTipText() const { return role(QPalette::ToolTipText); }
    QColor disabledText() const { return role(QPalette::Text, QPalette::Disabled); }

Q_SIGNALS:
    void changed();

private:
    explicit Appearance(QObject* parent = nullptr);
    void apply();

    ColorScheme* detector_ = nullptr;
    Scheme scheme_ = Scheme::light;
};

}  // namespace velmora
