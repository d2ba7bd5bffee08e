// A titled slider over 0 … 1 with its value as a whole number and an
// optional hint. Every move writes the value at once (moved(value)).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

ColumnLayout {
    id: block

    property string title
    property string hint: ""
    property real value
    // The setting's key: its range and step are the engine's own.
    property string setting
    readonly property var range: App.settingRange(setting)
    property string sliderName
    signal moved(real value)

    spacing: 2

    RowLayout {
        Layout.fillWidth: true
        Label {
            text: block.title
            font.pixelSize: Appearance.headlineSize
            font.bold: true
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: block.sliderName + "Value"
            text: Texts.wholePercent(block.value)
            font.pixelSize: Appearance.calloutSize
            color: Appearance.brand
        }
    }
    Label {
        visible: block.hint !== ""
        text: block.hint
        font.pixelSize: Appearance.captionSize
        color: Appearance.secondaryText
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
    }
    Slider {
        objectName: block.sliderName
        Accessible.name: block.title
        Layout.fillWidth: true
        from: block.range.from !== undefined ? block.range.from : 0
        to: block.range.to !== undefined ? block.range.to : 1
        topPadding: 2
        bottomPadding: 2
        value: block.value
        // The arrow keys move by one step, Page Up and Page Down by ten.
        stepSize: block.range.step !== undefined ? block.range.step : 0.01
        onMoved: block.moved(value)
        Keys.onPressed: (event) => {
            const step = event.key === Qt.Key_PageUp ? 10 * stepSize : event.key === Qt.Key_PageDown ? -10 * stepSize : 0
            if (step === 0) return
            const per = Math.round(1 / stepSize)  // steps per unit: whole steps, no binary fractions
            const next = Math.round(Math.min(to, Math.max(from, value + step)) * per) / per
            if (next !== value) block.moved(next)
            event.accepted = true
        }
    }
}
