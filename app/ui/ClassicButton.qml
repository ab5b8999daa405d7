// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// The glossy push button of the sign-in screens.
Button {
    id: button
    implicitHeight: 26
    implicitWidth: Math.max(90, contentItem.implicitWidth + 28)
    hoverEnabled: true
    opacity: enabled ? 1 : 0.5
    font.family: "Tahoma"
    font.pixelSize: 11
    font.bold: true
    contentItem: Text {
        text: button.text
        font: button.font
        color: "#11207E"
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: 3
        border.color: "#003C74"
        border.width: 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "white" }
            GradientStop { position: 1.0; color: button.pressed ? "#A8CBF5" : "#CCE4FF" }
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: 2
            radius: 2
            color: "transparent"
            border.color: "#E2A42E"
            border.width: 1
            visible: button.hovered || button.activeFocus
        }
    }
}
