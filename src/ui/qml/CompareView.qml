// The before/after comparison: the source picture left of the divider, the
// enhanced preview right of it, with zoom, pan, the divider's handle, the
// tags, the zoom controls and the progress box. It keeps only its own
// viewing state (in the ComparePictures item).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Item {
    id: view

    // Inputs: BitmapRef values or undefined; a fraction or undefined; a text.
    property var before
    property var after
    property var working
    property string engineLabel: ""
    property var afterPatches: []
    property var pending: []
    // The output size the after picture will have (empty when not known).
    property size afterSize: Qt.size(0, 0)
    readonly property rect visibleRegion: pictures.visibleRegion
    // The selected picture could not be opened: a plain statement instead
    // of a spinner that would never stop.
    property bool unreadable: false
    // ... because it has more pixels than the engine works on.
    property bool tooLarge: false
    // What is shown: the picture and its output size. Each new one starts
    // at fit; zoom and pan are kept only while it stays the same.
    property string pictureKey: ""
    onPictureKeyChanged: pictures.resetView()

    readonly property alias pictures: pictures
    readonly property bool hasPicture: pictures.hasBefore || pictures.hasAfter
    readonly property bool isWorking: working !== undefined && working !== null
    // Marks on the brand colour: white on the deep violet, dark ink on the
    // light violet of the dark appearance (white would be hard to read there).
    readonly property color onTag: Appearance.onBrand

    objectName: "compare"
    Accessible.role: Accessible.Grouping
    Accessible.name: "Before and after"
    clip: true

    Rectangle {
        anchors.fill: parent
        color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.06)
    }

    ComparePictures {
        id: pictures
        objectName: "comparePictures"
        anchors.fill: parent
        before: view.before
        after: view.after
        afterPatches: view.afterPatches
        pending: view.pending
        afterSize: view.afterSize
        displayScale: Screen.devicePixelRatio
        Accessible.ignored: true
    }

    // The picture area's gestures: a drag (the divider at fit, else a pan),
    // a pinch, a double click, and the wheel for mice: with Ctrl it zooms,
    // without it pans the zoomed pictures.
    DragHandler {
        id: pan
        target: null
        dragThreshold: 2
        onTranslationChanged: if (active) pictures.dragChanged(centroid.position, Qt.point(translation.x, translation.y))
        onActiveChanged: if (!active) pictures.dragEnded()
    }
    PinchHandler {
        id: pinch
        target: null
        property real startScale: 1
        onActiveChanged: {
            if (active) startScale = scale
            else pictures.pinchEnded()
        }
        onScaleChanged: if (active && startScale > 0) pictures.pinchChanged(scale / startScale)
    }
    TapHandler {
        onDoubleTapped: pictures.toggleZoom()
    }
    WheelHandler {
        acceptedModifiers: Qt.ControlModifier
        onWheel: (event) => {
            const steps = event.angleDelta.y / 120
            if (steps === 0) return
            pictures.pinchChanged(Math.pow(1.25, steps))
            pictures.pinchEnded()
        }
    }
    WheelHandler {
        acceptedModifiers: Qt.NoModifier
        onWheel: (event) => {
            // A notch moves 60 points; touchpads give points of their own.
            const hasPixels = event.pixelDelta.x !== 0 || event.pixelDelta.y !== 0
            const dx = hasPixels ? event.pixelDelta.x : event.angleDelta.x / 2
            const dy = hasPixels ? event.pixelDelta.y : event.angleDelta.y / 2
            event.accepted = pictures.panBy(dx, dy)
        }
    }

    BusyIndicator {
        objectName: "pictureSpinner"
        anchors.centerIn: parent
        running: !view.hasPicture && !view.unreadable
        visible: running
    }

    ColumnLayout {
        objectName: "unreadableState"
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 420)
        visible: view.unreadable
        spacing: 10
        Accessible.role: Accessible.StaticText
        Accessible.name: unreadableTitle.text
        Symbol {
            name: "photo.broken"
            color: Appearance.secondaryText
            size: 56
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            id: unreadableTitle
            objectName: "unreadableTitle"
            text: view.tooLarge ? "This picture is too large to open" : "Velmora can\u2019t open this picture"
            font.pixelSize: Appearance.headlineSize + 2
            font.bold: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            objectName: "unreadableDetail"
            text: view.tooLarge
                  ? "It has more pixels than Velmora can work on safely on this computer. Nothing will be saved for it."
                  : "The file may be damaged, cut short or in a form this build cannot read. Nothing will be saved for it."
            color: Appearance.secondaryText
            font.pixelSize: Appearance.calloutSize
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // The divider: a line with its handle, draggable over 44 points.
    Item {
        id: divider
        objectName: "compareSlider"
        Accessible.role: Accessible.Slider
        Accessible.name: "Before and after slider"
        visible: pictures.hasAfter
        x: pictures.dividerX - width / 2
        width: 44
        height: parent.height

        Rectangle {   // the line's soft shadow
            anchors.horizontalCenter: parent.horizontalCenter
            width: 4
            height: parent.height
            color: Qt.rgba(0, 0, 0, 0.2)
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 2
            height: parent.height
            color: "white"
        }
        Rectangle {   // the handle's shadow
            anchors.centerIn: handle
            anchors.verticalCenterOffset: 1
            width: handle.width + 4
            height: handle.height + 4
            radius: 12
            color: Qt.rgba(0, 0, 0, 0.18)
        }
        Rectangle {
            id: handle
            anchors.centerIn: parent
            width: 30
            height: 40
            radius: 10
            color: Appearance.brand
            Symbol {
                anchors.centerIn: parent
                name: "arrow.left.and.right"
                color: view.onTag
                size: 16
                bold: true
            }
        }
        DragHandler {
            target: null
            dragThreshold: 0
            grabPermissions: PointerHandler.TakeOverForbidden
            onActiveChanged: if (active) pictures.dividerDragStarted()
            onTranslationChanged: if (active) pictures.dividerDragged(translation.x)
        }
    }

    // Tags along the top edge.
    Tag {
        objectName: "beforeTag"
        text: "Before"
        maximumWidth: (view.width - 30) / 2
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 10
    }
    Tag {
        objectName: "afterTag"
        visible: pictures.hasAfter
        text: view.engineLabel !== "" ? "After \u00B7 " + view.engineLabel : "After"
        shortText: "After"
        maximumWidth: (view.width - 30) / 2
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 10
    }

    // Zoom controls along the bottom edge.
    Rectangle {
        objectName: "zoomControls"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 10
        opacity: view.hasPicture ? 1 : 0
        enabled: view.hasPicture
        width: zoomRow.implicitWidth + 20
        height: zoomRow.implicitHeight + 12
        radius: height / 2
        color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.85)

        component ZoomButton: AbstractButton {
            id: zb
            property string symbol: ""
            implicitWidth: symbol !== "" ? 26 : label.implicitWidth + 10
            implicitHeight: 24
            focusPolicy: Qt.TabFocus
            Accessible.role: Accessible.Button
            background: Rectangle {
                radius: 6
                color: zb.down ? Qt.rgba(view.onTag.r, view.onTag.g, view.onTag.b, 0.25)
                     : zb.hovered ? Qt.rgba(view.onTag.r, view.onTag.g, view.onTag.b, 0.14) : "transparent"
                border.width: zb.visualFocus ? 1 : 0
                border.color: view.onTag
            }
            contentItem: Item {
                Symbol {
                    anchors.centerIn: parent
                    visible: zb.symbol !== ""
                    name: zb.symbol
                    color: view.onTag
                    size: 17
                }
                Label {
                    id: label
                    anchors.centerIn: parent
                    visible: zb.symbol === ""
                    text: zb.text
                    color: view.onTag
                    font.pixelSize: Appearance.captionSize
                    font.bold: true
                }
            }
        }

        RowLayout {
            id: zoomRow
            anchors.centerIn: parent
            spacing: 6
            ZoomButton {
                objectName: "zoomOut"
                symbol: "minus.magnifyingglass"
                Accessible.name: "Zoom out"
                onClicked: pictures.zoomOut()
            }
            ZoomButton {
                objectName: "zoomFit"
                text: "Fit"
                Accessible.name: "Fit"
                onClicked: pictures.zoomToFit()
            }
            ZoomButton {
                objectName: "zoom100"
                text: "100%"
                Accessible.name: "100%"
                onClicked: pictures.zoomToActualPixels()
            }
            ZoomButton {
                objectName: "zoomIn"
                symbol: "plus.magnifyingglass"
                Accessible.name: "Zoom in"
                onClicked: pictures.zoomIn()
            }
            Label {
                objectName: "zoomReadout"
                Accessible.name: text
                text: pictures.readout
                color: view.onTag
                font.pixelSize: Appearance.captionSize
                horizontalAlignment: Text.AlignRight
                Layout.minimumWidth: 44
            }
        }
    }

    // The progress box while a preview is being made.
    Rectangle {
        objectName: "working"
        Accessible.role: Accessible.ProgressBar
        Accessible.name: workingLabel.text
        visible: view.isWorking
        anchors.centerIn: parent
        width: workingColumn.implicitWidth + 32
        height: workingColumn.implicitHeight + 32
        radius: 14
        color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.9)

        ColumnLayout {
            id: workingColumn
            anchors.centerIn: parent
            spacing: 8
            SlimProgress {
                id: workingBar
                objectName: "workingBar"
                Layout.preferredWidth: 180
                value: view.isWorking ? Texts.workingBarValue(view.working) : 0
                tint: view.onTag
                track: Qt.rgba(tint.r, tint.g, tint.b, 0.3)
            }
            Label {
                id: workingLabel
                objectName: "workingText"
                text: view.isWorking ? Texts.workingText(view.working) : ""
                color: view.onTag
                font.pixelSize: Appearance.calloutSize
                font.bold: true
                Layout.alignment: Qt.AlignHCenter
            }
        }
    }
}
