// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Voice

// The player of a voice message: play/pause, position / length, the seek bar and a note sign.
Rectangle {
    id: view
    property alias chat: player.chat
    property alias clipUrl: player.clipUrl
    property alias duration: player.duration
    readonly property VoicePlayer player: player
    implicitWidth: 320
    implicitHeight: 30
    color: failed ? "transparent" : "#E6ECF9"
    border.color: failed ? "transparent" : "#7FA8D1"
    radius: 3
    readonly property bool failed: player.errorText.length > 0

    VoicePlayer { id: player }

    Text {
        visible: view.failed
        anchors { left: parent.left; verticalCenter: parent.verticalCenter }
        text: player.errorText
        font.family: "Verdana"; font.pixelSize: 11
        color: "red"
    }

    Row {
        visible: !view.failed
        anchors { left: parent.left; leftMargin: 6; right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
        spacing: 6
        Rectangle {
            width: 22; height: 22
            color: "#31497C"
            anchors.verticalCenter: parent.verticalCenter
            PlayGlyph { anchors.centerIn: parent; symbol: player.buttonText }
            MouseArea {
                id: playArea
                anchors.fill: parent
                hoverEnabled: true
                cursorShape: Qt.PointingHandCursor
                onClicked: player.togglePlay()
            }
            ToolTip.visible: playArea.containsMouse && player.ready
            ToolTip.text: player.buttonTip
        }
        Text {
            id: times
            anchors.verticalCenter: parent.verticalCenter
            text: player.timeText
            font.family: "Verdana"; font.pixelSize: 10; color: "#31497C"
        }
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(96, view.width - 12 - x - note.width - 6)
            height: 6
            radius: 3
            color: "#7FA8D1"
            Rectangle {
                height: parent.height
                radius: 3
                width: parent.width * player.fill
                color: "#31497C"
            }
            MouseArea {
                anchors.fill: parent
                anchors.margins: -4
                cursorShape: Qt.PointingHandCursor
                onClicked: (mouse) => player.seek((mouse.x - 4) / (width - 8))
            }
        }
        Text { id: note; anchors.verticalCenter: parent.verticalCenter; text: "\u266A"; font.pixelSize: 12; color: "#31497C" }
    }
}
