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
        from: 0
        to: 1
        topPadding: 2
        bottomPadding: 2
        value: block.value
        // The arrow keys move by one percent, Page Up and Page Down by ten.
        stepSize: 0.01
        onMoved: block.moved(value)
        Keys.onPressed: (event) => {
            const step = event.key === Qt.Key_PageUp ? 0.1 : event.key === Qt.Key_PageDown ? -0.1 : 0
            if (step === 0) return
            const next = Math.round(Math.min(to, Math.max(from, value + step)) * 100) / 100
            if (next !== value) block.moved(next)
            event.accepted = true
        }
    }
}
