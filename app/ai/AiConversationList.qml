// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvan.Ai

// The side list of conversations, sliding in from the left over the panel with a veil over the
// rest; choosing a conversation, "New conversation" or a click on the veil closes it.
Item {
    id: side
    required property AiChat chat
    property bool open: false
    visible: open || drawer.x > -drawer.width

    Rectangle {
        id: veil
        anchors.fill: parent
        color: "black"
        opacity: side.open ? 0.2 : 0
        Behavior on opacity { NumberAnimation { duration: 200 } }
        MouseArea {
            anchors.fill: parent
            enabled: side.open
            onClicked: side.open = false
        }
    }

    Rectangle {
        id: drawer
        objectName: "aiConversationDrawer"
        width: 224
        height: parent.height
        x: side.open ? 0 : -width
        Behavior on x { NumberAnimation { duration: 200; easing.type: Easing.OutCubic } }
        color: "white"
        border.color: "#31497C"

        Rectangle {
            id: header
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
            height: 36
            color: "#E6ECF9"
            Text {
                anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                text: "Conversations"
                font.family: "Tahoma"; font.pixelSize: 13; font.bold: true
                color: "#31497C"
            }
            Text {
                objectName: "aiCloseConversations"
                anchors { right: parent.right; rightMargin: 10; verticalCenter: parent.verticalCenter }
                text: "✕"
                font.pixelSize: 14
                color: "#31497C"
                MouseArea {
                    anchors.fill: parent
                    anchors.margins: -4
                    cursorShape: Qt.PointingHandCursor
                    onClicked: side.open = false
                }
            }
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: 1
                color: "#31497C"
            }
        }

        Text {
            anchors { top: header.bottom; topMargin: 16; horizontalCenter: parent.horizontalCenter }
            visible: side.chat.conversationsLoading || list.count === 0
            text: side.chat.conversationsLoading ? "Loading..." : "No conversations yet"
            font.family: "Tahoma"; font.pixelSize: 12
            color: "#808080"
        }

        ListView {
            id: list
            objectName: "aiConversationView"
            anchors { left: parent.left; right: parent.right; top: header.bottom; bottom: parent.bottom
                      margins: 1; topMargin: 2 }
            visible: !side.chat.conversationsLoading
            clip: true
            model: side.chat.conversations
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            delegate: Rectangle {
                id: row
                required property string conversationId
                required property string title
                required property bool active
                width: ListView.view.width
                height: 30
                color: active ? "#31497C" : (rowArea.containsMouse ? "#D8E8F7" : "white")
                MouseArea {
                    id: rowArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        side.chat.chooseConversation(row.conversationId)
                        side.open = false
                    }
                }
                Text {
                    anchors { left: parent.left; leftMargin: 10; right: trash.left; rightMargin: 4
                              verticalCenter: parent.verticalCenter }
                    text: row.title
                    font.family: "Tahoma"; font.pixelSize: 12
                    color: row.active ? "white" : "#31497C"
                    elide: Text.ElideRight
                    ToolTip.visible: rowArea.containsMouse && !trashArea.containsMouse
                    ToolTip.text: row.title
                    ToolTip.delay: 500
                }
                Image {
                    id: trash
                    objectName: "aiDelete_" + row.conversationId
                    anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                    source: "qrc:/trash.png"
                    width: 20; height: 20
                    sourceSize.width: 40; sourceSize.height: 40
                    fillMode: Image.PreserveAspectFit
                    visible: rowArea.containsMouse || trashArea.containsMouse
                    MouseArea {
                        id: trashArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        // Deleting does not also choose the row.
                        onClicked: side.chat.deleteConversation(row.conversationId)
                    }
                    ToolTip.visible: trashArea.containsMouse
                    ToolTip.text: "Delete"
                    ToolTip.delay: 300
                }
            }
        }
    }
}
