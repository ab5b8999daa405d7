// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// One of the title bar's window buttons, drawn in the glossy classic style.
AbstractButton {
    id: button
    property string kind: "close"   // minimize, maximize, restore, close
    property string name: ""

    width: 21; height: 21
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: name
    ToolTip.text: name
    ToolTip.visible: hovered && name.length > 0
    ToolTip.delay: 600
    // A button that cannot act (the maximise button of a fixed-size window) is drawn greyed and
    // ignores the pointer, so it does not pretend to be usable.
    readonly property bool lit: enabled && hovered
    readonly property bool pushed: enabled && pressed

    background: Rectangle {
        radius: 3
        border.color: button.enabled ? "white" : "#D4D6DC"
        border.width: 1
        gradient: Gradient {
            GradientStop {
                position: 0.0
                color: !button.enabled ? "#C4C6CC"
                     : button.kind === "close" ? (button.lit ? "#F08A6C" : "#E3765A")
                     : (button.lit ? "#5C9BFF" : "#3C81F3")
            }
            GradientStop {
                position: 1.0
                color: !button.enabled ? "#9A9DA6"
                     : button.kind === "close" ? (button.pushed ? "#A0321A" : "#C2441F")
                     : (button.pushed ? "#0B3FB5" : "#1651D8")
            }
        }
    }

    contentItem: Canvas {
        anchors.fill: parent
        property string kind: button.kind
        property color ink: button.enabled ? "white" : "#E6E7EA"
        onKindChanged: requestPaint()
        onInkChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = ink
            ctx.fillStyle = ink
            ctx.lineWidth = 2
            const w = width, h = height
            if (kind === "minimize") {
                ctx.fillRect(6, h - 8, 7, 2.5)
            } else if (kind === "maximize") {
                ctx.lineWidth = 1.5
                ctx.strokeRect(5.5, 5.5, w - 11, h - 11)
                ctx.fillRect(5, 5, w - 10, 2.5)
            } else if (kind === "restore") {
                ctx.lineWidth = 1.2
                ctx.strokeRect(8.5, 4.5, 8, 7)
                ctx.fillRect(8, 4, 9, 2)
                ctx.strokeRect(4.5, 9.5, 8, 7)
                ctx.fillRect(4, 9, 9, 2)
            } else {
                ctx.lineWidth = 2.2
                ctx.beginPath()
                ctx.moveTo(6, 6); ctx.lineTo(w - 6, h - 6)
                ctx.moveTo(w - 6, 6); ctx.lineTo(6, h - 6)
                ctx.stroke()
            }
        }
    }
}
