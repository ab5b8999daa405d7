// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Calls
import Tolvan.Files
import Tolvan.Voice
import Tolvan.Chat

// One message: the header line ("Ann says:") and the body, indented. Text bodies are drawn as
// plain text pieces with the emoticon pictures between them; nothing in a message is markup.
Column {
    id: entry
    required property string header
    required property string kind
    required property var runs
    required property color color
    required property bool bold
    required property bool italic
    required property string imageSource
    required property string winkSource
    required property string winkType
    required property bool pending
    required property var callLine
    // The window the list belongs to (call lines, file cards and voice players act through it).
    property ChatWindow chat: null
    required property string messageId
    required property string senderId
    required property var metadata
    spacing: 2
    opacity: pending ? 0.7 : 1.0

    Text {
        visible: entry.header.length > 0
        width: entry.width
        text: entry.header
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: "Verdana"
        font.pixelSize: 11
        color: "#666666"
    }

    Item {
        width: entry.width
        height: body.item ? body.item.height : 0
        Loader {
            id: body
            x: 12
            width: parent.width - 12
            // Text stands in for what has no view of its own.
            sourceComponent: entry.kind === "call" ? callBody
                           : entry.kind === "file" && entry.chat ? fileBody
                           : entry.kind === "voice" && entry.chat ? voiceBody
                           : entry.kind === "image" && entry.imageSource.length > 0 ? imageBody
                           : entry.kind === "wink" && entry.winkSource.length > 0 ? winkBody
                           : textBody
        }
    }

    Component {
        id: textBody
        Flow {
            width: body.width
            Repeater {
                model: entry.runs
                delegate: Loader {
                    required property var modelData
                    sourceComponent: modelData.kind === "emoticon" ? emoticonPiece : textPiece
                    property var run: modelData
                }
            }
        }
    }
    Component {
        id: textPiece
        Text {
            text: parent ? parent.run.text : ""
            // A word longer than the line breaks anywhere instead of running past the edge.
            width: Math.min(implicitWidth, body.width)
            wrapMode: Text.WrapAnywhere
            textFormat: Text.PlainText
            font.family: "Verdana"
            font.pixelSize: 12
            font.bold: entry.bold
            font.italic: entry.italic
            color: entry.color
        }
    }
    Component {
        id: emoticonPiece
        AnimatedImage {
            width: 20; height: 20
            source: parent ? parent.run.source : ""
            HoverHandler { id: emoticonHover }
            ToolTip.visible: emoticonHover.hovered
            ToolTip.text: parent ? parent.run.text : ""
            Accessible.name: parent ? parent.run.name : ""
        }
    }
    // The loader stretches its item across the list; cards and players sit in a holder of that
    // width so that they keep their own (at most 320 px).
    Component {
        id: fileBody
        Item {
            height: card.height
            FileCardView {
                id: card
                width: Math.min(body.width, 320)
                chat: entry.chat
                messageId: entry.messageId
                senderId: entry.senderId
                metadata: entry.metadata
            }
        }
    }
    Component {
        id: voiceBody
        Item {
            height: voicePlayer.height
            VoicePlayerView {
                id: voicePlayer
                width: Math.min(body.width, 320)
                chat: entry.chat
                clipUrl: entry.metadata.voiceClipUrl || ""
                duration: Number(entry.metadata.duration) || 0
            }
        }
    }
    Component {
        id: imageBody
        Image {
            source: entry.imageSource
            width: Math.min(implicitWidth, body.width)
            fillMode: Image.PreserveAspectFit
            Accessible.name: "Handwriting"
        }
    }
    Component {
        id: winkBody
        // At most 200 px wide, left-aligned; a white rim over the edge rounds its corners.
        Item {
            height: winkPicture.height
            AnimatedImage {
                id: winkPicture
                source: entry.winkSource
                width: Math.min(implicitWidth, 200)
                height: implicitWidth > 0 ? implicitHeight * width / implicitWidth : 0
                fillMode: Image.PreserveAspectFit
                Accessible.name: entry.winkType
            }
            Rectangle {
                x: -4; y: -4
                width: winkPicture.width + 8; height: winkPicture.height + 8
                radius: 12
                color: "transparent"
                border.width: 4
                border.color: "white"
            }
        }
    }
    Component {
        id: callBody
        CallLine { width: body.width; line: entry.callLine; chat: entry.chat }
    }
}
