// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// A pale red box for failures the user must see. With `reserveSpace` the room for a one-line
// message is kept while there is none, so that a message appearing does not move what is below.
Item {
    id: box
    property string text
    property bool reserveSpace: false
    readonly property bool shown: text.length > 0
    visible: shown || reserveSpace
    implicitHeight: shown ? message.implicitHeight + 12 : reserveSpace ? metrics.height + 12 : 0
    FontMetrics { id: metrics; font: message.font }
    Rectangle {
        anchors.fill: parent
        visible: box.shown
        color: "#FFE6E6"
        border.color: "#FF9999"
        radius: 3
        Text {
            id: message
            anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 6 }
            text: box.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "Tahoma"
            font.pixelSize: 10
            color: "#8B0000"
        }
    }
}
