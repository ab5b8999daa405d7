// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Controls
import Tolvan.Files
import Tolvan.Ui
import Tolvan.Winks
import Tolvan.Chat

// The chat window's page: chrome, toolbar band, conversation panel with the composer, and the
// display-picture column. Everything it shows comes from its ChatWindow.
Item {
    id: root
    required property PageContext page
    property alias chat: chat
    implicitWidth: 520
    implicitHeight: 560

    ChatWindow {
        id: chat
        page: root.page
    }

    FileSender {
        id: fileSender
        objectName: "fileSender"
        chat: chat
    }

    readonly property color frameBlue: "#0831D9"
    readonly property color frameColor: chat.blinkOrange ? "#d8660c" : frameBlue

    // Window body behind everything: the light gradient and the background picture.
    Rectangle {
        id: body
        anchors.fill: parent
        radius: 8
        border.color: root.frameColor
        border.width: 1
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#c9d9f1" }
            GradientStop { position: 0.5; color: "#f6f6f6" }
            GradientStop { position: 1.0; color: "#c9d9f1" }
        }
        clip: true
        Image {
            anchors { right: parent.right; bottom: parent.bottom }
            source: "qrc:/quib-background.png"
            width: 600
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
    }

    // Outer edge pieces.
    Image { anchors { left: parent.left; top: titleBar.bottom; bottom: cornerLeft.top } width: 4
            source: "qrc:/main-left.png"; fillMode: Image.TileVertically }
    Image { anchors { right: parent.right; top: titleBar.bottom; bottom: cornerRight.top } width: 4
            source: "qrc:/main-right.png"; fillMode: Image.TileVertically }
    Image { anchors { left: cornerLeft.right; right: cornerRight.left; bottom: parent.bottom } height: 4
            source: "qrc:/main-bottom.png"; fillMode: Image.TileHorizontally }
    Image { id: cornerLeft; anchors { left: parent.left; bottom: parent.bottom } width: 8; height: 8
            source: "qrc:/main-corner-left.png" }
    Image { id: cornerRight; anchors { right: parent.right; bottom: parent.bottom } width: 8; height: 8
            source: "qrc:/main-corner-right.png" }

    TitleBar {
        id: titleBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: chat.title
        // The unread blink tints the bar orange in its second half-second.
        alert: chat.blinkOrange
        closeOnEscape: !composer.popupOpen
    }

    Row {
        id: menuRow
        anchors { left: parent.left; top: titleBar.bottom; leftMargin: 6; topMargin: 1 }
        height: 20
        Repeater {
            model: ["File", "Edit", "Actions", "Tools", "Help"]
            delegate: MenuBarLabel { required property string modelData; text: modelData }
        }
    }

    ChatToolbar {
        id: toolbar
        chat: chat
        files: fileSender
        windowWidth: root.width
        anchors { left: parent.left; right: parent.right; top: menuRow.bottom; leftMargin: 4; rightMargin: 4 }
        onHandwritingRequested: chat.composer.mode = "handwrite"
    }

    Item {
        id: main
        anchors { left: parent.left; right: parent.right; top: toolbar.bottom; bottom: parent.bottom
                  leftMargin: 8; rightMargin: 8; topMargin: 6; bottomMargin: 10 }

        Column {
            id: leftColumn
            anchors { left: parent.left; top: parent.top; bottom: parent.bottom
                      right: pictures.visible ? pictures.left : parent.right; rightMargin: pictures.visible ? 8 : 0 }
            spacing: 6

            ConversationPanel {
                id: conversationPanel
                width: parent.width
                chat: chat
                listHeight: Math.max(60, root.height - 306)
            }
            ChatComposer {
                id: composer
                width: parent.width
                height: parent.height - conversationPanel.height - parent.spacing
                chat: chat
                fileNotice: fileSender.notice
            }
        }

        Column {
            id: pictures
            objectName: "pictureColumn"
            visible: root.width >= 470
            anchors { right: parent.right; top: parent.top; bottom: parent.bottom }
            width: Math.max(contactFrame.width, ownFrame.width)
            DisplayPictureFrame {
                id: contactFrame
                objectName: "contactPictureFrame"
                source: chat.contactPicture
                label: chat.displayName
                avatarName: chat.contactAvatarName
                hasUser: chat.displayName.length > 0
                calls: chat.calls
                callType: chat.callViewType
            }
            Item { width: 1; height: Math.max(0, pictures.height - contactFrame.height - ownFrame.height) }
            DisplayPictureFrame {
                id: ownFrame
                objectName: "ownPictureFrame"
                source: chat.ownPicture
                own: true
                calls: chat.calls
                callType: chat.callViewType
            }
        }
    }

    // The call notice ("Call declined") over everything.
    Rectangle {
        objectName: "callNotice"
        visible: chat.callNotice.length > 0
        anchors.centerIn: parent
        z: 90
        width: noticeText.implicitWidth + 32
        height: noticeText.implicitHeight + 20
        color: "white"
        border.color: "#31497C"
        radius: 4
        Text {
            id: noticeText
            anchors.centerIn: parent
            text: chat.callNotice
            textFormat: Text.PlainText
            font.family: "Verdana"; font.pixelSize: 12; font.bold: true
            color: "#31497C"
        }
    }

    // Files dropped anywhere on the window are offered like "Send Files".
    DropArea {
        id: fileDrop
        anchors.fill: parent
        onEntered: (drag) => { drag.accepted = drag.hasUrls && fileSender.available }
        onDropped: (drop) => {
            if (drop.hasUrls && fileSender.available) {
                fileSender.offerUrls(drop.urls)
                drop.acceptProposedAction()
            }
        }
    }
    Rectangle {
        anchors.fill: parent
        visible: fileDrop.containsDrag
        radius: 8
        color: "#200078D7"
        border.color: "#0078D7"
        border.width: 2
        Text {
            anchors.centerIn: parent
            text: "Drop files to send them"
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 14
            color: "#31497C"
        }
    }

    // Winks play over everything.
    WinkOverlay { id: winks; objectName: "winks"; chat: chat }
    WinkOverlayView { anchors.fill: parent; overlay: winks; z: 100 }
}
