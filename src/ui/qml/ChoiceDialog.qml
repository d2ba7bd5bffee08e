// A question with three answers: "A folder…", "Pictures folder" (with the
// real path beneath it) and "Cancel". Any answer closes it.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Dialog {
    id: dialog

    signal folderChosen()
    signal photosChosen()

    modal: true
    anchors.centerIn: Overlay.overlay
    width: Math.max(implicitWidth, 360)
    padding: 20
    topPadding: 22

    header: Item {}
    contentItem: ColumnLayout {
        spacing: 16
        Label {
            objectName: dialog.objectName + "Title"
            text: dialog.title
            font.pixelSize: Appearance.headlineSize + 1
            font.bold: true
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }
        ColumnLayout {
            spacing: 8
            Layout.fillWidth: true
            TintButton {
                objectName: dialog.objectName + "Folder"
                text: "A folder\u2026"
                look: "prominent"
                Layout.fillWidth: true
                onClicked: { dialog.close(); dialog.folderChosen() }
            }
            ColumnLayout {
                spacing: 3
                Layout.fillWidth: true
                TintButton {
                    objectName: dialog.objectName + "Photos"
                    text: "Pictures folder"
                    Accessible.description: photosPath.text
                    Layout.fillWidth: true
                    onClicked: { dialog.close(); dialog.photosChosen() }
                }
                Label {
                    id: photosPath
                    objectName: dialog.objectName + "PhotosPath"
                    // Read afresh each time the question is asked.
                    text: dialog.visible ? Places.picturesFolderShown() : ""
                    color: Appearance.secondaryText
                    font.pixelSize: Appearance.captionSize
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideMiddle
                    Layout.fillWidth: true
                }
            }
            TintButton {
                objectName: dialog.objectName + "Cancel"
                text: "Cancel"
                tint: Appearance.secondaryText
                Layout.fillWidth: true
                onClicked: dialog.close()
            }
        }
    }
    footer: Item {}
}
