// Help › About Velmora: the version, the application's licence, the
// libraries it is built on and the origin and licence of the AI model's
// weights. Closed with Escape or its Close button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velmora

VelmoraWindow {
    id: window
    objectName: "aboutWindow"
    title: "About Velmora"
    width: 520
    height: 560
    minimumWidth: 420
    minimumHeight: 420
    flags: Qt.Dialog

    // A tab whose choice shows in both appearances: the chosen one in bold
    // brand ink over a brand bar, the others in the secondary ink.
    component AboutTab: TabButton {
        id: tab
        objectName: "aboutTab"
        contentItem: Label {
            text: tab.text
            font.bold: tab.checked
            color: tab.checked ? Appearance.brand : Appearance.secondaryText
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        background: Rectangle {
            implicitHeight: 32
            color: tab.hovered && !tab.checked ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent"
            border.width: tab.visualFocus ? 2 : 0
            border.color: Appearance.brand
            radius: 4
            Rectangle {
                objectName: "aboutTabBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: tab.checked ? 3 : 1
                color: tab.checked ? Appearance.brand : Appearance.separator
            }
        }
    }

    Shortcut {
        sequence: "Escape"
        onActivated: window.close()
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 18
        spacing: 10
        focus: true
        Keys.onEscapePressed: window.close()

        Label {
            objectName: "aboutTitle"
            text: "Velmora"
            font.pixelSize: Appearance.titleSize
            font.bold: true
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "aboutVersion"
            text: "Version " + AboutFacts.version
            color: Appearance.secondaryText
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            text: "Enlarges and cleans up photos, entirely on this computer."
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            Layout.fillWidth: true
        }

        TabBar {
            id: tabs
            objectName: "aboutTabs"
            Layout.fillWidth: true
            AboutTab { text: "Licence" }
            AboutTab { text: "Libraries" }
            AboutTab { text: "AI model" }
        }

        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            ScrollView {
                clip: true
                TextArea {
                    objectName: "aboutLicence"
                    readOnly: true
                    wrapMode: Text.Wrap
                    selectByMouse: true
                    font.pixelSize: Appearance.captionSize + 1
                    text: "Velmora is free software under the " + AboutFacts.licenceName +
                          " (GPL-3.0-or-later).\n\n" + AboutFacts.licenceText
                }
            }
            ListView {
                objectName: "aboutLibraries"
                clip: true
                model: AboutFacts.libraries
                delegate: RowLayout {
                    required property var modelData
                    width: ListView.view.width
                    spacing: 12
                    Label {
                        text: modelData.name
                        Layout.fillWidth: true
                        Layout.topMargin: 3
                        Layout.bottomMargin: 3
                    }
                    Label {
                        text: modelData.licence
                        color: Appearance.secondaryText
                    }
                }
                ScrollBar.vertical: ScrollBar {}
            }
            ScrollView {
                clip: true
                TextArea {
                    objectName: "aboutModelWeights"
                    readOnly: true
                    wrapMode: Text.Wrap
                    selectByMouse: true
                    textFormat: TextEdit.MarkdownText
                    text: AboutFacts.modelWeightsText
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Item { Layout.fillWidth: true }
            TintButton {
                objectName: "aboutClose"
                text: "Close"
                onClicked: window.close()
            }
        }
    }
}
