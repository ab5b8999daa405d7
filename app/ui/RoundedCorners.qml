// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// Rounds the corners of whatever lies below it: paints `outside` over the corners beyond a
// rounded rectangle and draws its border.
Canvas {
    id: mask
    property real cornerRadius: 7
    property color outside: "#dee7f7"
    property color borderColor: "#586170"
    onOutsideChanged: requestPaint()
    onBorderColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        const w = width, h = height, r = cornerRadius
        ctx.reset()
        function rounded(inset) {
            const x = inset, y = inset, ww = w - 2 * inset, hh = h - 2 * inset
            ctx.moveTo(x + r, y)
            ctx.arcTo(x + ww, y, x + ww, y + hh, r)
            ctx.arcTo(x + ww, y + hh, x, y + hh, r)
            ctx.arcTo(x, y + hh, x, y, r)
            ctx.arcTo(x, y, x + ww, y, r)
            ctx.closePath()
        }
        ctx.beginPath()
        ctx.rect(0, 0, w, h)
        rounded(0)
        ctx.fillRule = Qt.OddEvenFill
        ctx.fillStyle = mask.outside
        ctx.fill()
        ctx.beginPath()
        rounded(0.5)
        ctx.lineWidth = 1
        ctx.strokeStyle = mask.borderColor
        ctx.stroke()
    }
}
