// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Controls
import Tolvan.Chat

// A message toast: "{name} says:" over the message text; a click opens the chat, the close box
// only closes.
Item {
    id: root
    required property PageContext page
    property alias toast: toast
    implicitWidth: 300
    implicitHeight: 120

    Toast {
        id: toast
        page: root.page
    }

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#C9D9F1" }
            GradientStop { position: 0.5; color: "#F6F6F6" }
            GradientStop { position: 1.0; color: "#C9D9F1" }
        }
        border.color: "#9A9FD0"
        border.width: 1
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: toast.click()
    }

    Row {
        id: headerRow
        anchors { left: parent.left; top: parent.top; leftMargin: 6; topMargin: 4 }
        spacing: 4
        Image { source: "qrc:/quib.png"; width: 24; height: 24; sourceSize: Qt.size(48, 48) }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Tolvan Messenger"
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 10
            color: "#31497C"
        }
    }

    Rectangle {
        id: closeBox
        anchors { right: parent.right; top: parent.top; rightMargin: 4; topMargin: 4 }
        width: 24; height: 24
        radius: 4
        color: "#BF3128"
        border.color: "white"
        border.width: 1
        Text { anchors.centerIn: parent; text: "×"; color: "white"; font.bold: true; font.pixelSize: 16 }
        MouseArea {
            id: closeArea
            anchors.fill: parent
            hoverEnabled: true
            onClicked: toast.close()
        }
        ToolTip.visible: closeArea.containsMouse
        ToolTip.text: "Close"
    }

    Rectangle {
        id: bodyFrame
        anchors { left: parent.left; right: parent.right; top: headerRow.bottom; bottom: parent.bottom
                  margins: 6; topMargin: 4 }
        color: "transparent"
        border.color: "#9A9FD0"
        border.width: 0.5
        Column {
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 6 }
            spacing: 2
            Text {
                width: Math.min(parent.width, 300)
                text: toast.message
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                font.family: "Verdana"
                font.pixelSize: 12
                font.bold: true
                color: "#31497C"
            }
            Text {
                visible: toast.description.length > 0
                width: Math.min(parent.width, 300)
                text: toast.description
                textFormat: Text.PlainText
                wrapMode: Text.WrapAnywhere
                maximumLineCount: 2
                elide: Text.ElideRight
                font.family: "Verdana"
                font.pixelSize: 11
                color: "#31497C"
            }
        }
        Image {
            anchors { right: parent.right; bottom: parent.bottom; margins: 3 }
            source: "qrc:/tolvan-logo.png"
            height: 24
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
    }
}
