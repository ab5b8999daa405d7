// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// A toolbar band button: a 32 px icon above its label; half opacity when disabled.
Item {
    id: button
    property url icon
    property string label
    property string tip
    signal clicked()
    width: Math.max(50, caption.implicitWidth + 8)
    height: 52
    opacity: enabled ? 1.0 : 0.5
    Image {
        id: picture
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 2 }
        source: button.icon
        width: 32; height: 32
        sourceSize: Qt.size(64, 64)
        smooth: true
    }
    Text {
        id: caption
        anchors { horizontalCenter: parent.horizontalCenter; top: picture.bottom; topMargin: 1 }
        text: button.label
        font.family: "Pixelated Sans Serif"
        font.pixelSize: 11
        color: "#31497C"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: button.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    // Tooltips show on disabled buttons too: they explain why.
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && button.tip.length > 0
    ToolTip.text: button.tip
}
