// The controls at the right of the work area: what will happen to the
// selected picture, every enhancement and export setting, the engine and the
// model's state, and the two save actions (which only call back: the window
// asks where to save).
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Velmora

ColumnLayout {
    id: panel

    signal save()
    signal batch()

    readonly property var model: App.model
    readonly property var settings: model.settings
    // Re-read whenever anything the plan depends on changes.
    readonly property var selected: (model.selection, model.items.count, App.selectedItem())
    // A picture that could not be opened gets no promise of size or engine.
    readonly property bool hasSelection: selected.id !== undefined && !selected.unreadable
    readonly property var plan: (model.selection, model.settings, model.preferAI, model.modelState,
                                 model.items.count, model.planFor(model.selection))
    readonly property var preview: model.preview
    readonly property bool showTiming: !!preview && model.previewIsCurrent
    readonly property string engine: showTiming ? preview.engine : (hasSelection && plan.engine !== undefined ? plan.engine : "")
    readonly property string engineNote: showTiming ? (preview.refining ? Texts.refiningText(preview.refinedTiles, preview.totalTiles)
                                                                        : Texts.timingLine(preview.engine, preview.engineNote, preview.seconds))
                                                    : (hasSelection && plan.note !== undefined ? plan.note : "")
    readonly property string modelKind: model.modelState.kind

    objectName: "controls"
    Accessible.role: Accessible.Pane
    Accessible.name: "Controls"
    spacing: 14

    function writeSetting(name, value) {
        const next = model.settings
        next[name] = value
        model.settings = next
    }

    // 1. The size line.
    ColumnLayout {
        objectName: "sizeBlock"
        visible: panel.hasSelection
        spacing: 3
        Layout.fillWidth: true
        Label {
            objectName: "selectedName"
            text: panel.hasSelection ? panel.selected.name : ""
            font.pixelSize: Appearance.headlineSize
            font.bold: true
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
        RowLayout {
            objectName: "sizeLine"
            Accessible.role: Accessible.StaticText
            Accessible.name: inputSize.text + " to " + outputSize.text
            spacing: 6
            Label {
                id: inputSize
                text: panel.hasSelection ? panel.selected.sizeText : ""
                font.pixelSize: Appearance.calloutSize
            }
            Symbol { name: "arrow.right"; color: Appearance.brand; size: 14 }
            Label {
                id: outputSize
                objectName: "outputSize"
                text: panel.hasSelection && panel.plan.output !== undefined
                      ? Texts.sizeText(panel.plan.output.width, panel.plan.output.height) : ""
                font.pixelSize: Appearance.calloutSize
                font.bold: true
            }
        }
        Label {
            objectName: "limitedNote"
            visible: panel.hasSelection && panel.plan.limited === true
            text: visible ? Texts.limitedNote(panel.plan.effectiveScale, panel.plan.requested) : ""
            font.pixelSize: Appearance.captionSize
            color: Appearance.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    // 2. The size section.
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Label {
            text: "Make it bigger"
            font.pixelSize: Appearance.headlineSize
            font.bold: true
        }
        SegmentedPicker {
            objectName: "factorPicker"
            label: "Make it bigger"
            Layout.fillWidth: true
            options: [1, 2, 4]
            labels: [Texts.factorLabel(1), Texts.factorLabel(2), Texts.factorLabel(4)]
            value: panel.settings.factor
            onChosen: (value) => panel.writeSetting("factor", value)
        }
    }

    // How much of the model's look is kept, only for a picture the model
    // enlarges (also at 0, where the Lanczos path stands in for it, so that
    // the slider can be moved back up).
    SliderBlock {
        setting: "aiDetail"
        visible: panel.hasSelection && panel.plan.modelEnlarges === true
        title: "AI detail"
        hint: "Less keeps more of the photo's own texture"
        sliderName: "aiDetailSlider"
        value: panel.settings.aiDetail
        onMoved: (value) => panel.writeSetting("aiDetail", value)
        Layout.fillWidth: true
    }

    // 3, 4. Noise and sharpening.
    SliderBlock {
        setting: "denoise"
        title: "Remove noise"
        hint: "Grain and colour speckles"
        sliderName: "denoiseSlider"
        value: panel.settings.denoise
        onMoved: (value) => panel.writeSetting("denoise", value)
        Layout.fillWidth: true
    }
    SliderBlock {
        setting: "sharpen"
        title: "Sharpen"
        hint: "Crisper edges"
        sliderName: "sharpenSlider"
        value: panel.settings.sharpen
        onMoved: (value) => panel.writeSetting("sharpen", value)
        Layout.fillWidth: true
    }

    // 5. Automatic light and colour.
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: "Auto light and colour"
                font.pixelSize: Appearance.headlineSize
                font.bold: true
            }
            Label {
                text: "Automatic fix for exposure, shadows and colour"
                font.pixelSize: Appearance.captionSize
                color: Appearance.secondaryText
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
        }
        ToggleSwitch {
            objectName: "autoToggle"
            Accessible.name: "Auto light and colour"
            checked: panel.settings.autoEnhance
            onToggled: panel.writeSetting("autoEnhance", checked)
        }
    }

    // 6. Its strength, only while it is on.
    SliderBlock {
        setting: "autoStrength"
        visible: panel.settings.autoEnhance
        title: "Auto strength"
        sliderName: "autoSlider"
        value: panel.settings.autoStrength
        onMoved: (value) => panel.writeSetting("autoStrength", value)
        Layout.fillWidth: true
    }

    // 7. The engine box.
    Rectangle {
        objectName: "engineBox"
        Accessible.role: Accessible.Grouping
        Accessible.name: "Engine"
        Layout.fillWidth: true
        implicitHeight: engineColumn.implicitHeight + 20
        radius: 10
        color: Qt.rgba(Appearance.brand.r, Appearance.brand.g, Appearance.brand.b, 0.08)

        ColumnLayout {
            id: engineColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 10
            spacing: 4

            RowLayout {
                objectName: "engineLabel"
                visible: panel.engine !== ""
                Accessible.role: Accessible.StaticText
                Accessible.name: engineTitle.text
                spacing: 6
                Symbol { name: Texts.engineSymbol(panel.engine); color: Appearance.brand; size: 15; bold: true }
                Label {
                    id: engineTitle
                    objectName: "engineTitle"
                    text: panel.engine !== "" ? Texts.engineTitle(panel.engine) : ""
                    font.pixelSize: Appearance.calloutSize
                    font.bold: true
                    color: Appearance.brand
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            Label {
                objectName: "engineNote"
                visible: panel.engine !== "" && text !== ""
                text: panel.engineNote
                font.pixelSize: Appearance.captionSize
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            ColumnLayout {
                visible: panel.modelKind === "downloading"
                spacing: 3
                Layout.fillWidth: true
                SlimProgress {
                    objectName: "modelProgress"
                    value: panel.model.modelState.progress
                    Layout.fillWidth: true
                }
                Label {
                    text: "Getting the on-device AI model (a one-time download of " + Texts.modelDownloadSize() + ")"
                    font.pixelSize: Appearance.captionSize
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }
            }
            TintButton {
                objectName: "getUpscaler"
                visible: panel.modelKind === "downloadNeeded"
                text: "Get the AI upscaler"
                onClicked: panel.model.downloadModelIfNeeded()
            }
            TintButton {
                objectName: "retryDownload"
                visible: panel.modelKind === "failed"
                text: "Try the AI model download again"
                onClicked: panel.model.downloadModelIfNeeded()
            }
        }
    }

    // 8. Divider.
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Appearance.separator
    }

    // 9. The save section.
    ColumnLayout {
        objectName: "saveSection"
        Accessible.role: Accessible.Grouping
        Accessible.name: "Save"
        spacing: 8
        Layout.fillWidth: true

        RowLayout {
            Layout.fillWidth: true
            Label {
                text: "Save as"
                font.pixelSize: Appearance.headlineSize
                font.bold: true
            }
            Item { Layout.fillWidth: true }
            SegmentedPicker {
                objectName: "formatPicker"
                label: "Save as"
                // Narrower in the narrow panel of the smallest window, so
                // that the row fits beside the scroll bar.
                Layout.fillWidth: true
                Layout.preferredWidth: 200
                Layout.maximumWidth: 200
                Layout.minimumWidth: 150
                options: ["jpeg", "heic", "png"]
                labels: ["JPEG", "HEIC", "PNG"]
                value: panel.settings.format
                onChosen: (value) => panel.writeSetting("format", value)
            }
        }
        RowLayout {
            objectName: "qualityRow"
            visible: panel.settings.format !== "png"
            Layout.fillWidth: true
            spacing: 8
            Label {
                text: "Quality"
                font.pixelSize: Appearance.calloutSize
            }
            Slider {
                objectName: "qualitySlider"
                Accessible.name: "Quality"
                readonly property var range: App.settingRange("quality")
                from: range.from
                to: range.to
                topPadding: 2
                bottomPadding: 2
                value: panel.settings.quality
                stepSize: range.step
                onMoved: panel.writeSetting("quality", value)
                Keys.onPressed: (event) => {
                    const step = event.key === Qt.Key_PageUp ? 10 * stepSize : event.key === Qt.Key_PageDown ? -10 * stepSize : 0
                    if (step === 0) return
                    const per = Math.round(1 / stepSize)
                    panel.writeSetting("quality", Math.round(Math.min(to, Math.max(from, value + step)) * per) / per)
                    event.accepted = true
                }
                Layout.fillWidth: true
            }
            Label {
                objectName: "qualityValue"
                text: Texts.wholePercent(panel.settings.quality) + "%"
                font.pixelSize: Appearance.calloutSize
                horizontalAlignment: Text.AlignRight
                Layout.preferredWidth: 44
            }
        }
        Label {
            objectName: "formatWarning"
            visible: !App.canWrite(panel.settings.format)
            text: visible ? Texts.cannotWriteText(panel.settings.format) : ""
            font.pixelSize: Appearance.captionSize
            color: Appearance.orange
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: "The original is never changed: a new copy is saved, with its date and place."
            font.pixelSize: Appearance.captionSize
            color: Appearance.secondaryText
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        TintButton {
            objectName: "saveButton"
            look: "prominent"
            controlSize: "large"
            symbol: "square.and.arrow.down"
            text: panel.model.saving ? "Saving\u2026" : "Save this picture"
            enabled: panel.hasSelection && !panel.model.saving && !panel.model.batchRunning
            Layout.fillWidth: true
            onClicked: panel.save()
        }
        TintButton {
            objectName: "batchButton"
            controlSize: "large"
            symbol: "square.stack.3d.up"
            text: Texts.batchButtonTitle(panel.model.openableCount)
            enabled: panel.model.items.count >= 2 && panel.model.openableCount > 0 && !panel.model.saving
                     && !panel.model.batchRunning
            Layout.fillWidth: true
            onClicked: panel.batch()
        }
    }
}
