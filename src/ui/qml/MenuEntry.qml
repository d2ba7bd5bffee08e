// A menu item that shows its keyboard shortcut at its right edge, in the
// secondary text colour, as desktop menus do. Its text may carry a mnemonic
// ("&Save…").
import QtQuick
import QtQuick.Controls
import Velmora

MenuItem {
    id: entry

    // The shortcut as shown ("Ctrl+S"); empty for none.
    property string keys: ""

    rightPadding: keys !== "" ? keysLabel.implicitWidth + 32 : 12
    arrow: Label {
        id: keysLabel
        objectName: entry.objectName + "Keys"
        x: entry.width - width - 12
        y: entry.topPadding + (entry.availableHeight - height) / 2
        visible: entry.keys !== ""
        text: entry.keys
        color: entry.highlighted ? Appearance.highlightedText : Appearance.secondaryText
        font.pixelSize: Appearance.captionSize + 1
    }
}
