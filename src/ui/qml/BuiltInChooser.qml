// The file and folder chooser used where the desktop offers none of its
// own. In folder mode the folder shown is the answer, whether or not a
// sub-folder is highlighted, and a new folder can be made in it; in files
// mode several pictures can be picked (a click picks or unpicks a file, a
// click on a folder opens it). Starts in the last folder used or the
// Pictures folder.
//
// Everything is in reach of the keyboard: the list takes the arrows, Space
// (picks a file, highlights a folder), Enter (opens a folder, chooses the
// files), Backspace (the folder above) and typed first letters; the path bar
// takes a typed path ("~/Pictures"); Home and Pictures open those places, and
// hidden files show on request.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Dialog {
    id: chooser

    property bool folderMode: true
    property string acceptText: "Save Here"
    property url folder: Places.startFolder()
    // Shell patterns of the files shown in files mode ("*.jpg"), matched
    // without regard to case.
    property var patterns: []
    property var picked: []          // files mode: the picked files' URLs
    property int highlightedRow: -1  // folder mode: a sub-folder merely highlighted
    property string folderError: ""
    signal chosen(var urls)

    function openAt(start) {
        folder = start
        picked = []
        highlightedRow = -1
        pathError = ""
        makingFolder = false
        open()
    }
    function openFolder(url) {
        folder = url
        picked = []
        highlightedRow = -1
        pathError = ""
        list.currentIndex = list.count > 0 ? 0 : -1
    }
    property string pathError: ""
    // A path typed into the path bar: a folder opens; in files mode a
    // picture is chosen at once.
    function openTyped(text) {
        const found = Places.typedPath(text, folder)
        if (found.error !== undefined) {
            pathError = found.error
            return
        }
        if (found.isDir) {
            openFolder(found.url)
            list.forceActiveFocus()
        } else if (!folderMode) {
            picked = [found.url]
            accept_()
        } else {
            pathError = "\u201C" + text.trim() + "\u201D is not a folder."
        }
    }
    // The list's keyboard: Space marks, Enter opens or chooses.
    function markCurrent() {
        const e = entries.get(list.currentIndex)
        if (e.fileUrl === undefined) return
        if (e.fileIsDir && folderMode) highlightedRow = list.currentIndex
        else if (!e.fileIsDir) togglePicked(e.fileUrl)
    }
    function enterCurrent() {
        const e = entries.get(list.currentIndex)
        if (e.fileIsDir) {
            openFolder(e.fileUrl)
        } else if (e.fileUrl !== undefined) {
            if (!isPicked(e.fileUrl)) togglePicked(e.fileUrl)
            accept_()
        } else if (folderMode) {
            accept_()
        }
    }
    function accept_() {
        const urls = folderMode ? [folder] : picked
        if (urls.length === 0) return
        Places.rememberFolder(folder)
        close()
        chosen(urls)
    }
    function togglePicked(url) {
        const text = url.toString()
        const next = picked.filter((u) => u.toString() !== text)
        if (next.length === picked.length) next.push(url)
        picked = next
    }
    function isPicked(url) {
        const text = url.toString()
        return picked.some((u) => u.toString() === text)
    }
    property bool makingFolder: false
    function makeFolder() {
        const made = Places.makeFolder(folder, newFolderName.text)
        if (made.error !== undefined) {
            folderError = made.error
            return
        }
        makingFolder = false
        folderError = ""
        openFolder(made.url)
    }

    modal: true
    onOpened: {
        list.currentIndex = list.count > 0 ? 0 : -1
        list.forceActiveFocus()
    }
    anchors.centerIn: Overlay.overlay
    width: Math.min(640, Overlay.overlay ? Overlay.overlay.width - 40 : 640)
    height: Math.min(500, Overlay.overlay ? Overlay.overlay.height - 40 : 500)
    padding: 14

    header: Label {
        objectName: chooser.objectName + "Title"
        text: chooser.title
        font.pixelSize: Appearance.headlineSize
        font.bold: true
        wrapMode: Text.Wrap
        padding: 14
        bottomPadding: 0
    }

    contentItem: ColumnLayout {
        spacing: 8

        RowLayout {
            spacing: 6
            Layout.fillWidth: true
            TintButton {
                objectName: chooser.objectName + "Up"
                text: "Up"
                Accessible.name: "Up one folder"
                enabled: Places.parentFolder(chooser.folder).toString() !== chooser.folder.toString()
                onClicked: chooser.openFolder(Places.parentFolder(chooser.folder))
            }
            TintButton {
                objectName: chooser.objectName + "Home"
                text: "Home"
                onClicked: chooser.openFolder(Places.homeFolder())
            }
            TintButton {
                objectName: chooser.objectName + "Pictures"
                text: "Pictures"
                visible: Places.picturesFolder().toString() !== ""
                onClicked: chooser.openFolder(Places.picturesFolder())
            }
            // The path bar: the folder shown, readable in both appearances;
            // a path typed into it and Enter open that folder.
            TextField {
                id: pathBar
                objectName: chooser.objectName + "Path"
                Accessible.name: "Folder path"
                Layout.fillWidth: true
                implicitHeight: 28
                topPadding: 0
                bottomPadding: 0
                leftPadding: 8
                rightPadding: 8
                verticalAlignment: Text.AlignVCenter
                text: Places.shownPath(chooser.folder)
                color: Appearance.text
                selectByMouse: true
                background: Rectangle {
                    radius: 6
                    color: Appearance.base
                    border.width: pathBar.activeFocus ? 2 : 1
                    border.color: pathBar.activeFocus ? Appearance.brand : Appearance.separator
                }
                onAccepted: chooser.openTyped(text)
                Keys.onEscapePressed: (event) => {
                    if (text !== Places.shownPath(chooser.folder)) {
                        text = Places.shownPath(chooser.folder)
                        chooser.pathError = ""
                        event.accepted = true
                    } else {
                        event.accepted = false
                    }
                }
            }
            TintButton {
                objectName: chooser.objectName + "NewFolder"
                visible: chooser.folderMode
                text: "New Folder\u2026"
                onClicked: {
                    chooser.makingFolder = true
                    chooser.folderError = ""
                    newFolderName.text = ""
                    newFolderName.forceActiveFocus()
                }
            }
        }

        RowLayout {
            visible: chooser.makingFolder
            spacing: 6
            Layout.fillWidth: true
            TextField {
                id: newFolderName
                objectName: chooser.objectName + "NewFolderName"
                placeholderText: "Name of the new folder"
                Layout.fillWidth: true
                onAccepted: chooser.makeFolder()
            }
            TintButton {
                objectName: chooser.objectName + "MakeFolder"
                text: "Make"
                onClicked: chooser.makeFolder()
            }
            TintButton {
                text: "Cancel"
                look: "borderless"
                onClicked: chooser.makingFolder = false
            }
        }
        Label {
            objectName: chooser.objectName + "PathError"
            visible: chooser.pathError !== ""
            text: chooser.pathError
            color: Appearance.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: chooser.objectName + "FolderError"
            visible: chooser.folderError !== "" && chooser.makingFolder
            text: chooser.folderError
            color: Appearance.red
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Appearance.base
            radius: 6
            border.width: 1
            border.color: Appearance.separator

            ListView {
                id: list
                objectName: chooser.objectName + "List"
                anchors.fill: parent
                anchors.margins: 1
                clip: true
                focus: true
                activeFocusOnTab: true
                keyNavigationEnabled: true
                highlightFollowsCurrentItem: false
                Accessible.role: Accessible.List
                Accessible.name: chooser.folderMode ? "Folders" : "Folders and pictures"
                model: FolderEntries {
                    id: entries
                    folder: chooser.folder
                    showFiles: !chooser.folderMode
                    showHidden: hiddenToggle.checked
                    patterns: chooser.folderMode ? [] : chooser.patterns
                }
                onCountChanged: if (currentIndex >= count || currentIndex < 0) currentIndex = count > 0 ? 0 : -1
                Keys.onSpacePressed: chooser.markCurrent()
                Keys.onReturnPressed: chooser.enterCurrent()
                Keys.onEnterPressed: chooser.enterCurrent()
                Keys.onPressed: (event) => {
                    if (event.key === Qt.Key_Backspace || (event.key === Qt.Key_Up && (event.modifiers & Qt.AltModifier))) {
                        chooser.openFolder(Places.parentFolder(chooser.folder))
                        event.accepted = true
                    } else if (event.text.length === 1 && event.text > " " && !(event.modifiers & Qt.ControlModifier)) {
                        const row = entries.rowStartingWith(event.text, currentIndex + 1)
                        if (row >= 0) currentIndex = row
                        event.accepted = true
                    }
                }
                ScrollBar.vertical: ScrollBar {}
                delegate: Rectangle {
                    id: entry
                    required property int index
                    readonly property bool current: ListView.isCurrentItem && ListView.view.activeFocus
                    required property string fileName
                    required property url fileUrl
                    required property bool fileIsDir
                    readonly property bool marked: chooser.folderMode ? chooser.highlightedRow === index
                                                                      : chooser.isPicked(fileUrl)
                    objectName: "chooserEntry"
                    width: ListView.view.width
                    height: 30
                    // The selected row: the brand colour with its own ink
                    // (contrast above 4.5:1 in light and dark).
                    color: marked ? Appearance.brand : "transparent"
                    // The keyboard's place: a ring in the brand colour.
                    border.width: current ? 2 : 0
                    border.color: marked ? Appearance.onBrand : Appearance.brand
                    Accessible.role: Accessible.ListItem
                    Accessible.name: fileName
                    Accessible.selected: marked
                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 8
                        anchors.rightMargin: 8
                        spacing: 8
                        Symbol {
                            name: entry.fileIsDir ? "folder" : "photo"
                            color: entry.marked ? Appearance.onBrand : Appearance.brand
                            size: 16
                        }
                        Label {
                            objectName: "chooserEntryName"
                            text: entry.fileName
                            color: entry.marked ? Appearance.onBrand : Appearance.text
                            elide: Text.ElideMiddle
                            Layout.fillWidth: true
                        }
                    }
                    TapHandler {
                        onTapped: {
                            list.currentIndex = entry.index
                            list.forceActiveFocus()
                            if (entry.fileIsDir && !chooser.folderMode) chooser.openFolder(entry.fileUrl)
                            else if (entry.fileIsDir) chooser.highlightedRow = entry.index
                            else chooser.togglePicked(entry.fileUrl)
                        }
                        onDoubleTapped: if (entry.fileIsDir) chooser.openFolder(entry.fileUrl)
                    }
                }
            }
            Label {
                objectName: chooser.objectName + "Empty"
                anchors.centerIn: parent
                visible: list.count === 0
                text: !entries.readable ? "This folder cannot be read."
                    : chooser.folderMode ? "No folders in here." : "No pictures in here."
                color: Appearance.secondaryText
            }
        }
    }

    footer: RowLayout {
        spacing: 8
        CheckBox {
            id: hiddenToggle
            objectName: chooser.objectName + "ShowHidden"
            text: "Show hidden files"
            Layout.leftMargin: 10
            Layout.bottomMargin: 14
        }
        Label {
            text: chooser.folderMode ? "" : (chooser.picked.length === 1 ? "1 picture chosen"
                                                                        : chooser.picked.length + " pictures chosen")
            color: Appearance.secondaryText
            Layout.bottomMargin: 14
            Layout.fillWidth: true
        }
        TintButton {
            objectName: chooser.objectName + "Cancel"
            text: "Cancel"
            look: "borderless"
            Layout.bottomMargin: 14
            onClicked: chooser.close()
        }
        TintButton {
            objectName: chooser.objectName + "Accept"
            text: chooser.acceptText
            look: "prominent"
            enabled: chooser.folderMode || chooser.picked.length > 0
            Layout.rightMargin: 14
            Layout.bottomMargin: 14
            onClicked: chooser.accept_()
        }
    }
}
