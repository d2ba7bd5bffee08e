// The settings window: fixed at 460 × 420 points.
import QtQuick
import QtQuick.Controls
import QtQuick.Window
import Velmora

VelmoraWindow {
    id: window
    objectName: "settingsWindow"
    title: "Velmora Settings"
    width: 460
    height: 420
    minimumWidth: 460
    maximumWidth: 460
    minimumHeight: 420
    maximumHeight: 420
    flags: Qt.Dialog

    SettingsPanel {
        anchors.fill: parent
    }
}
