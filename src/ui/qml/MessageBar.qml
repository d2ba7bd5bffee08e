// The error and the notice of the model, each on its own bar with a close
// button, the error above the notice. A message goes away only through its
// close button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

ColumnLayout {
    id: bars
    spacing: 6

    component Bar: Rectangle {
        id: bar
        property string icon
        property color tint
        property string message
        property string kind
        signal close()

        objectName: "messageBar"
        Accessible.role: Accessible.AlertMessage
        Accessible.name: message
        Layout.fillWidth: true
        implicitHeight: row.implicitHeight + 20
        radius: 10
        color: Qt.rgba(tint.r, tint.g, tint.b, 0.12)

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.margins: 10
            spacing: 8
            Symbol {
                name: bar.icon
                color: bar.tint
                size: 16
                Layout.alignment: Qt.AlignTop
            }
            Label {
                objectName: "messageText"
                text: bar.message
                font.pixelSize: Appearance.calloutSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
            }
            ToolButton {
                objectName: "messageClose"
                Accessible.name: "Close"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                onClicked: bar.close()
                background: Item {}
                contentItem: Symbol { name: "xmark"; color: Appearance.brand; size: 14 }
            }
        }
    }

    Bar {
        visible: App.model.errorText !== ""
        kind: "error"
        icon: "exclamationmark.triangle.fill"
        tint: Appearance.red
        message: App.model.errorText
        onClose: App.model.errorText = ""
    }
    Bar {
        visible: App.model.notice !== ""
        kind: "notice"
        icon: "checkmark.circle.fill"
        tint: Appearance.green
        message: App.model.notice
        onClose: App.model.notice = ""
    }
}
