// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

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
        anchors { left: parent.left; right: parent.right; top: topBar.bottom; bottom: composer.top }
        chat: panel.chat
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
