// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The recorder's "Stop" and "Cancel" buttons.
Rectangle {
    id: button
    property string text
    signal clicked()
    implicitWidth: label.implicitWidth + 16
    implicitHeight: 22
    radius: 3
    color: area.containsMouse ? "#1f2f4c" : "#31497C"
    Accessible.role: Accessible.Button
    Accessible.name: text
    Text {
        id: label
        anchors.centerIn: parent
        text: button.text
        font.family: "Pixelated Sans Serif"
        font.pixelSize: 11
        color: "white"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
