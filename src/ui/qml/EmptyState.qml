// The welcome screen, shown while the list is empty and nothing is being added.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Item {
    id: empty
    property string addHint

    objectName: "emptyState"
    Accessible.role: Accessible.Pane
    Accessible.name: "Welcome"

    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(parent.width - 60, 480)
        spacing: 16

        Symbol {
            name: "wand.and.sparkles"
            color: Appearance.brand
            size: 56
            Layout.alignment: Qt.AlignHCenter
            Accessible.ignored: true
        }
        Label {
            text: "Velmora"
            font.pixelSize: Appearance.titleSize
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Make small or grainy photos bigger and cleaner, right on this device."
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: Appearance.bodySize
            Layout.maximumWidth: 420
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "addHint"
            text: empty.addHint
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: Appearance.calloutSize
            color: Appearance.brand
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignHCenter
        }
        TintButton {
            objectName: "trySample"
            text: "Try a sample picture"
            Layout.alignment: Qt.AlignHCenter
            onClicked: App.model.loadSamples()
        }
        // A failed download of the AI model can be tried again before any
        // picture is listed.
        TintButton {
            objectName: "welcomeRetryDownload"
            visible: App.model.modelState.kind === "failed"
            text: "Try the AI model download again"
            look: "borderless"
            Layout.alignment: Qt.AlignHCenter
            onClicked: App.model.downloadModelIfNeeded()
        }
    }
}
