// The desktop's file and folder choosers: adding photos (several files),
// adding a folder, and choosing where saved copies go. Made on first use, so
// that starting the application does not wait for the dialog machinery.
import QtQuick
import QtQuick.Dialogs
import Velmora

QtObject {
    id: choosers

    // Called with the chosen URLs (a list) or the chosen folder (a URL).
    signal filesChosen(var urls)

    function addPhotos() { addPhotosDialog.open() }
    function addFolder() { addFolderDialog.open() }
    // Asks for a destination folder, then calls done(url); nothing when the
    // chooser is cancelled.
    function chooseFolder(done) {
        saveFolderDialog.done = done
        saveFolderDialog.open()
    }

    property FileDialog addPhotosDialog: FileDialog {
        title: "Choose photos, or folders of photos."
        acceptLabel: "Add"
        fileMode: FileDialog.OpenFiles
        nameFilters: App.pictureNameFilters
        onAccepted: choosers.filesChosen(selectedFiles)
    }
    property FolderDialog addFolderDialog: FolderDialog {
        title: "Choose photos, or folders of photos."
        acceptLabel: "Add"
        onAccepted: choosers.filesChosen([selectedFolder])
    }
    property FolderDialog saveFolderDialog: FolderDialog {
        property var done: null
        title: "Choose where the enhanced copies go. Originals are never changed."
        acceptLabel: "Save Here"
        onAccepted: {
            const done = saveFolderDialog.done
            saveFolderDialog.done = null
            if (done) done(selectedFolder)
        }
        onRejected: saveFolderDialog.done = null
    }
}
