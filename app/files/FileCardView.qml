// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Files

// The card of a `file` message: name and size, the file-type picture, and the state line with
// the actions, the progress bar or the final text.
Column {
    id: view
    property alias chat: card.chat
    property alias messageId: card.messageId
    property alias senderId: card.senderId
    property alias metadata: card.metadata
    readonly property FileCard card: card
    spacing: 4

    FileCard { id: card }

    Row {
        width: view.width
        spacing: 4
        Text {
            id: nameText
            width: Math.min(implicitWidth, view.width - sizeLabel.implicitWidth - 4)
            text: card.fileName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "Verdana"
            font.pixelSize: 12
            color: "black"
        }
        Text {
            id: sizeLabel
            text: card.sizeText
            textFormat: Text.PlainText
            font.family: "Verdana"
            font.pixelSize: 12
            color: "#666666"
        }
    }

    Image {
        source: card.icon
        width: 64
        height: 64
        fillMode: Image.PreserveAspectFit
        smooth: true
        Accessible.name: card.fileName
    }

    // The state line.
    Column {
        width: view.width
        spacing: 3
        Text {
            objectName: "fileStateText"
            visible: card.stateText.length > 0
            text: card.stateText
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 11
            color: "#2F1AFF"
        }
        TransferProgress {
            visible: card.showProgress
            width: Math.min(view.width, 220)
            value: card.progress
            text: card.progressText
        }
        Text {
            visible: card.detailText.length > 0 && card.showProgress
            text: card.detailText
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 10
            color: "#666666"
        }
        Row {
            spacing: 10
            CardAction { visible: card.canAccept; label: "Accept"; shortcutText: "Alt+W"; shortcutKey: Qt.Key_W
                         onTriggered: card.accept() }
            CardAction { visible: card.canDecline; label: "Decline"; shortcutText: "Alt+Q"; shortcutKey: Qt.Key_Q
                         onTriggered: card.decline() }
            CardAction { visible: card.canCancel; label: "Cancel"; shortcutText: "Alt+Q"; shortcutKey: Qt.Key_Q
                         onTriggered: card.cancel() }
            CardAction { visible: card.canOpen; label: "Open"; shortcutText: "Alt+P"; shortcutKey: Qt.Key_P
                         onTriggered: card.open() }
            CardAction { visible: card.offerFolder; label: "Open Folder"; shortcutText: "Alt+F"
                         shortcutKey: Qt.Key_F; onTriggered: card.openFolder() }
        }
        Text {
            visible: card.savedPath.length > 0
            width: view.width
            text: "Saved to " + card.savedPath
            textFormat: Text.PlainText
            elide: Text.ElideMiddle
            font.family: "Verdana"
            font.pixelSize: 10
            color: "#666666"
        }
        Text {
            visible: card.errorText.length > 0
            width: view.width
            text: card.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "Verdana"
            font.pixelSize: 10
            color: "#C00000"
        }
    }
}
