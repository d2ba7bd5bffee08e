// An on/off switch drawn in the application's colours: off, an outlined
// track in the secondary ink (at least 3:1 against the window in light and
// dark); on, a track filled with the brand colour. A ring shows keyboard
// focus.
import QtQuick
import QtQuick.Controls
import Velmora

Switch {
    id: control

    readonly property color trackOutline: Appearance.secondaryText

    indicator: Rectangle {
        objectName: "switchTrack"
        implicitWidth: 40
        implicitHeight: 22
        x: control.leftPadding + (control.availableWidth - width)
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? (control.enabled ? Appearance.brand : Appearance.separator) : "transparent"
        border.width: control.checked ? 0 : 1.5
        border.color: control.trackOutline
        opacity: control.enabled ? 1 : 0.5

        Rectangle {   // the knob
            objectName: "switchKnob"
            width: 16
            height: 16
            radius: 8
            y: 3
            x: control.checked ? parent.width - width - 3 : 3
            color: control.checked ? Appearance.onBrand : control.trackOutline
            Behavior on x { NumberAnimation { duration: 120 } }
        }
        Rectangle {   // the focus ring
            anchors.fill: parent
            anchors.margins: -3
            radius: height / 2
            color: "transparent"
            visible: control.visualFocus
            border.width: 2
            border.color: Appearance.brand
        }
    }
}
