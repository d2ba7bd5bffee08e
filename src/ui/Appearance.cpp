/*
 * Keeps one appearance object for the process and derives the views' colours from its current
 * scheme. install() builds the object once, takes the scheme from the detector and sets the
 * application palette; later detector signals go through setScheme, which stores the scheme,
 * applies the palette and then emits changed() so that bindings read again. Colours are computed
 * on request from the scheme, so scheme_ is the one value that must stay right.
 */
#include "ui/Appearance.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QQmlEngine>

namespace velmora {

namespace {

// Filled by position in coloursFor: reordering these fields without reordering both lists there
// swaps colours with no compile error.
struct Colours {
    QColor window, text, base, alternate, button, mid, dark, light, shadow, placeholder, disabled;
};

Colours coloursFor(Scheme scheme) {
    if (scheme == Scheme::dark)
        return {QColor(0x1f, 0x1e, 0x24), QColor(0xec, 0xeb, 0xf1), QColor(0x26, 0x25, 0x2c), QColor(0x2d, 0x2c, 0x34),
                QColor(0x35, 0x34, 0x3c), QColor(0x4a, 0x49, 0x52), QColor(0x15, 0x14, 0x19), QColor(0x48, 0x47, 0x50),
                QColor(0x00, 0x00, 0x00), QColor(0x8d, 0x8b, 0x96), QColor(0x76, 0x74, 0x7f)};
    return {QColor(0xf3, 0xf2, 0xf6), QColor(0x1d, 0x1b, 0x22), QColor(0xff, 0xff, 0xff), QColor(0xf6, 0xf5, 0xfa),
            QColor(0xfb, 0xfb, 0xfd), QColor(0xc4, 0xc2, 0xcc), QColor(0x9e, 0x9c, 0xa6), QColor(0xff, 0xff, 0xff),
            QColor(0x76, 0x74, 0x7e), QColor(0x8a, 0x87, 0x94), QColor(0xa3, 0xa1, 0xab)};
}

}  // namespace

QPalette Appearance::paletteFor(Scheme scheme) {
    const Colours c = coloursFor(scheme);
    const QColor brand = brandFor(scheme);
    QPalette p;
    p.setColor(QPalette::Window, c.window);
    p.setColor(QPalette::WindowText, c.text);
    p.setColor(QPalette::Base, c.base);
    p.setColor(QPalette::AlternateBase, c.alternate);
    p.setColor(QPalette::ToolTipBase, c.base);
    p.setColor(QPalette::ToolTipText, c.text);
    p.setColor(QPalette::PlaceholderText, c.placeholder);
    p.setColor(QPalette::Text, c.text);
    p.setColor(QPalette::Button, c.button);
    p.setColor(QPalette::ButtonText, c.text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, c.light);
    p.setColor(QPalette::Midlight, c.light);
    p.setColor(QPalette::Mid, c.mid);
    p.setColor(QPalette::Dark, c.dark);
    p.setColor(QPalette::Shadow, c.shadow);
    p.setColor(QPalette::Highlight, brand);
    // The dark scheme's brand is a light violet, so its text is near black. onBrand() holds the
    // same two colours and has to change with this line.
    p.setColor(QPalette::HighlightedText, scheme == Scheme::dark ? QColor(0x16, 0x10, 0x2b) : QColor(Qt::white));
    p.setColor(QPalette::Link, brand);
    p.setColor(QPalette::LinkVisited, brand);
    // setColor without a group writes all groups, so these disabled colours must come after the
    // general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, c.disabled);
    return p;
}

Appearance::Appearance(QObject* parent) : QObject(parent) {}

Appearance& Appearance::install() {
    static Appearance* shared = [] {
        auto* made = new Appearance(QCoreApplication::instance());
        // The desktop's palette is taken before apply() replaces it; read later, the detector's
        // fallback would judge our own colours instead of the desktop's.
        made->detector_ = new ColorScheme(QGuiApplication::palette(), made);
        // Stored directly, followed by apply(): setScheme(light) would return early, light being
        // the initial value, and no palette would be set.
        made->scheme_ = made->detector_->scheme();
        QObject::connect(made->detector_, &ColorScheme::schemeChanged, made,
                         [made] { made->setScheme(made->detector_->scheme()); });
        made->apply();
        return made;
    }();
    return *shared;
}

Appearance* Appearance::create(QQmlEngine*, QJSEngine* engine) {
    Appearance& shared = install();
    // QML may otherwise take ownership of what create() returns and delete it, while install()
    // goes on handing out the same object.
    engine->setObjectOwnership(&shared, QJSEngine::CppOwnership);
    return &shared;
}

void Appearance::setScheme(Scheme scheme) {
    if (scheme == scheme_) return;
    scheme_ = scheme;
    // The palette is in place before the signal, so a handler of changed() sees the new colours
    // everywhere.
    apply();
    Q_EMIT changed();
}

void Appearance::apply() { QGuiApplication::setPalette(paletteFor(scheme_)); }

QColor Appearance::onBrand() const { return dark() ? QColor(0x16, 0x10, 0x2b) : QColor(Qt::white); }
QColor Appearance::green() const { return dark() ? QColor(0x3c, 0xcf, 0x72) : QColor(0x1c, 0x8a, 0x44); }
QColor Appearance::red() const { return dark() ? QColor(0xff, 0x6b, 0x64) : QColor(0xc9, 0x2a, 0x2a); }
QColor Appearance::orange() const { return dark() ? QColor(0xff, 0xa8, 0x4a) : QColor(0xb8, 0x5c, 0x00); }
QColor Appearance::textBackground() const { return coloursFor(scheme_).base; }
QColor Appearance::text() const { return coloursFor(scheme_).text; }
QColor Appearance::secondaryText() const { return dark() ? QColor(0xa8, 0xa6, 0xb2) : QColor(0x6b, 0x68, 0x75); }
QColor Appearance::separator() const { return dark() ? QColor(0x3a, 0x39, 0x42) : QColor(0xdc, 0xda, 0xe2); }
QColor Appearance::selection() const {
    QColor c = brand();
    // The brand at 32 % opacity on dark and 16 % on light, so that what lies beneath a selection
    // shows through.
    c.setAlphaF(dark() ? 0.32f : 0.16f);
    return c;
}

}  // namespace velmora
