// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Voice
import Tolvan.Winks
import Tolvan.Chat

// The composer: the tool row, the message box or the handwriting canvas with its "Send" button,
// and the bottom strip with the typing indicator or status line and the Handwrite/Type tabs.
Rectangle {
    id: composerBox
    required property ChatWindow chat
    // Why a file was not sent, shown in the status line for a moment.
    property string fileNotice: ""
    // A picker or popup of the composer is showing (Esc closes it before the window).
    readonly property bool popupOpen: composer.formatPopupOpen || composer.paletteOpen
                                      || composer.emoticonPickerOpen || mediaPicker.open
    readonly property var composer: chat.composer
    color: "white"
    border.color: "#31497C"
    radius: 6
    clip: false

    component StripGradient: Gradient {
        GradientStop { position: 0.0; color: "#D8E8F7" }
        GradientStop { position: 0.5; color: "#F5F2F9" }
        GradientStop { position: 1.0; color: "#D8E8F7" }
    }

    Rectangle {
        id: toolRow
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
        height: 38
        radius: 6
        gradient: StripGradient {}
        Row {
            anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
            spacing: 6
            ComposerTool { id: fontTool; source: "qrc:/text.png"; tip: "Font"
                           onClicked: composerBox.composer.formatPopupOpen = !composerBox.composer.formatPopupOpen }
            ComposerTool { id: emoticonTool; source: "qrc:/emoticon.png"; tip: "Emoticons"
                           onClicked: composerBox.composer.emoticonPickerOpen = !composerBox.composer.emoticonPickerOpen }
            ComposerTool { objectName: "voiceClipButton"
                           source: recorder.shown ? "qrc:/audio-recording.png" : "qrc:/audio-clip.png"
                           tip: "Voice Clip"
                           enabled: recorder.available && composerBox.composer.mode === "type"
                           onClicked: recorder.shown ? recorder.cancel() : recorder.open() }
            ComposerTool { id: winksTool; objectName: "winksButton"; source: "qrc:/wink.png"; tip: "Winks"
                           onClicked: mediaPicker.toggle() }
            ComposerTool { objectName: "nudgeButton"; source: "qrc:/nudge.png"; tip: "Nudge"
                           opacity: nudges.pending ? 0.5 : 1.0
                           onClicked: nudges.send() }
        }
    }

    Item {
        id: inputRow
        anchors { left: parent.left; right: parent.right; top: toolRow.bottom; bottom: strip.top; margins: 4 }

        // The voice recorder takes the message box's place while it shows.
        VoiceRecorderPanel {
            objectName: "voiceRecorderPanel"
            visible: recorder.shown && composerBox.composer.mode === "type"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter }
            recorder: recorder
        }

        ScrollView {
            id: textScroll
            visible: composerBox.composer.mode === "type" && !recorder.shown
            anchors { left: parent.left; right: typeSend.left; top: parent.top; bottom: parent.bottom; rightMargin: 4 }
            TextArea {
                id: messageBox
                objectName: "messageBox"
                text: composerBox.composer.text
                onTextChanged: composerBox.composer.text = text
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                enabled: !composerBox.chat.sending && !composerBox.chat.blocked
                placeholderText: composerBox.chat.blocked ? "Cannot send messages to blocked contact" : "Type a message..."
                font.family: "Verdana"
                font.pixelSize: 12
                font.bold: composerBox.composer.bold
                font.italic: composerBox.composer.italic
                color: composerBox.composer.color.length > 0 ? composerBox.composer.color : "black"
                background: null
                Keys.onPressed: (event) => {
                    // Tab moves the focus on, as in every other field; it never types a tab.
                    if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) {
                        const next = messageBox.nextItemInFocusChain(event.key === Qt.Key_Tab)
                        if (next && next !== messageBox)
                            next.forceActiveFocus(event.key === Qt.Key_Tab ? Qt.TabFocusReason
                                                                           : Qt.BacktabFocusReason)
                        event.accepted = true
                        return
                    }
                    if (composerBox.composer.handleKey(event.key, event.modifiers))
                        event.accepted = true
                }
                Connections {
                    target: composerBox.composer
                    function onCaretRequested(position) {
                        messageBox.forceActiveFocus()
                        messageBox.cursorPosition = position
                    }
                }
            }
        }
        SendButton {
            id: typeSend
            visible: composerBox.composer.mode === "type" && !recorder.shown
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            active: composerBox.chat.canSend
            onClicked: composerBox.chat.send()
        }

        Loader {
            id: canvasLoader
            // The canvas starts empty each time it is shown.
            active: composerBox.composer.mode === "handwrite"
            anchors { left: parent.left; right: drawSend.left; verticalCenter: parent.verticalCenter; rightMargin: 4 }
            height: 45
            sourceComponent: HandwritingCanvas {
                objectName: "handwritingCanvas"
                Rectangle { anchors.fill: parent; color: "transparent"; border.color: "#93989C" }
            }
        }
        SendButton {
            id: drawSend
            visible: composerBox.composer.mode === "handwrite"
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            active: composerBox.chat.canSendHandwriting && canvasLoader.item !== null && canvasLoader.item.hasDrawing
            onClicked: composerBox.chat.sendHandwriting(canvasLoader.item.toDataUrl())
        }
        Connections {
            target: composerBox.chat
            function onHandwritingSent() { if (canvasLoader.item) canvasLoader.item.clear() }
        }
    }

    Rectangle {
        id: strip
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 1 }
        height: 22
        radius: 6
        gradient: StripGradient {}
        TypingIndicator {
            visible: composerBox.chat.typingText.length > 0
            text: composerBox.chat.typingText
            anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
        }
        Text {
            objectName: "statusLine"
            visible: composerBox.chat.typingText.length === 0
            anchors { left: parent.left; leftMargin: 6; right: tabs.left; verticalCenter: parent.verticalCenter }
            // A refused nudge or file says why here for a moment.
            readonly property string notice: nudges.notice.length > 0 ? nudges.notice
                                           : composerBox.fileNotice.length > 0 ? composerBox.fileNotice
                                           : recorder.errorText
            text: notice.length > 0 ? notice : composerBox.chat.statusLine
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 10
            color: notice.length > 0 ? "#C00000" : "#31497C"
        }
        Row {
            id: tabs
            anchors { right: parent.right; rightMargin: 6; bottom: parent.bottom }
            ComposerTab { text: "Handwrite"; active: composerBox.composer.mode === "handwrite"
                          onClicked: composerBox.composer.mode = "handwrite" }
            ComposerTab { text: "Type"; active: composerBox.composer.mode === "type"
                          onClicked: composerBox.composer.mode = "type" }
        }
    }

    FormatPopup {
        composer: composerBox.composer
        x: fontTool.x + 6
        y: -height - 4
    }
    NudgeController { id: nudges; objectName: "nudges"; chat: composerBox.chat }
    VoiceRecorder { id: recorder; objectName: "voiceRecorder"; chat: composerBox.chat }
    // Switching to handwriting hides the recorder without sending; switching back to typing
    // shows a fresh one, which records anew.
    Connections {
        target: composerBox.composer
        property bool reopen: false
        function onModeChanged() {
            if (composerBox.composer.mode !== "type") {
                reopen = recorder.shown
                recorder.cancel()
            } else if (reopen) {
                reopen = false
                recorder.open()
            }
        }
    }
    MediaPicker { id: mediaPicker; objectName: "mediaPicker"; chat: composerBox.chat }
    MediaPickerPanel {
        objectName: "mediaPickerPanel"
        picker: mediaPicker
        x: 0
        y: -height - 4
    }
    // Made when first opened: a window that never shows the picker never loads its pictures.
    Loader {
        active: composerBox.composer.emoticonPickerOpen || item !== null
        sourceComponent: EmoticonPicker {
            composer: composerBox.composer
            x: 0
            y: -height - 4
            onChosen: (emoticonId) => composerBox.composer.insertEmoticon(emoticonId, messageBox.selectionStart,
                                                                          messageBox.selectionEnd)
        }
    }
}
