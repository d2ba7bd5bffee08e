// The settings window: fixed in size, closed with Escape or its Close button.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velmora

VelmoraWindow {
    id: window
    objectName: "settingsWindow"
    title: "Velmora Settings"
    width: 460
    height: 470
    minimumWidth: 460
    maximumWidth: 460
    minimumHeight: 470
    maximumHeight: 470
    flags: Qt.Dialog

    Shortcut {
        sequence: "Escape"
        onActivated: window.close()
    }

    SettingsPanel {
        anchors.fill: parent
        focus: true
        Keys.onEscapePressed: window.close()
    }

    footer: Pane {
        padding: 12
        RowLayout {
            anchors.fill: parent
            Item { Layout.fillWidth: true }
            TintButton {
                objectName: "settingsClose"
                text: "Close"
                onClicked: window.close()
            }
        }
    }
}
