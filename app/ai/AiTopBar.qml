// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Ai

// The AI chat's top bar: the side list button, the conversation's title, the model button with
// its menu, and "New conversation".
Rectangle {
    id: bar
    required property AiChat chat
    signal conversationsRequested()
    height: 40
    color: "#E6ECF9"

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 1
        color: "#31497C"
    }

    Text {
        id: menuButton
        objectName: "aiConversationsButton"
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        text: "☰"
        font.pixelSize: 18
        color: "#31497C"
        MouseArea {
            id: menuArea
            anchors.fill: parent
            anchors.margins: -4
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.conversationsRequested()
        }
        ToolTip.visible: menuArea.containsMouse
        ToolTip.text: "Open conversations"
        ToolTip.delay: 300
    }

    Text {
        anchors { left: menuButton.right; leftMargin: 8; right: modelButton.left; rightMargin: 6
                  verticalCenter: parent.verticalCenter }
        text: bar.chat.title
        font.family: "Tahoma"; font.pixelSize: 13; font.bold: true
        color: "#31497C"
        elide: Text.ElideRight
    }

    Rectangle {
        id: modelButton
        objectName: "aiModelButton"
        anchors { right: newButton.left; rightMargin: 6; verticalCenter: parent.verticalCenter }
        height: 24
        width: modelRow.implicitWidth + 12
        radius: 3
        color: modelArea.containsMouse ? "#F3F6FC" : "white"
        border.color: "#A1A4B9"
        Row {
            id: modelRow
            anchors.centerIn: parent
            spacing: 4
            Image {
                anchors.verticalCenter: parent.verticalCenter
                visible: bar.chat.modelIcon.length > 0
                source: bar.chat.modelIcon
                width: 16; height: 16
                sourceSize.width: 32; sourceSize.height: 32
                fillMode: Image.PreserveAspectFit
            }
            Text {
                objectName: "aiModelLabel"
                anchors.verticalCenter: parent.verticalCenter
                text: bar.chat.modelLabel
                font.family: "Tahoma"; font.pixelSize: 11
                color: "#31497C"
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "▾"
                font.pixelSize: 10
                color: "#31497C"
            }
        }
        MouseArea {
            id: modelArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: modelMenu.opened ? modelMenu.close() : modelMenu.open()
        }
        ToolTip.visible: modelArea.containsMouse && !modelMenu.opened
        ToolTip.text: "Select model"
        ToolTip.delay: 300

        AiModelMenu {
            id: modelMenu
            objectName: "aiModelMenu"
            chat: bar.chat
            // Right edges aligned, just below the button.
            x: modelButton.width - width
            y: modelButton.height + 2
        }
    }

    Image {
        id: newButton
        objectName: "aiNewConversationButton"
        anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
        source: "qrc:/chat-plus.png"
        width: 32; height: 32
        sourceSize.width: 64; sourceSize.height: 64
        fillMode: Image.PreserveAspectFit
        MouseArea {
            id: newArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: bar.chat.newConversation()
        }
        ToolTip.visible: newArea.containsMouse
        ToolTip.text: "New conversation"
        ToolTip.delay: 300
    }
}
