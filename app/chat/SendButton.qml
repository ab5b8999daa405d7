// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The composer's "Send" button: 58 px wide, with an inner shadow up and left.
Rectangle {
    id: button
    property bool active: false
    signal clicked()
    width: 58
    radius: 5
    color: "#FBFBFB"
    border.color: "#93989C"
    clip: true
    // Inner shadow: a soft band along the bottom and right edges, as if lit from the top left.
    Rectangle {
        anchors { right: parent.right; top: parent.top; bottom: parent.bottom; margins: 1 }
        width: 4
        radius: 4
        color: "#C0C9E0"
        opacity: 0.8
    }
    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 1 }
        height: 4
        radius: 4
        color: "#C0C9E0"
        opacity: 0.8
    }
    Text {
        anchors.centerIn: parent
        text: "Send"
        font.family: "Pixelated Sans Serif"
        font.pixelSize: 11
        color: button.active ? "#31497C" : "#969C9A"
    }
    MouseArea {
        anchors.fill: parent
        enabled: button.active
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
