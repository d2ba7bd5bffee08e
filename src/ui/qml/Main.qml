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
    // A narrow window keeps room for the comparison: the list shows the
    // thumbnails only and the controls take a narrower column.
    readonly property bool narrow: width < 900
    readonly property alias compare: compare
    // Made when first opened: its layout is then done at its real size.
    property SettingsWindow settingsWindow: null

    // Whether the selected picture could be saved now (Ctrl+S).
    readonly property bool canSaveSelected: {
        const s = (model.items, model.selection, App.selectedItem())
        return s.id !== undefined && !s.unreadable && !model.saving && !model.batchRunning
    }
    readonly property bool selectedUnreadable: (model.items, model.selection, App.selectedItem().unreadable === true)
    readonly property bool selectedTooLarge: (model.items, model.selection, App.selectedItem().tooLarge === true)
    property AboutWindow aboutWindow: null

    objectName: "mainWindow"
    title: "Velmora"
    width: 1180
    height: 760
    // Half of a 1366-pixel screen; the controls scroll when the window is low.
    minimumWidth: 683
    minimumHeight: 480
    visible: true

    // The size and place of the last session, fitted to today's screens.
    Component.onCompleted: {
        const r = WindowMemory.restored(Qt.rect(0, 0, Screen.desktopAvailableWidth, Screen.desktopAvailableHeight),
                                        minimumWidth, minimumHeight)
        if (r.width > 0 && r.height > 0) {
            x = r.x
            y = r.y
            width = r.width
            height = r.height
        }
        if (WindowMemory.maximized()) visibility = Window.Maximized
    }
    function rememberGeometry() {
        const maximized = visibility === Window.Maximized || visibility === Window.FullScreen
        // The normal geometry is kept while maximised: only the flag is new.
        WindowMemory.store(maximized ? Qt.rect(0, 0, -1, -1) : Qt.rect(x, y, width, height), maximized)
    }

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
    function openAbout() {
        if (!aboutWindow) aboutWindow = aboutComponent.createObject(window, {transientParent: window})
        aboutWindow.show()
        aboutWindow.raise()
        aboutWindow.requestActivate()
    }
    // "Clear list" can be taken back for a few seconds.
    property string undoText: ""
    property var undoUrls: []
    function offerUndo(text, urls) {
        undoUrls = urls
        undoText = text
        undoFade.restart()
    }
    function dropUndo() {
        undoFade.stop()
        undoText = ""
        undoUrls = []
    }
    function undoClear() {
        const urls = undoUrls
        dropUndo()
        model.add(urls)
    }
    Timer {
        id: undoFade
        interval: 8000
        onTriggered: window.dropUndo()
    }
    function saveSelected() { if (canSaveSelected) saveDialog.open() }
    function saveAll() { if (model.items.count >= 2 && !model.saving && !model.batchRunning) batchDialog.open() }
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
        text: "&Add Photos\u2026"
        shortcut: "Ctrl+O"
        onTriggered: window.addPhotos()
    }
    Action {
        id: addFolderAction
        text: "Add &Folder\u2026"
        shortcut: "Ctrl+Shift+O"
        onTriggered: window.addFolder()
    }
    Action {
        id: saveAction
        text: "&Save\u2026"
        shortcut: "Ctrl+S"
        enabled: window.canSaveSelected
        onTriggered: window.saveSelected()
    }
    Action {
        id: saveAllAction
        text: "Save A&ll\u2026"
        shortcut: "Ctrl+Shift+S"
        enabled: window.model.items.count >= 2 && !window.model.saving && !window.model.batchRunning
        onTriggered: window.saveAll()
    }
    Action {
        id: settingsAction
        text: "Se&ttings\u2026"
        shortcut: "Ctrl+,"
        onTriggered: window.openSettings()
    }
    Action {
        id: quitAction
        text: "&Quit"
        shortcut: "Ctrl+Q"
        onTriggered: window.close()
    }
    Action {
        id: zoomInAction
        text: "Zoom &In"
        shortcut: "Ctrl++"
        enabled: compare.hasPicture && !window.showWelcome
        onTriggered: compare.pictures.zoomIn()
    }
    // Ctrl+= is where Ctrl++ sits on most keyboards without Shift.
    Shortcut {
        // The unshifted key of "+" on most layouts; Ctrl+Shift+= already
        // reaches the Action as Ctrl++ (a second match would make both
        // ambiguous and every other press would do nothing).
        sequence: "Ctrl+="
        enabled: zoomInAction.enabled
        onActivated: zoomInAction.trigger()
    }
    Action {
        id: zoomOutAction
        text: "Zoom &Out"
        shortcut: "Ctrl+-"
        enabled: compare.hasPicture && !window.showWelcome
        onTriggered: compare.pictures.zoomOut()
    }
    Action {
        id: zoomFitAction
        text: "&Fit to Window"
        shortcut: "Ctrl+0"
        enabled: compare.hasPicture && !window.showWelcome
        onTriggered: compare.pictures.zoomToFit()
    }
    Action {
        id: zoomActualAction
        text: "&Actual Size (100 %)"
        shortcut: "Ctrl+1"
        enabled: compare.hasPicture && !window.showWelcome
        onTriggered: compare.pictures.zoomToActualPixels()
    }
    Action {
        id: fullScreenAction
        text: "F&ull Screen"
        shortcut: "F11"
        checkable: true
        checked: window.visibility === Window.FullScreen
        onTriggered: window.visibility = window.visibility === Window.FullScreen ? Window.Windowed : Window.FullScreen
    }
    // Escape leaves full screen, as in every image viewer; a dialog or menu
    // that is open takes the key first.
    Shortcut {
        objectName: "leaveFullScreen"
        sequence: "Escape"
        enabled: window.visibility === Window.FullScreen
        onActivated: window.visibility = Window.Windowed
    }
    Action {
        id: aboutAction
        text: "&About Velmora"
        onTriggered: window.openAbout()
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
                    objectName: "fileMenu"
                    title: "&File"
                    MenuEntry { objectName: "menuAddPhotos"; action: addPhotosAction; keys: "Ctrl+O" }
                    MenuEntry { objectName: "menuAddFolder"; action: addFolderAction; keys: "Ctrl+Shift+O" }
                    MenuSeparator {}
                    MenuEntry { objectName: "menuSave"; action: saveAction; keys: "Ctrl+S" }
                    MenuEntry { objectName: "menuSaveAll"; action: saveAllAction; keys: "Ctrl+Shift+S" }
                    MenuSeparator {}
                    MenuEntry { objectName: "menuSettings"; action: settingsAction; keys: "Ctrl+," }
                    MenuSeparator {}
                    MenuEntry { objectName: "menuQuit"; action: quitAction; keys: "Ctrl+Q" }
                }
                Menu {
                    objectName: "viewMenu"
                    title: "&View"
                    MenuEntry { objectName: "menuZoomIn"; action: zoomInAction; keys: "Ctrl++" }
                    MenuEntry { objectName: "menuZoomOut"; action: zoomOutAction; keys: "Ctrl+\u2212" }
                    MenuEntry { objectName: "menuZoomFit"; action: zoomFitAction; keys: "Ctrl+0" }
                    MenuEntry { objectName: "menuZoomActual"; action: zoomActualAction; keys: "Ctrl+1" }
                    MenuSeparator {}
                    MenuEntry { objectName: "menuFullScreen"; action: fullScreenAction; keys: "F11" }
                }
                Menu {
                    objectName: "helpMenu"
                    title: "&Help"
                    MenuEntry {
                        objectName: "menuRequestFeature"
                        text: "&Request a feature"
                        onTriggered: App.openFeatureRequest()
                    }
                    MenuEntry { objectName: "menuAbout"; action: aboutAction }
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
            compact: window.narrow
            SplitView.minimumWidth: compact ? compactWidth : 170
            onCleared: (urls) => window.offerUndo(urls.length === 1 ? "Cleared 1 photo from the list."
                                                                      : "Cleared " + urls.length + " photos from the list.", urls)
            SplitView.preferredWidth: compact ? compactWidth : 250
            SplitView.maximumWidth: compact ? compactWidth : 340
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
            // Messages over the welcome screen: files that could not be
            // added, and the offer to undo "Clear list".
            MessageBar {
                objectName: "welcomeMessages"
                visible: window.showWelcome
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.margins: 12
                undoText: window.undoText
                onUndo: window.undoClear()
                onUndoDismissed: window.dropUndo()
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
                        // While the AI model refines what is shown, the engine box
                        // tells how far it is; the picture stays in view.
                        working: after !== undefined && window.model.preview.refining && window.model.previewIsCurrent
                                 ? undefined : window.model.working
                        unreadable: window.selectedUnreadable
                        pictureKey: window.model.selection + "/" + window.model.settings.factor
                        afterSize: {
                            const plan = (window.model.settings, window.model.preferAI, window.model.modelState,
                                          window.model.items.count, window.model.planFor(window.model.selection))
                            return plan && plan.output !== undefined ? Qt.size(plan.output.width, plan.output.height)
                                                                     : Qt.size(0, 0)
                        }
                        tooLarge: window.selectedTooLarge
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
                        id: messages
                        objectName: "messages"
                        undoText: window.undoText
                        onUndo: window.undoClear()
                        onUndoDismissed: window.dropUndo()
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
                    // Narrower in a narrow window, so that the comparison keeps room.
                    Layout.preferredWidth: window.narrow ? 290 : 330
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
        // Only files and folders of this computer are taken: a drop of web
        // addresses alone is refused and changes nothing.
        onEntered: (drag) => {
            window.dropTargeted = drag.hasUrls && App.localFiles(drag.urls).length > 0
            if (!window.dropTargeted) drag.accepted = false
        }
        onExited: window.dropTargeted = false
        onDropped: (drop) => {
            window.dropTargeted = false
            const files = drop.hasUrls ? App.localFiles(drop.urls) : []
            if (files.length === 0) {
                drop.accepted = false
                return
            }
            window.model.add(files)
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
        title: Texts.saveAllTitle(window.model.openableCount)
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
        window.rememberGeometry()
        if (settingsWindow) settingsWindow.close()
        if (aboutWindow) aboutWindow.close()
        QuitGuard.quit()
    }

    Component {
        id: settingsComponent
        SettingsWindow {}
    }
    Component {
        id: aboutComponent
        AboutWindow {}
    }
}
