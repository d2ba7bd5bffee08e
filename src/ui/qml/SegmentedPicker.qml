// A row of segments of which one is chosen, bound to a value: `options` are
// the values, `labels` their titles. Choosing a segment emits chosen(value);
// the owner writes the value back into the application model.
import QtQuick
import QtQuick.Controls
import Velmora

Rectangle {
    id: picker

    property var options: []
    property var labels: []
    property var value
    property string label: ""
    signal chosen(var value)

    Accessible.role: Accessible.PageTabList
    Accessible.name: label
    implicitHeight: 28
    implicitWidth: segments.implicitWidth + 4
    radius: 7
    color: Appearance.dark ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(0, 0, 0, 0.06)

    Row {
        id: segments
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: picker.options.length
            delegate: AbstractButton {
                id: segment
                required property int index
                readonly property bool selected: picker.value === picker.options[index]
                objectName: picker.objectName + "_" + index
                text: picker.labels[index] !== undefined ? picker.labels[index] : String(picker.options[index])
                width: segments.width / Math.max(1, picker.options.length)
                height: segments.height
                checkable: false
                focusPolicy: Qt.TabFocus
                Accessible.role: Accessible.PageTab
                Accessible.name: text
                Accessible.checked: selected
                onClicked: if (!selected) picker.chosen(picker.options[index])
                background: Rectangle {
                    radius: 5
                    color: segment.selected ? Appearance.brand
                         : segment.hovered ? (Appearance.dark ? Qt.rgba(1, 1, 1, 0.06) : Qt.rgba(0, 0, 0, 0.05))
                         : "transparent"
                    border.width: segment.visualFocus ? 2 : 0
                    border.color: Appearance.brand
                }
                contentItem: Label {
                    text: segment.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: Appearance.calloutSize
                    font.bold: segment.selected
                    color: segment.selected ? Appearance.onBrand : Appearance.text
                    elide: Text.ElideRight
                }
            }
        }
    }
}
