// A window in the palette of the current appearance, with the brand colour
// as its accent. Qt Quick Controls take their colours from the window's
// palette, so every window of the application is one of these.
import QtQuick
import QtQuick.Controls
import Velmora

ApplicationWindow {
    palette.window: Appearance.window
    palette.windowText: Appearance.windowText
    palette.base: Appearance.base
    palette.alternateBase: Appearance.alternateBase
    palette.text: Appearance.text
    palette.button: Appearance.button
    palette.buttonText: Appearance.buttonText
    palette.brightText: "white"
    palette.light: Appearance.light
    palette.midlight: Appearance.midlight
    palette.mid: Appearance.mid
    palette.dark: Appearance.darkColor
    palette.shadow: Appearance.shadowColor
    palette.highlight: Appearance.brand
    palette.highlightedText: Appearance.highlightedText
    palette.placeholderText: Appearance.placeholderText
    palette.toolTipBase: Appearance.toolTipBase
    palette.toolTipText: Appearance.toolTipText
    palette.link: Appearance.brand
    palette.linkVisited: Appearance.brand
    palette.disabled.windowText: Appearance.disabledText
    palette.disabled.text: Appearance.disabledText
    palette.disabled.buttonText: Appearance.disabledText
}
