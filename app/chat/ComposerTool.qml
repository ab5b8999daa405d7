// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// A 32 px picture button of the composer's tool row.
Image {
    id: tool
    property string tip
    signal clicked()
    width: 32; height: 32
    sourceSize: Qt.size(64, 64)
    smooth: true
    opacity: enabled ? 1.0 : 0.5
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: tool.clicked()
    }
    ToolTip.visible: area.containsMouse && tip.length > 0
    ToolTip.text: tip
}
