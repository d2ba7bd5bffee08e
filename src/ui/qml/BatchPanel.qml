// The progress of a batch run under the comparison: its title, a progress
// bar, the picture being worked on and the last failure; "Stop" while it
// runs, "Done" once it has ended.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Rectangle {
    id: panel

    property var batch   // a BatchState
    readonly property bool running: !!batch && batch.running
    readonly property bool cancelled: !!batch && batch.cancelled
    readonly property int failed: batch ? batch.failed : 0

    objectName: "batchPanel"
    Accessible.role: Accessible.Grouping
    Accessible.name: title.text
    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.1)

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 12
        spacing: 6

        // The title beside the buttons where there is room, above them
        // where there is not: the title is whole at any width.
        GridLayout {
            Layout.fillWidth: true
            columns: panel.width >= 560 ? 2 : 1
            columnSpacing: 8
            rowSpacing: 6
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Symbol {
                    objectName: "batchIcon"
                    name: panel.running ? "square.stack.3d.up.fill"
                        : panel.failed > 0 ? "exclamationmark.triangle.fill" : "checkmark.circle.fill"
                    color: panel.running ? Appearance.brand : panel.failed > 0 ? Appearance.orange : Appearance.green
                    size: 18
                    Layout.alignment: Qt.AlignTop
                }
                Label {
                    id: title
                    objectName: "batchTitle"
                    text: panel.batch ? Texts.batchTitle(panel.batch) : ""
                    font.pixelSize: Appearance.headlineSize
                    font.bold: true
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight | Qt.AlignTop
                spacing: 8
                TintButton {
                    objectName: "batchStop"
                    visible: panel.running
                    text: panel.cancelled ? "Stopping\u2026" : "Stop"
                    enabled: !panel.cancelled
                    tint: Appearance.red
                    onClicked: App.model.stopBatch()
                }
                TintButton {
                    objectName: "batchShowInFolder"
                    visible: !panel.running && !!panel.batch && panel.batch.savedFiles.length > 0
                    text: "Show in Folder"
                    look: "borderless"
                    onClicked: Places.showInFolder(panel.batch.savedFiles)
                }
                TintButton {
                    objectName: "batchDone"
                    visible: !panel.running
                    text: "Done"
                    onClicked: App.model.dismissBatch()
                }
            }
        }
        SlimProgress {
            objectName: "batchProgress"
            thickness: 8
            value: panel.batch ? Texts.batchFraction(panel.batch) : 0
            Layout.fillWidth: true
        }
        Label {
            objectName: "batchCurrent"
            visible: panel.running && panel.batch.current !== ""
            text: visible ? "Working on \u201C" + panel.batch.current + "\u201D" : ""
            font.pixelSize: Appearance.captionSize
            maximumLineCount: 1
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        Label {
            objectName: "batchError"
            visible: !!panel.batch && panel.batch.lastError !== undefined && panel.batch.lastError !== null
            text: visible ? panel.batch.lastError : ""
            font.pixelSize: Appearance.captionSize
            color: Appearance.red
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
}
