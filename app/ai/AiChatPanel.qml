// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Ai

// The "AI" tab: a chat with a language model. The chat itself (conversations, model, the answer
// being written) lives with the signed-in screen; this panel shows it while the tab is chosen,
// and takes its input, side list and menus along when it goes.
Rectangle {
    id: panel
    required property AiChat chat
    color: "white"
    clip: true

    AiTopBar {
        id: topBar
        objectName: "aiTopBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        chat: panel.chat
        onConversationsRequested: sideList.open = true
    }

    AiMessageArea {
        id: messageArea
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: sendError.top }
        chat: panel.chat
    }

    // Why the last message went unanswered (e.g. too many answers already being written).
    Text {
        id: sendError
        objectName: "aiSendError"
        anchors { left: parent.left; right: parent.right; bottom: composer.top; margins: 4 }
        height: text.length > 0 ? implicitHeight : 0
        visible: text.length > 0
        text: panel.chat.sendError
        wrapMode: Text.Wrap
        color: "#C00000"
        font.family: "Tahoma"; font.pixelSize: 11
    }

    AiComposer {
        id: composer
        objectName: "aiComposer"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        chat: panel.chat
    }

    AiConversationList {
        id: sideList
        objectName: "aiConversationList"
        anchors.fill: parent
        z: 5
        chat: panel.chat
    }
}
