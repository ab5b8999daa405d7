// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A sound level meter: a ruled track with a green fill rising to the level, capped by a limit
// handle the user drags along the track. The limit only caps what is shown.
Item {
    id: meter
    property int level: 0
    property real limit: 75
    readonly property real shown: Math.min(level, limit)
    width: 16; height: 37

    Rectangle {
        id: track
        objectName: "meterTrack"
        anchors.horizontalCenter: parent.horizontalCenter
        width: 10; height: 37
        color: "white"
        border.color: "#31497C"
        border.width: 1
        Repeater {
            model: 8
            Rectangle {
                required property int index
                x: 1; width: 8; height: 1
                y: 4 + index * 4
                color: "#D5DCEA"
            }
        }
        Rectangle {
            objectName: "meterFill"
            anchors { bottom: parent.bottom; bottomMargin: 1; horizontalCenter: parent.horizontalCenter }
            width: 8
            height: (track.height - 2) * meter.shown / 100
            color: "#1DB31D"
            opacity: 0.8
        }
    }
    // The limit handle: its centre sits at the limit's share of the height, 6 pixels lower.
    Rectangle {
        objectName: "meterHandle"
        width: 16; height: 7
        radius: 2
        x: (meter.width - width) / 2
        y: track.height - (track.height * meter.limit / 100 - 6) - height / 2
        color: "white"
        border.color: "#31497C"
        border.width: 1
        Rectangle { x: 0; width: 3; height: parent.height; radius: 2; color: "#31497C" }
        Rectangle { x: parent.width - 3; width: 3; height: parent.height; radius: 2; color: "#31497C" }
    }
    MouseArea {
        objectName: "meterArea"
        anchors.fill: track
        preventStealing: true
        function setLimit(y) {
            meter.limit = Math.max(0, Math.min(100, (track.height - y) / track.height * 100))
        }
        onPressed: (mouse) => setLimit(mouse.y)
        onPositionChanged: (mouse) => { if (pressed) setLimit(mouse.y) }
    }
}
