// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Chat
import Tolvan.Voice

// The voice-clip recorder in place of the message box: while recording a pulsing dot, the time
// and the minute's bar with "Stop" at its right; once stopped "Cancel" at the left, the clip's play
// button, position / length and its bar. Cancel never sits where Stop was: a second click on a
// Stop that was slow to answer must not throw the recording away. "Send" sits at the right end.
Item {
    id: panel
    required property VoiceRecorder recorder
    height: 45
    readonly property bool recording: recorder.phase === "recording"

    Rectangle {
        id: box
        anchors { left: parent.left; right: send.left; rightMargin: 4; top: parent.top; bottom: parent.bottom }
        color: "#E6ECF9"
        border.color: "#7FA8D1"
        radius: 3

        Row {
            anchors { left: parent.left; leftMargin: 8; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 8

            RecorderButton {
                objectName: "recorderCancel"
                visible: !panel.recording
                anchors.verticalCenter: parent.verticalCenter
                text: "Cancel"
                onClicked: panel.recorder.cancel()
            }

            // Recording.
            Rectangle {
                visible: panel.recording
                anchors.verticalCenter: parent.verticalCenter
                width: 12; height: 12; radius: 6
                color: "red"
                SequentialAnimation on opacity {
                    running: panel.recording
                    loops: Animation.Infinite
                    NumberAnimation { from: 1.0; to: 0.3; duration: 600 }
                    NumberAnimation { from: 0.3; to: 1.0; duration: 600 }
                }
            }
            Text {
                visible: panel.recording
                anchors.verticalCenter: parent.verticalCenter
                text: "Recording..."
                font.family: "Pixelated Sans Serif"; font.pixelSize: 11; color: "#31497C"
            }

            // Stopped: the clip's play button.
            Rectangle {
                objectName: "clipPlayButton"
                visible: !panel.recording
                anchors.verticalCenter: parent.verticalCenter
                width: 22; height: 22
                color: "#31497C"
                PlayGlyph {
                    anchors.centerIn: parent
                    symbol: panel.recorder.playing ? "\u23F8" : "\u25B6"
                }
                MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: panel.recorder.togglePlay() }
            }

            Text {
                id: time
                objectName: "recorderTime"
                anchors.verticalCenter: parent.verticalCenter
                text: panel.recorder.timeText
                font.family: "Pixelated Sans Serif"; font.pixelSize: 11; color: "#31497C"
            }

            Rectangle {
                id: bar
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(40, box.width - 16 - x - action.width - 8)
                height: 10
                color: "white"
                border.color: "black"
                Rectangle {
                    x: 1; y: 1
                    height: parent.height - 2
                    width: Math.max(0, (parent.width - 2) * panel.recorder.fill)
                    color: panel.recording ? "#3CB043" : "#31497C"
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: !panel.recording
                    onClicked: (mouse) => panel.recorder.seek(mouse.x / width)
                }
            }

            RecorderButton {
                id: action
                objectName: "recorderStop"
                visible: panel.recording
                anchors.verticalCenter: parent.verticalCenter
                text: "Stop"
                onClicked: panel.recorder.stop()
            }
        }
    }

    SendButton {
        id: send
        objectName: "voiceSendButton"
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
        // Always drawn active; it sends only once a clip exists.
        active: true
        onClicked: panel.recorder.send()
    }
}
