// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// A small round picture button of the toolbar band.
Image {
    id: button
    property string tip
    signal clicked()
    width: 20; height: 20
    sourceSize: Qt.size(40, 40)
    smooth: true
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
    ToolTip.visible: area.containsMouse && tip.length > 0
    ToolTip.text: tip
}
