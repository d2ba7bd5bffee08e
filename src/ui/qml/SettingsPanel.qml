// The settings window's content: the feature request, the switch that allows
// the on-device AI model with the model's state, and the privacy statement.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Item {
    id: settings
    objectName: "settingsPanel"
    Accessible.role: Accessible.Pane
    Accessible.name: "Settings"

    readonly property var model: App.model

    component Section: ColumnLayout {
        id: section
        property string header
        default property alias content: box.data
        spacing: 6
        Layout.fillWidth: true
        Layout.fillHeight: false
        Label {
            text: section.header
            font.pixelSize: Appearance.captionSize + 1
            font.bold: true
            color: Appearance.brand
            Layout.leftMargin: 4
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: box.implicitHeight + 24
            radius: 10
            color: Appearance.textBackground
            border.color: Appearance.separator
            border.width: 1
            ColumnLayout {
                id: box
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.margins: 12
                spacing: 8
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 14

        Section {
            header: "Velmora"
            TintButton {
                objectName: "requestFeature"
                text: "Request a feature"
                onClicked: App.openFeatureRequest()
            }
        }

        Section {
            header: "On-device AI upscaling"
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: "Use the on-device AI model when it is available"
                    font.pixelSize: Appearance.bodySize
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }
                ToggleSwitch {
                    objectName: "aiToggle"
                    Layout.alignment: Qt.AlignTop
                    Accessible.name: "Use the on-device AI model when it is available"
                    checked: settings.model.preferAI
                    onToggled: settings.model.preferAI = checked
                }
            }
            Label {
                objectName: "modelText"
                text: settings.model.modelState.kind === "ready" && !settings.model.preferAI
                      ? Texts.modelSwitchedOffText()
                      : Texts.modelText(settings.model.modelState.kind, settings.model.modelState.progress,
                                        settings.model.modelState.message)
                font.pixelSize: Appearance.calloutSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            TintButton {
                objectName: "getModelNow"
                visible: settings.model.modelState.kind === "downloadNeeded"
                text: "Get the AI model now"
                onClicked: settings.model.downloadModelIfNeeded()
            }
            TintButton {
                objectName: "retryModelNow"
                visible: settings.model.modelState.kind === "failed"
                text: "Try the AI model download again"
                onClicked: settings.model.downloadModelIfNeeded()
            }
        }

        Section {
            header: "Privacy"
            Label {
                text: "Everything happens on this device. Velmora has no account, no analytics and sends your pictures nowhere."
                font.pixelSize: Appearance.bodySize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                objectName: "supportLine"
                text: "Support: " + App.supportAddress
                font.pixelSize: Appearance.bodySize
                color: Appearance.secondaryText
                Layout.fillWidth: true
            }
        }

        Item { Layout.fillHeight: true }
    }
}
