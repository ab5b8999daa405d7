// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// Three pulsing dots and who is typing.
Row {
    id: indicator
    property string text
    spacing: 3
    Repeater {
        model: 3
        delegate: Rectangle {
            required property int index
            anchors.verticalCenter: parent.verticalCenter
            width: 4; height: 4; radius: 2
            color: "#808080"
            SequentialAnimation on opacity {
                running: indicator.visible
                loops: Animation.Infinite
                PauseAnimation { duration: index * 200 }
                NumberAnimation { from: 0.3; to: 1.0; duration: 350 }
                NumberAnimation { from: 1.0; to: 0.3; duration: 350 }
                PauseAnimation { duration: 700 - index * 200 }
            }
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        leftPadding: 3
        text: indicator.text
        textFormat: Text.PlainText
        font.family: "Verdana"
        font.pixelSize: 10
        font.italic: true
        color: "#808080"
    }
}
