// The quit guard's question while pictures are still being saved.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Dialog {
    id: dialog
    objectName: "quitDialog"

    signal quitChosen()

    title: "Pictures are still being saved"
    modal: true
    anchors.centerIn: Overlay.overlay
    width: 420
    padding: 20
    header: Item {}
    footer: Item {}

    contentItem: ColumnLayout {
        spacing: 14
        RowLayout {
            spacing: 12
            Layout.fillWidth: true
            Symbol {
                name: "exclamationmark.triangle.fill"
                color: Appearance.orange
                size: 32
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: 6
                Layout.fillWidth: true
                Label {
                    objectName: "quitTitle"
                    text: dialog.title
                    font.pixelSize: Appearance.headlineSize + 1
                    font.bold: true
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "quitMessage"
                    text: "If you quit now, the pictures not saved yet are not made. Your originals are not changed either way."
                    font.pixelSize: Appearance.bodySize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
        }
        RowLayout {
            spacing: 8
            Layout.alignment: Qt.AlignRight
            TintButton {
                objectName: "quitQuit"
                text: "Quit"
                onClicked: { dialog.close(); dialog.quitChosen() }
            }
            TintButton {
                id: keep
                objectName: "quitKeepSaving"
                text: "Keep Saving"
                look: "prominent"
                onClicked: dialog.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
    onOpened: keep.forceActiveFocus()
}
