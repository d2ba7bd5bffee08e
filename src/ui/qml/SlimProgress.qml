// A slim determinate progress bar in a tint: a rounded track and its fill.
import QtQuick
import QtQuick.Controls
import Velmora

ProgressBar {
    id: bar

    property color tint: Appearance.brand
    property color track: Qt.rgba(tint.r, tint.g, tint.b, 0.2)
    property real thickness: 6

    from: 0
    to: 1
    padding: 0
    implicitHeight: thickness
    Accessible.role: Accessible.ProgressBar

    background: Rectangle {
        implicitWidth: 120
        implicitHeight: bar.thickness
        radius: height / 2
        color: bar.track
    }
    contentItem: Item {
        implicitHeight: bar.thickness
        Rectangle {
            width: Math.max(height, bar.visualPosition * parent.width)
            height: parent.height
            radius: height / 2
            color: bar.tint
            visible: bar.visualPosition > 0
        }
    }
}
