// The main window: the sidebar with the list of pictures and, beside it, the
// welcome screen or the work area (comparison, batch progress, messages and
// the controls). It also holds the menus, the toolbar, dropping files, the
// questions where to save, the settings window and the quit guard.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Velmora

VelmoraWindow {
    id: window

    readonly property var model: App.model
    property bool dropTargeted: false
    readonly property string addHint: "Drag photos or folders here, or choose File \u203A Add Photos\u2026 (Ctrl+O)."
    readonly property bool showWelcome: model.items.count === 0 && model.adding === 0
    readonly property alias compare: compare
    // Made when first opened: its layout is then done at its real size.
    property SettingsWindow settingsWindow: null

    objectName: "mainWindow"
    title: "Velmora"
    width: 1180
    height: 760
    minimumWidth: 980
    minimumHeight: 640
    visible: true

    // ------------------------------------------------------------ actions

    // The file choosers, made on first use.
    property var fileChoosers: null
    function choosers() {
        if (!fileChoosers) {
            fileChoosers = Qt.createComponent("FileChoosers.qml").createObject(window)
            fileChoosers.filesChosen.connect((urls) => window.model.add(urls))
        }
        return fileChoosers
    }
    function addPhotos() { choosers().addPhotos() }
    function addFolder() { choosers().addFolder() }
    function openSettings() {
        if (!settingsWindow) settingsWindow = settingsComponent.createObject(window, {transientParent: window})
        settingsWindow.show()
        settingsWindow.raise()
        settingsWindow.requestActivate()
    }
    // Asks for a destination folder, then calls done(url); nothing when the
    // chooser is cancelled.
    function chooseFolder(done) {
        if (Panels.presetFolder.toString() !== "") {
            done(Panels.presetFolder)
            return
        }
        choosers().chooseFolder(done)
    }

    Action {
        id: addPhotosAction
        text: "Add Photos\u2026"
        shortcut: StandardKey.Open
        onTriggered: window.addPhotos()
    }
    Action {
        id: addFolderAction
        text: "Add Folder\u2026"
        shortcut: "Ctrl+Shift+O"
        onTriggered: window.addFolder()
    }
    Action {
        id: settingsAction
        text: "Settings\u2026"
        shortcut: "Ctrl+,"
        onTriggered: window.openSettings()
    }
    Action {
        id: quitAction
        text: "Quit"
        shortcut: StandardKey.Quit
        onTriggered: window.close()
    }

    header: ToolBar {
        objectName: "toolbar"
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 6
            anchors.rightMargin: 6
            spacing: 2

            MenuBar {
                objectName: "menuBar"
                background: Item {}
                Layout.alignment: Qt.AlignVCenter
                Menu {
                    title: "&File"
                    MenuItem { objectName: "menuAddPhotos"; action: addPhotosAction }
                    MenuItem { objectName: "menuAddFolder"; action: addFolderAction }
                    MenuSeparator {}
                    MenuItem { objectName: "menuSettings"; action: settingsAction }
                    MenuSeparator {}
                    MenuItem { objectName: "menuQuit"; action: quitAction }
                }
                Menu {
                    title: "&Help"
                    MenuItem {
                        objectName: "menuRequestFeature"
                        text: "Request a feature"
                        onTriggered: App.openFeatureRequest()
                    }
                }
            }
            Rectangle {
                implicitWidth: 1
                implicitHeight: 20
                color: Appearance.separator
                Layout.rightMargin: 4
            }

            component ToolbarButton: ToolButton {
                id: tb
                property string symbol
                property string help
                Accessible.name: text
                ToolTip.visible: hovered && help !== ""
                ToolTip.text: help
                ToolTip.delay: 600
                contentItem: RowLayout {
                    spacing: 6
                    Symbol { name: tb.symbol; color: Appearance.brand; size: 17 }
                    Label { text: tb.text; font.pixelSize: Appearance.bodySize; color: Appearance.text }
                }
            }

            ToolbarButton {
                objectName: "addPhotosButton"
                text: "Add Photos"
                symbol: "plus"
                help: "Add photos (Ctrl+O)"
                onClicked: window.addPhotos()
            }
            ToolbarButton {
                objectName: "addFolderButton"
                text: "Add Folder"
                symbol: "folder.badge.plus"
                help: "Add every photo in a folder (Ctrl+Shift+O)"
                onClicked: window.addFolder()
            }
            Item { Layout.fillWidth: true }
            ToolbarButton {
                objectName: "settingsButton"
                text: "Settings"
                symbol: "gearshape"
                help: "AI model, privacy and feedback (Ctrl+,)"
                onClicked: window.openSettings()
            }
        }
    }

    // The text background with a faint wash of the brand colour.
    background: Rectangle {
        color: Appearance.textBackground
        Rectangle {
            anchors.fill: parent
            color: Appearance.brand
            opacity: 0.03
        }
    }

    // ------------------------------------------------------------ content

    SplitView {
        id: split
        objectName: "splitView"
        anchors.fill: parent
        orientation: Qt.Horizontal

        Sidebar {
            id: sidebar
            objectName: "sidebar"
            SplitView.minimumWidth: 220
            SplitView.preferredWidth: 250
            SplitView.maximumWidth: 340
        }

        Item {
            id: detail
            objectName: "detail"
            SplitView.fillWidth: true

            EmptyState {
                anchors.fill: parent
                visible: window.showWelcome
                addHint: window.addHint
            }

            RowLayout {
                objectName: "workArea"
                anchors.fill: parent
                visible: !window.showWelcome
                spacing: 0

                ColumnLayout {
                    spacing: 0
                    Layout.fillWidth: true
                    Layout.fillHeight: true

                    CompareView {
                        id: compare
                        Layout.fillWidth: true
                        Layout.fillHeight: true
                        before: window.model.before.valid ? window.model.before : undefined
                        after: {
                            const p = window.model.preview
                            return p && p.itemID === window.model.selection && p.image.valid ? p.image : undefined
                        }
                        afterPatches: after !== undefined && window.model.preview.refining ? window.model.preview.patches : []
                        pending: after !== undefined && window.model.preview.refining ? window.model.preview.pending : []
                        // While the model refines what is shown, the engine box
                        // tells how far it is; the picture stays in view.
                        working: after !== undefined && window.model.preview.refining && window.model.previewIsCurrent
                                 ? undefined : window.model.working
                        engineLabel: window.model.preview ? Texts.engineTag(window.model.preview.engine) : ""
                        onVisibleRegionChanged: window.model.setVisibleFraction(visibleRegion)
                    }
                    // Made while a batch record is published, so that its
                    // layout is done while it is shown.
                    Loader {
                        active: !!window.model.batch
                        visible: active
                        Layout.fillWidth: true
                        Layout.fillHeight: false
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.topMargin: 12
                        sourceComponent: BatchPanel {
                            batch: window.model.batch
                        }
                    }
                    MessageBar {
                        objectName: "messages"
                        Layout.fillWidth: true
                        Layout.fillHeight: false
                        Layout.topMargin: 8
                        Layout.leftMargin: 12
                        Layout.rightMargin: 12
                        Layout.bottomMargin: 8
                    }
                }

                Rectangle {
                    Layout.fillHeight: true
                    implicitWidth: 1
                    color: Appearance.separator
                }

                ScrollView {
                    id: controlsScroll
                    objectName: "controlsScroll"
                    Layout.preferredWidth: 330
                    Layout.fillHeight: true
                    ScrollBar.vertical.policy: ScrollBar.AlwaysOn
                    clip: true

                    Item {
                        implicitWidth: controlsScroll.availableWidth
                        implicitHeight: controls.implicitHeight + 32
                        ControlsPanel {
                            id: controls
                            x: 16
                            y: 16
                            width: parent.width - 32
                            onSave: saveDialog.open()
                            onBatch: batchDialog.open()
                        }
                    }
                }
            }
        }
    }

    // ------------------------------------------------------------ dropping

    DropArea {
        objectName: "dropArea"
        anchors.fill: parent
        keys: ["text/uri-list"]
        onEntered: (drag) => { window.dropTargeted = drag.hasUrls }
        onExited: window.dropTargeted = false
        onDropped: (drop) => {
            window.dropTargeted = false
            if (!drop.hasUrls || drop.urls.length === 0) return
            window.model.add(drop.urls)
            drop.acceptProposedAction()
        }
    }
    Rectangle {
        objectName: "dropHighlight"
        anchors.fill: parent
        anchors.margins: 4
        visible: window.dropTargeted
        color: "transparent"
        radius: 12
        border.width: 4
        border.color: Appearance.brand
    }

    // ------------------------------------------------------------ questions

    ChoiceDialog {
        id: saveDialog
        objectName: "saveDialog"
        title: "Save the enhanced copy to"
        onFolderChosen: window.chooseFolder((url) => window.model.saveSelectedToFolder(url))
        onPhotosChosen: window.model.saveSelectedToPhotos()
    }
    ChoiceDialog {
        id: batchDialog
        objectName: "batchDialog"
        title: Texts.saveAllTitle(window.model.items.count)
        onFolderChosen: window.chooseFolder((url) => window.model.startBatchToFolder(url))
        onPhotosChosen: window.model.startBatchToPhotos()
    }
    QuitDialog {
        id: quitDialog
        onQuitChosen: {
            QuitGuard.release()
            window.close()
        }
    }

    onClosing: (close) => {
        if (QuitGuard.mustAsk()) {
            close.accepted = false
            quitDialog.open()
            return
        }
        if (settingsWindow) settingsWindow.close()
        QuitGuard.quit()
    }

    Component {
        id: settingsComponent
        SettingsWindow {}
    }
}
