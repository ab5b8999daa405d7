// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The "Add a Contact" band at the top of the contact list.
Item {
    id: bar
    signal clicked()
    implicitHeight: 52

    Rectangle {
        anchors.fill: parent
        radius: 6
        gradient: Gradient {
            GradientStop { position: 0.0; color: area.containsMouse ? "#C8D6FA" : "#B8C6EA" }
            GradientStop { position: 1.0; color: "#00FFFFFF" }
        }
    }
    Row {
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 6
        Image {
            width: 48; height: 48
            sourceSize: Qt.size(96, 96)
            source: "qrc:/quib-add.png"
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Add a Contact"
            font.family: "Pixelated Sans Serif"; font.pixelSize: 16
            color: "#010050"
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: bar.clicked()
    }
}
