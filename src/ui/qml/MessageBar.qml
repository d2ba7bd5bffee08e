// The error and the notice of the application model, each on its own bar with a close
// button, the error above the notice, and the offer to undo "Clear list".
// A notice about saved files offers "Show in Folder"; a notice without an
// action fades after a few seconds, the rest stay until closed.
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
        property string actionText: ""
        signal close()
        signal action()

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
            // The action beside the text where there is room, under it
            // where there is not.
            GridLayout {
                id: actions
                columns: bar.width < 420 ? 1 : 2
                columnSpacing: 8
                rowSpacing: 4
                Layout.fillWidth: true
                Layout.alignment: Qt.AlignTop
                Label {
                    objectName: "messageText"
                    text: bar.message
                    font.pixelSize: Appearance.calloutSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignTop
                }
                TintButton {
                    objectName: "messageAction"
                    visible: bar.actionText !== ""
                    text: bar.actionText
                    look: "borderless"
                    controlSize: "small"
                    Layout.alignment: actions.columns === 1 ? Qt.AlignLeft : Qt.AlignVCenter
                    onClicked: bar.action()
                }
            }
            ToolButton {
                objectName: "messageClose"
                Accessible.name: "Close"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 22
                implicitHeight: 22
                padding: 0
                onClicked: bar.close()
                focusPolicy: Qt.TabFocus
                background: Rectangle {   // the focus ring only
                    radius: 6
                    color: "transparent"
                    border.width: parent.visualFocus ? 2 : 0
                    border.color: Appearance.brand
                }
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
        id: noticeBar
        visible: App.model.notice !== ""
        kind: "notice"
        icon: "checkmark.circle.fill"
        tint: Appearance.green
        message: App.model.notice
        actionText: App.model.noticeFiles.length > 0 ? "Show in Folder" : ""
        onAction: Places.showInFolder(App.model.noticeFiles)
        onClose: App.model.notice = ""
    }
    Bar {
        id: undoBar
        visible: bars.undoText !== ""
        kind: "undo"
        icon: "checkmark.circle.fill"
        tint: Appearance.brand
        message: bars.undoText
        actionText: "Undo"
        onAction: bars.undo()
        onClose: bars.undoDismissed()
    }

    // A notice without an action fades after a few seconds; errors and
    // notices with an action stay until closed.
    Timer {
        id: noticeFade
        objectName: "noticeFade"
        interval: bars.fadeAfter
        onTriggered: App.model.notice = ""
    }
    Connections {
        target: App.model
        function onNoticeChanged() {
            if (App.model.notice !== "" && App.model.noticeFiles.length === 0)
                noticeFade.restart()
            else
                noticeFade.stop()
        }
    }

    property int fadeAfter: 6000
    // The offer to take "Clear list" back (kept by the window, which shows
    // these bars in the welcome screen and in the work area alike).
    property string undoText: ""
    signal undo()
    signal undoDismissed()
}
