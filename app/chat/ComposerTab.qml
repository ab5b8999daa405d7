// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A composer mode tab; the active one is white with a yellow bar along its bottom edge.
Rectangle {
    id: tab
    property string text
    property bool active: false
    signal clicked()
    width: caption.implicitWidth + 14
    height: 18
    color: active ? "white" : "transparent"
    border.color: active ? "#93989C" : "transparent"
    Text {
        id: caption
        anchors.centerIn: parent
        text: tab.text
        font.family: "Pixelated Sans Serif"
        font.pixelSize: 10
        color: "#31497C"
    }
    Rectangle {
        visible: tab.active
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 3
        color: "#F5C400"
    }
    MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: tab.clicked() }
}
