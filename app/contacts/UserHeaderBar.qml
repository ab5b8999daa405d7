// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Contacts

// The signed-in user: picture with its reflection, name, status button and personal message,
// over the strip with "E-mail" and "Tolvan Today".
Item {
    id: bar
    required property UserHeader header
    implicitHeight: 124

    // The pale box.
    Rectangle {
        id: box
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 84
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#FEFEFE" }
            GradientStop { position: 48 / 84; color: "#FEFEFE" }
            GradientStop { position: 1.0; color: "#E4EFFE" }
        }
        Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: "#8D9BB5" }
        Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: "#8D9BB5" }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#8D9BB5" }
    }

    // The bottom strip.
    Rectangle {
        id: strip
        x: 120; y: box.height - 2
        width: parent.width - x - 2; height: 40
        radius: 8
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#DCE7FB" }
            GradientStop { position: 1.0; color: "#C3D4F3" }
        }
        Rectangle { // square off the bottom corners
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: 8; color: "#C3D4F3"
        }
        Row {
            anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
            spacing: 14
            Repeater {
                model: [{ icon: "qrc:/quib-mail.png", text: "E-mail" }, { icon: "qrc:/butterfly.png", text: "Tolvan Today" }]
                Item {
                    required property var modelData
                    implicitWidth: entry.implicitWidth
                    implicitHeight: entry.implicitHeight
                    Row {
                        id: entry
                        spacing: 3
                        Image {
                            width: 32; height: 32
                            sourceSize: Qt.size(64, 64)
                            source: modelData.icon
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                            font.family: "Tahoma"; font.pixelSize: 11
                            color: "#1F3A6E"
                        }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                    }
                }
            }
        }
    }

    // Picture, overlapping the strip, and its reflection.
    Rectangle {
        id: frame
        x: 12; y: 8
        width: 96; height: 96
        radius: 8
        color: "white"
        border.color: "#78859E"
        Canvas {
            id: picture
            anchors.fill: parent
            anchors.margins: 1
            property string url: bar.header.pictureUrl
            onUrlChanged: { if (!isImageLoaded(url)) loadImage(url); requestPaint() }
            onImageLoaded: requestPaint()
            Component.onCompleted: { if (!isImageLoaded(url)) loadImage(url) }
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                if (!isImageLoaded(url))
                    return
                const r = 7, w = width, h = height
                ctx.beginPath()
                ctx.moveTo(r, 0); ctx.lineTo(w - r, 0); ctx.arcTo(w, 0, w, r, r)
                ctx.lineTo(w, h - r); ctx.arcTo(w, h, w - r, h, r)
                ctx.lineTo(r, h); ctx.arcTo(0, h, 0, h - r, r)
                ctx.lineTo(0, r); ctx.arcTo(0, 0, r, 0, r)
                ctx.closePath()
                ctx.clip()
                ctx.drawImage(url, 0, 0, w, h)
            }
        }
    }
    Canvas {
        id: reflection
        x: frame.x; y: frame.y + frame.height + 1
        width: 96; height: 12
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const g = ctx.createLinearGradient(0, 0, 0, height)
            g.addColorStop(0, "rgba(150, 174, 192, 0.55)")
            g.addColorStop(1, "rgba(150, 174, 192, 0)")
            ctx.fillStyle = g
            ctx.beginPath()
            ctx.moveTo(1, 0); ctx.lineTo(width - 1, 0)
            ctx.lineTo(width - 7, height); ctx.lineTo(7, height)
            ctx.closePath()
            ctx.fill()
        }
    }

    // Name, status button, personal message.
    Item {
        id: firstLine
        x: frame.x + frame.width + 10; y: 14
        width: parent.width - x - 8
        height: 22
        Text {
            id: nameText
            width: Math.min(implicitWidth, firstLine.width - statusButton.width - 6)
            anchors.verticalCenter: parent.verticalCenter
            text: bar.header.displayName
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font.family: "Pixelated Sans Serif"; font.pixelSize: 16; font.bold: true
            color: "#000000"
        }
        Item {
            id: statusButton
            width: statusRow.implicitWidth + 8; height: 20
            anchors { left: nameText.right; leftMargin: 6; verticalCenter: parent.verticalCenter }
            Rectangle {
                anchors.fill: parent
                radius: 3
                color: statusArea.containsMouse || statusMenu.opened ? "#E6F2FF" : "transparent"
            }
            Row {
                id: statusRow
                anchors.centerIn: parent
                spacing: 4
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 8; height: 8; radius: 4
                    color: bar.header.statusColor
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: "(" + bar.header.statusLabel + ")"
                    font.family: "Tahoma"; font.pixelSize: 11
                    color: "#333333"
                }
                Canvas {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7; height: 4
                    onPaint: {
                        const ctx = getContext("2d")
                        ctx.fillStyle = "#333333"
                        ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(7, 0); ctx.lineTo(3.5, 4); ctx.closePath(); ctx.fill()
                    }
                }
            }
            MouseArea {
                id: statusArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: statusMenu.toggleAt(statusButton, 0, statusButton.height + 2)
            }
            StatusMenu {
                id: statusMenu
                objectName: "statusMenu"
                header: bar.header
            }
        }
    }
    Text {
        x: firstLine.x; y: firstLine.y + 26
        width: firstLine.width
        text: bar.header.personalMessageText
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: "Pixelated Sans Serif"; font.pixelSize: 12
        color: "#808080"
    }
}
