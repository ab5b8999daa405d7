// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// One label of the main window's menu bar; highlights under the pointer.
Rectangle {
    id: label
    property string text
    signal clicked()
    implicitWidth: caption.implicitWidth + 12
    implicitHeight: 18
    color: area.containsMouse ? "#245DDA" : "transparent"
    Text {
        id: caption
        anchors.centerIn: parent
        text: label.text
        font.family: "Tahoma"
        font.pixelSize: 11
        color: area.containsMouse ? "white" : "black"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: label.clicked()
    }
}
