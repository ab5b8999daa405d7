// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A transfer's progress bar: a white box with a black rim, filled from the left to `value`
// percent, its text centred.
Rectangle {
    id: bar
    property real value: 0
    property string text: ""
    implicitWidth: 200
    implicitHeight: 14
    color: "white"
    border.color: "black"
    border.width: 1

    Rectangle {
        x: 1; y: 1
        height: parent.height - 2
        width: Math.max(0, Math.min(100, bar.value)) / 100 * (parent.width - 2)
        color: "#0078D7"
        Behavior on width { NumberAnimation { duration: 300 } }
    }
    Text {
        anchors.centerIn: parent
        text: bar.text
        textFormat: Text.PlainText
        font.pixelSize: 8
        color: "black"
    }
}
