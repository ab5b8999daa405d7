// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A sound preview: the speaker icon and its text; greyed, and deaf to clicks, while sounds are off.
Item {
    id: entry
    property string text
    property bool active: true
    signal clicked()
    implicitHeight: 40
    implicitWidth: row.implicitWidth
    opacity: active ? 1 : 0.5

    Row {
        id: row
        spacing: 8
        Image {
            width: 40; height: 40
            source: "qrc:/sound.png"
            sourceSize: Qt.size(80, 80)
            fillMode: Image.PreserveAspectFit
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: entry.text
            font.family: "Tahoma"
            font.pixelSize: 11
            color: "#0B3D91"
            font.underline: area.containsMouse && entry.active
        }
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: entry.active ? Qt.PointingHandCursor : Qt.ForbiddenCursor
        onClicked: if (entry.active) entry.clicked()
    }
}
