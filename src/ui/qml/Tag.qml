// A small label on a capsule of the brand colour: the "Before" and "After"
// tags over the pictures.
import QtQuick
import QtQuick.Controls
import Velmora

Rectangle {
    id: tag
    property alias text: label.text

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.85)

    Label {
        id: label
        anchors.centerIn: parent
        font.pixelSize: Appearance.captionSize
        font.bold: true
        color: Appearance.onBrand   // white on the deep violet, dark ink on the light one
    }
}
