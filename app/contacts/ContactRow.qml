// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A contact or bot row: picture with status dot, name (bold while unread) and personal message.
Item {
    id: contactRow
    required property var row
    signal doubleClicked()
    signal contextMenuRequested(real x, real y)
    signal dragPressed(real x, real y)
    signal dragMoved(real x, real y)
    signal dragReleased()
    property bool grabbing: false

    Rectangle {
        anchors.fill: parent
        color: area.containsMouse ? "#E6F2FF" : contactRow.row.unread ? "#EFF6FF" : "transparent"
    }
    ContactPicture {
        id: picture
        x: 32; anchors.verticalCenter: parent.verticalCenter
        width: 32; height: 32
        source: contactRow.row.pictureUrl
        initial: contactRow.row.initial
        generated: contactRow.row.hasAvatar
        avatarName: contactRow.row.name
        dotColor: contactRow.row.dotColor
        presence: contactRow.row.presence
    }
    Column {
        anchors { left: picture.right; leftMargin: 8; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 1
        Text {
            width: parent.width
            text: contactRow.row.name
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "Tahoma"; font.pixelSize: 11
            font.weight: contactRow.row.unread ? Font.Bold : Font.Medium
            color: "black"
        }
        Text {
            width: parent.width
            visible: text.length > 0
            text: contactRow.row.personalMessage
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: "Tahoma"; font.pixelSize: 9
            color: "#6A7282"
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        preventStealing: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: !contactRow.row.isCustomGroup ? Qt.ArrowCursor
                     : contactRow.grabbing ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        onPressed: (mouse) => {
            if (mouse.button === Qt.LeftButton && contactRow.row.isCustomGroup)
                contactRow.dragPressed(mouse.x, mouse.y)
        }
        onPositionChanged: (mouse) => {
            if (pressed && contactRow.row.isCustomGroup)
                contactRow.dragMoved(mouse.x, mouse.y)
        }
        onReleased: (mouse) => {
            if (mouse.button === Qt.LeftButton && contactRow.row.isCustomGroup)
                contactRow.dragReleased()
        }
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton)
                contactRow.contextMenuRequested(mouse.x, mouse.y)
        }
        onDoubleClicked: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                contactRow.doubleClicked()
        }
    }
}
