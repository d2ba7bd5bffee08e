// The file and folder choosers: adding photos (several files), adding a
// folder, and choosing where saved copies go. The desktop's own (the portal
// or GTK, chosen at start) where it has them, else the built-in ones. They
// start in the last folder used or the Pictures folder. Made on first use,
// so that starting the application does not wait for the dialog machinery.
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Velmora

Item {
    id: choosers

    // Called with the chosen URLs (a list) or the chosen folder (a URL).
    signal filesChosen(var urls)
    readonly property bool useNative: Places.nativeFileDialogs
    property var done: null

    function addPhotos() {
        if (useNative) {
            addPhotosDialog.currentFolder = Places.startFolder()
            addPhotosDialog.open()
        } else {
            builtInFiles.openAt(Places.startFolder())
        }
    }
    function addFolder() {
        if (useNative) {
            addFolderDialog.currentFolder = Places.startFolder()
            addFolderDialog.open()
        } else {
            builtInAddFolder.openAt(Places.startFolder())
        }
    }
    // Asks for a destination folder, then calls done(url); nothing when the
    // chooser is cancelled.
    function chooseFolder(done) {
        choosers.done = done
        if (useNative) {
            saveFolderDialog.currentFolder = Places.startFolder()
            saveFolderDialog.open()
        } else {
            builtInSaveFolder.openAt(Places.startFolder())
        }
    }
    function finishFolder(url) {
        const done = choosers.done
        choosers.done = null
        if (done) done(url)
    }

    property FileDialog addPhotosDialog: FileDialog {
        title: "Add Photos"
        acceptLabel: "Add"
        fileMode: FileDialog.OpenFiles
        nameFilters: App.pictureNameFilters
        onAccepted: {
            Places.rememberFolder(currentFolder)
            choosers.filesChosen(selectedFiles)
        }
    }
    property FolderDialog addFolderDialog: FolderDialog {
        title: "Add a Folder of Photos"
        acceptLabel: "Add"
        onAccepted: {
            Places.rememberFolder(selectedFolder)
            choosers.filesChosen([selectedFolder])
        }
    }
    property FolderDialog saveFolderDialog: FolderDialog {
        title: "Choose Where the Enhanced Copies Go"
        acceptLabel: "Save Here"
        onAccepted: {
            Places.rememberFolder(selectedFolder)
            choosers.finishFolder(selectedFolder)
        }
        onRejected: choosers.done = null
    }

    BuiltInChooser {
        id: builtInFiles
        objectName: "addPhotosChooser"
        title: "Add Photos"
        folderMode: false
        acceptText: "Add"
        patterns: App.picturePatterns
        onChosen: (urls) => choosers.filesChosen(urls)
    }
    BuiltInChooser {
        id: builtInAddFolder
        objectName: "addFolderChooser"
        title: "Add a Folder of Photos"
        acceptText: "Add This Folder"
        onChosen: (urls) => choosers.filesChosen(urls)
    }
    BuiltInChooser {
        id: builtInSaveFolder
        objectName: "saveFolderChooser"
        title: "Choose Where the Enhanced Copies Go \u2014 Originals Are Never Changed"
        acceptText: "Save Here"
        onChosen: (urls) => choosers.finishFolder(urls[0])
    }
}
