// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Chat
import Tolvan.Calls

// One action of a call banner: its label with the shortcut in grey parentheses. While its
// request runs the label ends with "..." at half opacity and clicks are ignored; the shortcut
// works while the action has the keyboard focus.
Item {
    id: callAction
    required property string action
    required property string callId
    required property string callType
    required property CallStore calls
    required property ChatWindow chat

    readonly property string label: action === "accept" ? "Accept"
                                    : action === "decline" ? "Decline"
                                    : action === "cancel" ? "Cancel" : "End Call"
    readonly property string shortcut: action === "accept" ? "Alt+W" : "Alt+Q"
    readonly property bool running: calls !== null && calls.pendingAction === action
                                    && calls.pendingCallId === callId
    objectName: "callAction-" + action
    width: row.width
    height: row.height
    opacity: running ? 0.5 : 1.0
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label

    function trigger() {
        if (running || !calls || !chat)
            return
        if (action === "accept")
            calls.answerCall(callId, chat.conversationId, callType)
        else if (action === "decline")
            calls.declineCall(callId)
        else
            calls.endCall(callId, action)
    }

    Keys.onPressed: (event) => {
        const key = callAction.shortcut === "Alt+W" ? Qt.Key_W : Qt.Key_Q
        if (event.key === key && (event.modifiers & Qt.AltModifier)) {
            callAction.trigger()
            event.accepted = true
        }
    }

    Row {
        id: row
        spacing: 3
        Text {
            text: callAction.label + (callAction.running ? "..." : "")
            font.family: "Pixelated Sans Serif"; font.pixelSize: 11
            font.underline: mouse.containsMouse
            color: "#2F1AFF"
        }
        Text {
            text: "(" + callAction.shortcut + ")"
            font.family: "Pixelated Sans Serif"; font.pixelSize: 11
            color: "#808080"
        }
    }
    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: { callAction.forceActiveFocus(); callAction.trigger() }
    }
}
