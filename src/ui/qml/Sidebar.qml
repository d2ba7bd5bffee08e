// The sidebar: the list of pictures with its selection, the "Adding…" line
// while pictures are being added, and the footer with "Clear list". Compact,
// in a narrow window, it shows the thumbnails only, each with its state as a
// badge and its name in a tool tip.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

ColumnLayout {
    id: sidebar
    spacing: 0

    readonly property var model: App.model
    property bool compact: false
    readonly property int compactWidth: 76
    // The list was cleared; these were its pictures, in order.
    signal cleared(var urls)
    readonly property bool batchRunning: model.batchRunning

    function removeSelected() {
        if (model.selection !== "") model.remove(model.selection)
    }
    function select(row) {
        const id = model.items.idAt(row)
        if (id !== "") model.selection = id
    }

    ListView {
        id: list
        objectName: "photoList"
        Accessible.role: Accessible.List
        Accessible.name: "Photos"
        Layout.fillWidth: true
        Layout.fillHeight: true
        clip: true
        focus: true
        activeFocusOnTab: true
        boundsBehavior: Flickable.StopAtBounds
        topMargin: 6
        bottomMargin: 6
        model: sidebar.model.items
        currentIndex: (sidebar.model.items.count, sidebar.model.items.indexOfId(sidebar.model.selection))
        highlightFollowsCurrentItem: false
        onCurrentIndexChanged: if (currentIndex >= 0) positionViewAtIndex(currentIndex, ListView.Contain)
        ScrollBar.vertical: ScrollBar {}

        delegate: PhotoRow {
            width: ListView.view.width
            compact: sidebar.compact
            selected: itemId === sidebar.model.selection
            onPressed: (button, position) => {
                list.forceActiveFocus()
                if (button === Qt.RightButton) {
                    rowMenu.itemId = itemId
                    rowMenu.popup()
                } else {
                    sidebar.model.selection = itemId
                }
            }
        }

        Keys.onDeletePressed: sidebar.removeSelected()
        Keys.onUpPressed: if (currentIndex > 0) sidebar.select(currentIndex - 1)
        Keys.onDownPressed: if (currentIndex < count - 1) sidebar.select(currentIndex + 1)

        Menu {
            id: rowMenu
            objectName: "rowMenu"
            property string itemId
            MenuItem {
                objectName: "removeFromList"
                text: "Remove from the list"
                onTriggered: sidebar.model.remove(rowMenu.itemId)
            }
        }
    }

    RowLayout {
        objectName: "adding"
        Accessible.role: Accessible.StaticText
        Accessible.name: "Adding\u2026"
        visible: sidebar.model.adding > 0
        Layout.fillHeight: false
        Layout.alignment: sidebar.compact ? Qt.AlignHCenter : Qt.AlignLeft
        Layout.margins: 6
        spacing: 6
        BusyIndicator {
            running: parent.visible
            implicitWidth: 18
            implicitHeight: 18
            padding: 0
        }
        Label {
            visible: !sidebar.compact
            text: "Adding\u2026"
            font.pixelSize: Appearance.captionSize + 1
            color: Appearance.brand
        }
    }

    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Appearance.separator
    }

    Item {
        Layout.fillWidth: true
        implicitHeight: footer.implicitHeight + 20
        RowLayout {
            id: footer
            anchors.fill: parent
            anchors.margins: sidebar.compact ? 4 : 10
            TintButton {
                objectName: "clearList"
                visible: sidebar.model.items.count > 0
                enabled: !sidebar.batchRunning
                text: "Clear list"
                look: "borderless"
                controlSize: "small"
                Layout.alignment: sidebar.compact ? Qt.AlignHCenter : Qt.AlignLeft
                onClicked: {
                    const urls = sidebar.model.items.urls()
                    sidebar.model.removeAll()
                    // Only when the list really was cleared (not while saving).
                    if (sidebar.model.items.count === 0) sidebar.cleared(urls)
                }
            }
            Item { visible: !sidebar.compact; Layout.fillWidth: true; implicitHeight: 22 }
        }
    }
}
