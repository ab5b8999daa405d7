// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A 14-pixel call control icon, crossed out (a red circle with a red diagonal) while `crossed`.
Item {
    id: icon
    property url source
    property bool crossed: false
    signal clicked()
    width: 14; height: 14
    opacity: enabled ? 1 : 0.5
    Image {
        anchors.fill: parent
        source: icon.source
        sourceSize.width: 28; sourceSize.height: 28
        smooth: true
    }
    Rectangle {
        objectName: "crossCircle"
        anchors.fill: parent
        visible: icon.crossed
        radius: width / 2
        color: "transparent"
        border.color: "#E00000"
        border.width: 1.5
    }
    Rectangle {
        visible: icon.crossed
        anchors.centerIn: parent
        width: parent.width * 1.05; height: 1.5
        rotation: 45
        color: "#E00000"
        antialiasing: true
    }
    MouseArea {
        anchors { fill: parent; margins: -3 }
        cursorShape: Qt.PointingHandCursor
        onClicked: icon.clicked()
    }
}
