// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

CheckBox {
    id: box
    font.family: "Tahoma"
    font.pixelSize: 11
    spacing: 5
    padding: 1
    indicator: Rectangle {
        x: box.leftPadding
        y: (box.height - height) / 2
        width: 13; height: 13
        border.color: "#1C5180"
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#DCDCD7" }
            GradientStop { position: 1.0; color: "white" }
        }
        Canvas {
            anchors.fill: parent
            visible: box.checked
            onVisibleChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = "#21A121"
                ctx.lineWidth = 2
                ctx.beginPath(); ctx.moveTo(3, 6.5); ctx.lineTo(5.5, 9); ctx.lineTo(10, 3.5); ctx.stroke()
            }
        }
    }
    contentItem: Text {
        leftPadding: box.indicator.width + box.spacing
        text: box.text
        font: box.font
        color: "#24245D"
        verticalAlignment: Text.AlignVCenter
        opacity: box.enabled ? 1 : 0.6
    }
}
