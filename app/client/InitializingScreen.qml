// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// Shown while a window's sign-in state is still being read: a spinning ring above
// "Initializing...". The main window puts it inside its own frame titled "Tolvan Messenger".
Item {
    id: root
    implicitWidth: 400
    implicitHeight: 300

    Column {
        anchors.centerIn: parent
        spacing: 16

        // A 48 px ring with a 4 px #0066CC border whose top quarter is left open.
        Canvas {
            id: ring
            objectName: "initializingRing"
            width: 48
            height: 48
            anchors.horizontalCenter: parent.horizontalCenter
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.lineWidth = 4
                ctx.strokeStyle = "#0066CC"
                ctx.beginPath()
                // Everything but the top edge: from the upper right round to the upper left.
                ctx.arc(width / 2, height / 2, (width - 4) / 2, -Math.PI / 4, Math.PI * 5 / 4)
                ctx.stroke()
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: 1000
                loops: Animation.Infinite
                running: root.visible
            }
        }

        Text {
            objectName: "initializingText"
            text: "Initializing..."
            color: "#808080"
            font.pixelSize: 18
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
