// A small label on a capsule of the brand colour: the "Before" and "After"
// tags over the pictures. Where its text does not fit in `maximumWidth`, it
// shows `shortText`, cut at the end if even that does not fit.
import QtQuick
import QtQuick.Controls
import Velmora

Rectangle {
    id: tag
    property string text
    property string shortText: text
    property real maximumWidth: Infinity
    readonly property bool fits: Math.ceil(full.advanceWidth) + 16 <= maximumWidth

    Accessible.role: Accessible.StaticText
    Accessible.name: text
    implicitWidth: Math.min(label.implicitWidth + 16, maximumWidth)
    width: implicitWidth
    implicitHeight: label.implicitHeight + 8
    radius: height / 2
    color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.85)

    TextMetrics {
        id: full
        font: label.font
        text: tag.text
    }
    Label {
        id: label
        text: tag.fits ? tag.text : tag.shortText
        anchors.centerIn: parent
        width: Math.min(implicitWidth, tag.maximumWidth - 16)
        elide: Text.ElideRight
        font.pixelSize: Appearance.captionSize
        font.bold: true
        color: Appearance.onBrand   // white on the deep violet, dark ink on the light one
    }
}
