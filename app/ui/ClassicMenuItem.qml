// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

MenuItem {
    id: item
    implicitHeight: 20
    font.family: "Tahoma"
    font.pixelSize: 11
    hoverEnabled: true
    leftPadding: 20
    rightPadding: 16
    contentItem: Text {
        text: item.text
        font: item.font
        color: item.highlighted ? "white" : (item.enabled ? "black" : "#808080")
        verticalAlignment: Text.AlignVCenter
    }
    arrow: Canvas {
        x: item.width - width - 4
        y: (item.height - height) / 2
        width: 8; height: 8
        visible: item.subMenu !== null
        property bool lit: item.highlighted
        onLitChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.fillStyle = lit ? "white" : "black"
            ctx.beginPath(); ctx.moveTo(2, 0); ctx.lineTo(6, 4); ctx.lineTo(2, 8); ctx.closePath(); ctx.fill()
        }
    }
    background: Rectangle {
        color: item.highlighted ? "#274997" : "transparent"
    }
}
