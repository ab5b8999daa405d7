// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Ai

// The AI chat's messages as bubbles, the answer being written below them, or the empty state.
Item {
    id: area
    required property AiChat chat
    readonly property bool empty: list.count === 0 && !chat.sending

    Text {
        anchors.centerIn: parent
        visible: area.chat.messagesLoading
        text: "Loading messages..."
        font.family: "Tahoma"; font.pixelSize: 12
        color: "#808080"
    }

    Rectangle {
        id: emptyState
        objectName: "aiEmptyState"
        anchors.fill: parent
        visible: area.empty && !area.chat.messagesLoading
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#C9D9F1" }
            GradientStop { position: 0.5; color: "#F6F6F6" }
            GradientStop { position: 1.0; color: "#C9D9F1" }
        }
        Image {
            anchors { right: parent.right; bottom: parent.bottom }
            source: "qrc:/background-logo.png"
            width: 256
            fillMode: Image.PreserveAspectFit
            sourceSize.width: 256
            opacity: 0.15
        }
        Text {
            objectName: "aiEmptyText"
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 16 }
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: area.chat.activeConversationId.length > 0 ? "Start the conversation!"
                                                            : "Type a message to start a new conversation"
            font.family: "Pixelated Sans Serif"; font.pixelSize: 16
            color: "#31497C"
        }
        Text {
            objectName: "aiResponderNote"
            visible: area.chat.responderNote.length > 0
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 16 }
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: area.chat.responderNote
            font.family: "Tahoma"; font.pixelSize: 11; font.italic: true
            color: "#666666"
        }
    }

    ListView {
        id: list
        objectName: "aiMessageView"
        anchors.fill: parent
        anchors.margins: 6
        visible: !area.empty && !area.chat.messagesLoading
        clip: true
        spacing: 6
        model: area.chat.messages
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        delegate: AiBubble {
            required property string content
            required property bool fromUser
            required property var sources
            width: ListView.view.width
            text: content
            mine: fromUser
            links: sources
            onLinkClicked: url => area.chat.openLink(url)
        }
        footer: Item {
            width: ListView.view.width
            height: streaming.visible ? streaming.height + 6 : 0
            AiBubble {
                id: streaming
                objectName: "aiStreamingBubble"
                y: 6
                width: parent.width
                visible: area.chat.sending
                thinking: area.chat.streamedText.length === 0
                text: thinking ? "AI is thinking..." : area.chat.streamedText
            }
        }
        function toBottom() { Qt.callLater(list.positionViewAtEnd) }
        onCountChanged: toBottom()
        Connections {
            target: area.chat
            function onStreamedTextChanged() { list.toBottom() }
            function onSendingChanged() { list.toBottom() }
        }
    }
}
