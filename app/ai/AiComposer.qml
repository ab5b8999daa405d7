// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Ai

// The AI chat's input: Enter sends, Shift+Enter starts a new line; off while an answer is written.
Rectangle {
    id: composer
    required property AiChat chat
    readonly property bool canSend: !chat.sending && input.text.trim().length > 0
    property alias input: input
    height: 70
    color: "white"

    Rectangle {
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 1
        color: "#31497C"
    }

    function submit() {
        if (composer.chat.send(input.text))
            input.text = ""
    }

    ScrollView {
        anchors { left: parent.left; right: sendButton.left; top: parent.top; bottom: parent.bottom
                  margins: 6; topMargin: 7 }
        TextArea {
            id: input
            objectName: "aiInput"
            enabled: !composer.chat.sending
            placeholderText: "Type your message..."
            wrapMode: TextEdit.Wrap
            font.family: "Tahoma"; font.pixelSize: 12
            color: "#000000"
            background: Rectangle { color: "white"; border.color: "#C0C9E0"; radius: 3 }
            Keys.onPressed: event => {
                if ((event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
                        && !(event.modifiers & Qt.ShiftModifier)) {
                    event.accepted = true
                    composer.submit()
                }
            }
        }
    }

    Rectangle {
        id: sendButton
        objectName: "aiSendButton"
        anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter; verticalCenterOffset: 1 }
        width: 58; height: 30
        radius: 5
        color: "#FBFBFB"
        border.color: "#93989C"
        Rectangle { // inner shadow
            anchors.fill: parent
            anchors.margins: 1
            radius: 4
            color: "transparent"
            border.color: "#C0C9E0"
        }
        Text {
            anchors.centerIn: parent
            text: "Send"
            font.family: "Tahoma"; font.pixelSize: 12
            color: composer.canSend ? "#31497C" : "#969C9A"
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: composer.canSend ? Qt.PointingHandCursor : Qt.ArrowCursor
            onClicked: composer.submit()
        }
    }
}
