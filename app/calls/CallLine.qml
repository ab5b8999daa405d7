// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Chat
import Tolvan.Calls

// A call message in the list: while the call rings or goes on, a banner with its actions; after
// it, one italic line under a short grey rule.
Column {
    id: callLine
    required property var line
    required property ChatWindow chat
    readonly property CallStore calls: chat ? chat.calls : null
    spacing: 3

    readonly property color lineColor: line.color === "red" ? "red"
                                       : line.color === "grey" ? "#808080" : "#0000CC"

    Rectangle { width: 64; height: 1; color: "#C0C0C0" }

    Text {
        width: callLine.width
        text: callLine.line.text || ""
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: "Pixelated Sans Serif"
        font.pixelSize: 11
        font.italic: true
        color: callLine.lineColor
    }

    Row {
        visible: callLine.line.banner === true
        spacing: 12
        Repeater {
            model: callLine.line.banner === true ? callLine.line.actions : []
            delegate: CallAction {
                required property string modelData
                action: modelData
                callId: callLine.line.callId
                callType: callLine.line.callType
                calls: callLine.calls
                chat: callLine.chat
            }
        }
    }
}
