// A button in the application's tint: "prominent" (filled with the tint),
// "bordered" (a faint wash of the tint, the default) or "borderless"; with an
// optional symbol before its title, in three control sizes.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Button {
    id: control

    property color tint: Appearance.brand
    property string symbol: ""
    property string look: "bordered"      // "prominent", "bordered", "borderless"
    property string controlSize: "regular" // "small", "regular", "large"

    readonly property bool prominent: look === "prominent"
    readonly property color labelColor: !enabled ? Appearance.secondaryText
                                        : prominent ? Appearance.onBrand : tint

    Accessible.name: text
    font.pixelSize: controlSize === "small" ? Appearance.captionSize + 1 : Appearance.bodySize
    font.bold: prominent
    implicitHeight: controlSize === "large" ? 34 : controlSize === "small" ? 22 : 28
    leftPadding: look === "borderless" ? 4 : (controlSize === "small" ? 8 : 12)
    rightPadding: leftPadding
    topPadding: 0
    bottomPadding: 0
    focusPolicy: Qt.TabFocus

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        RowLayout {
            id: row
            spacing: 6
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            Symbol {
                visible: control.symbol !== ""
                name: control.symbol
                color: control.labelColor
                size: control.controlSize === "large" ? 17 : 15
                bold: control.prominent
            }
            Label {
                text: control.text
                font: control.font
                color: control.labelColor
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }

    background: Rectangle {
        implicitWidth: control.controlSize === "small" ? 40 : 64
        radius: control.controlSize === "large" ? 8 : 6
        // A borderless button shows only its focus ring.
        color: {
            if (control.look === "borderless") return "transparent"
            if (control.prominent) {
                const base = control.enabled ? control.tint : Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.35)
                return control.down ? Qt.darker(base, 1.15) : control.hovered ? Qt.lighter(base, 1.06) : base
            }
            const a = !control.enabled ? 0.07 : control.down ? 0.3 : control.hovered ? 0.2 : 0.13
            const c = control.enabled ? control.tint : Appearance.secondaryText
            return Qt.rgba(c.r, c.g, c.b, a)
        }
        border.width: control.visualFocus ? 2 : 0
        border.color: control.look === "borderless" ? control.tint
                                                    : Qt.rgba(control.tint.r, control.tint.g, control.tint.b, 0.6)
    }
}
