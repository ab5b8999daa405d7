// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// An underlined text link; darker under the pointer.
Text {
    id: link
    signal activated()
    font.family: "Tahoma"
    font.pixelSize: 11
    font.underline: true
    color: area.containsMouse ? "#0033AA" : "#2F22DA"
    Accessible.role: Accessible.Link
    Accessible.name: text
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: link.activated()
    }
}
