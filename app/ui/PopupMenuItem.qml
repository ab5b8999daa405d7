// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// One entry of a PopupMenu: text with an optional status dot, or a separator line. A disabled
// entry is greyed, ignores clicks and explains itself in its tooltip.
Item {
    id: entry
    property string text
    property string tip
    property bool separator: false
    property color dot: "transparent"
    property bool hasDot: false
    signal triggered()

    width: parent ? parent.width : implicitWidth
    implicitWidth: label.implicitWidth + (hasDot ? 40 : 24)
    implicitHeight: separator ? 7 : 22

    Rectangle {
        visible: entry.separator
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 4 }
        height: 1
        color: "#D0D0D0"
    }
    Rectangle {
        visible: !entry.separator
        anchors.fill: parent
        color: area.containsMouse && entry.enabled ? "#E6F2FF" : "transparent"
    }
    Rectangle {
        visible: entry.hasDot && !entry.separator
        x: 10; anchors.verticalCenter: parent.verticalCenter
        width: 8; height: 8; radius: 4
        color: entry.dot
    }
    Text {
        id: label
        visible: !entry.separator
        x: entry.hasDot ? 26 : 12
        anchors.verticalCenter: parent.verticalCenter
        text: entry.text
        textFormat: Text.PlainText
        font.family: "Pixelated Sans Serif"; font.pixelSize: 12
        color: entry.enabled ? "black" : "#A0A0A0"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        enabled: !entry.separator && entry.enabled
        hoverEnabled: true
        onClicked: entry.triggered()
    }
    HoverHandler { id: hover; enabled: !entry.separator }
    // Its own tooltip, stacked above the menu.
    ToolTip {
        visible: hover.hovered && entry.tip.length > 0
        text: entry.tip
        delay: 300
        z: 10
    }
}
