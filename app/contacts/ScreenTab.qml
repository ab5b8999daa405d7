// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// One of the vertical tabs beside the content box: straight top with a rounded upper-left
// corner, the lower edge sweeping from the lower right corner up to the left side at half height.
// A disabled tab is drawn faded and says why in its tooltip.
Item {
    id: tab
    property bool active: false
    property string icon
    property string label
    property string tip
    signal clicked()
    width: 56; height: 112

    Canvas {
        id: shape
        anchors.fill: parent
        property bool active: tab.active
        onActiveChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width, h = height, r = 10
            function outline(dx, dy) {
                ctx.beginPath()
                ctx.moveTo(w + dx, 0.5 + dy)
                ctx.lineTo(r + 0.5 + dx, 0.5 + dy)
                ctx.arcTo(0.5 + dx, 0.5 + dy, 0.5 + dx, r + 0.5 + dy, r)
                ctx.lineTo(0.5 + dx, h / 2 + dy)
                ctx.bezierCurveTo(0.5 + dx, h * 0.8 + dy, w * 0.55 + dx, h - 0.5 + dy, w + dx, h - 0.5 + dy)
            }
            if (!active) {
                ctx.strokeStyle = "#C0C9DE"
                ctx.lineWidth = 2
                outline(1, 1)
                ctx.stroke()
            }
            outline(0, 0)
            ctx.closePath()
            ctx.fillStyle = active ? "white" : "#F4F6FB"
            ctx.fill()
            ctx.strokeStyle = "#B8C6EA"
            ctx.lineWidth = 1
            outline(0, 0)
            ctx.stroke()
        }
    }
    Image {
        opacity: tab.enabled ? 1 : 0.4
        anchors { horizontalCenter: parent.horizontalCenter; top: parent.top; topMargin: 8 }
        height: 40; width: 40
        sourceSize: Qt.size(80, 80)
        source: tab.icon
    }
    Accessible.role: Accessible.PageTab
    Accessible.name: tab.label
    MouseArea {
        // the upper half, where the tab is not covered by its neighbour
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 64
        enabled: tab.enabled
        cursorShape: Qt.PointingHandCursor
        onClicked: tab.clicked()
    }
    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && tab.tip.length > 0
    ToolTip.text: tab.tip
    ToolTip.delay: 300
}
