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
    opacity: enabled ? 1 : 0.5

    background: Rectangle {
        radius: 3
        border.color: "white"
        border.width: 1
        gradient: Gradient {
            GradientStop { position: 0.0; color: button.kind === "close" ? (button.hovered ? "#F08A6C" : "#E3765A") : (button.hovered ? "#5C9BFF" : "#3C81F3") }
            GradientStop { position: 1.0; color: button.kind === "close" ? (button.pressed ? "#A0321A" : "#C2441F") : (button.pressed ? "#0B3FB5" : "#1651D8") }
        }
    }

    contentItem: Canvas {
        id: glyph
        anchors.fill: parent
        property string kind: button.kind
        onKindChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            ctx.strokeStyle = "white"
            ctx.fillStyle = "white"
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
