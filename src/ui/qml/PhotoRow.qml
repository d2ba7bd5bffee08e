// One row of the photo list: the thumbnail, the name and the status line;
// compact, the thumbnail alone with its state as a badge or a bar under it,
// and the name and state in a tool tip.
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

Item {
    id: row

    required property int index
    required property string itemId
    required property string name
    required property string sizeText
    required property var thumb
    required property string status
    required property real fraction
    required property string message
    required property bool unreadable
    required property bool tooLarge
    property bool selected: false
    property bool compact: false
    signal pressed(int button, point position)

    objectName: "photoRow"
    Accessible.role: Accessible.ListItem
    Accessible.name: name
    Accessible.selected: selected
    implicitHeight: content.implicitHeight + 12

    Rectangle {
        anchors.fill: parent
        anchors.leftMargin: 6
        anchors.rightMargin: 6
        radius: 8
        color: row.selected ? Appearance.selection : hover.hovered ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent"
    }

    HoverHandler { id: hover }
    ToolTip.visible: compact && hover.hovered
    ToolTip.delay: 500
    ToolTip.text: name + "\n" + (status === "saved" || status === "failed" ? message
                                 : unreadable ? (tooLarge ? "Too large to open" : "Can\u2019t be opened")
                                 : status === "queued" ? "Waiting\u2026" : sizeText)
    TapHandler {
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        onTapped: (point, button) => row.pressed(button, point.position)
    }

    RowLayout {
        id: content
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: row.compact ? 6 : 14
        anchors.rightMargin: row.compact ? 6 : 14
        spacing: 10

        Item {
            objectName: "rowPicture"
            Layout.preferredWidth: 44
            Layout.preferredHeight: row.compact ? 50 : 44
            Layout.alignment: row.compact ? Qt.AlignHCenter | Qt.AlignVCenter : Qt.AlignVCenter
            Image {
                id: picture
                objectName: "rowThumbnail"
                width: 44
                height: 44
                source: Thumbnails.url(row.thumb)
                sourceSize: Qt.size(44 * Screen.devicePixelRatio, 44 * Screen.devicePixelRatio)
                fillMode: Image.PreserveAspectCrop
                asynchronous: true
                smooth: true
                visible: source !== "" && status !== Image.Error && !row.unreadable
                Accessible.ignored: true
            }
            Rectangle {
                width: 44
                height: 44
                visible: !picture.visible
                radius: 6
                color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.1)
                Symbol {
                    objectName: row.unreadable ? "brokenMark" : ""
                    anchors.centerIn: parent
                    name: row.unreadable ? "photo.broken" : "photo"
                    color: row.unreadable ? Appearance.red : Appearance.brand
                    size: 24
                }
            }
            // The state, compact: a badge in the corner, a bar while saved.
            Rectangle {
                objectName: "rowBadge"
                visible: row.compact && badge.name !== ""
                x: 44 - width + 4
                y: -4
                width: 18
                height: 18
                radius: 9
                color: Appearance.textBackground
                Symbol {
                    id: badge
                    anchors.centerIn: parent
                    name: row.status === "saved" ? "checkmark.circle.fill"
                        : row.status === "failed" || row.unreadable ? "exclamationmark.triangle.fill" : ""
                    color: row.status === "saved" ? Appearance.green : Appearance.red
                    size: 14
                }
            }
            SlimProgress {
                visible: row.compact && (row.status === "working" || row.status === "queued")
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                thickness: 4
                value: row.status === "working" ? row.fraction : 0
            }
        }

        ColumnLayout {
            visible: !row.compact
            spacing: 2
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            Label {
                text: row.name
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
                font.pixelSize: Appearance.bodySize
            }
            Loader {
                objectName: "statusLine"
                Layout.fillWidth: true
                sourceComponent: row.status === "queued" ? queued
                               : row.status === "working" ? working
                               : row.status === "saved" ? saved
                               : row.status === "failed" ? failed
                               : row.unreadable ? unopened
                               : ready
            }
        }
    }

    Component {
        id: ready
        Label {
            text: row.sizeText
            font.pixelSize: Appearance.captionSize
            color: Appearance.secondaryText
        }
    }
    Component {
        id: unopened
        Label {
            text: row.tooLarge ? "Too large to open" : "Can\u2019t be opened"
            font.pixelSize: Appearance.captionSize
            color: Appearance.red
        }
    }
    Component {
        id: queued
        Label {
            text: "Waiting\u2026"
            font.pixelSize: Appearance.captionSize
            color: Appearance.brand
        }
    }
    Component {
        id: working
        Item {
            implicitHeight: 14
            SlimProgress {
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                thickness: 5
                value: row.fraction
            }
        }
    }
    Component {
        id: saved
        RowLayout {
            spacing: 4
            Symbol { name: "checkmark.circle.fill"; color: Appearance.green; size: 12; Layout.alignment: Qt.AlignTop }
            Label {
                text: row.message
                color: Appearance.green
                font.pixelSize: Appearance.captionSize
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
    Component {
        id: failed
        RowLayout {
            spacing: 4
            Symbol { name: "exclamationmark.triangle.fill"; color: Appearance.red; size: 12; Layout.alignment: Qt.AlignTop }
            Label {
                text: row.message
                color: Appearance.red
                font.pixelSize: Appearance.captionSize
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }
}
