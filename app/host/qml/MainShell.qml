// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host

// The main window's frame until the sign-in screens provide the real page: a frameless window
// with its own title bar (drag area, minimise, maximise, close) and the application's name.
Item {
    id: root
    required property PageContext page

    readonly property var win: page ? page.window : null

    Rectangle {
        id: frame
        anchors.fill: parent
        anchors.margins: root.win && root.win.maximized ? 0 : 6
        radius: root.win && root.win.maximized ? 0 : 8
        border.color: "#6f8fc9"
        border.width: 1
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#e9f0fb" }
            GradientStop { position: 1.0; color: "#c4d4f0" }
        }

        Rectangle {
            id: titleBar
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
            height: 30
            radius: frame.radius
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#5a8be0" }
                GradientStop { position: 1.0; color: "#2f5fb8" }
            }

            MouseArea {
                anchors.fill: parent
                onPressed: if (root.win) root.win.startSystemMove()
                onDoubleClicked: if (root.win) root.win.toggleMaximize()
            }

            Text {
                anchors { left: parent.left; leftMargin: 10; verticalCenter: parent.verticalCenter }
                text: root.win ? root.win.title : ""
                color: "white"
                font.pixelSize: 13
                font.bold: true
            }

            Row {
                anchors { right: parent.right; rightMargin: 6; verticalCenter: parent.verticalCenter }
                spacing: 4
                Repeater {
                    model: [
                        { glyph: "\u2013", action: "minimize" },
                        { glyph: "\u25a1", action: "toggleMaximize" },
                        { glyph: "\u2715", action: "close" }
                    ]
                    delegate: Rectangle {
                        required property var modelData
                        width: 22; height: 20; radius: 3
                        color: hover.containsMouse ? (modelData.action === "close" ? "#d9534f" : "#7aa2ea") : "transparent"
                        border.color: "#a9c2f0"
                        Text {
                            anchors.centerIn: parent
                            text: parent.modelData.glyph
                            color: "white"
                            font.pixelSize: 12
                        }
                        MouseArea {
                            id: hover
                            anchors.fill: parent
                            hoverEnabled: true
                            onClicked: if (root.win) root.win[parent.modelData.action]()
                        }
                    }
                }
            }
        }

        Column {
            anchors.centerIn: parent
            spacing: 14

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 72; height: 72; radius: 36
                color: "#5a9be6"
                border.color: "#1f4e9c"
                border.width: 3
                Text {
                    anchors.centerIn: parent
                    text: "T"
                    color: "white"
                    font.pixelSize: 40
                    font.bold: true
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Tolvan Messenger"
                color: "#1f3f7a"
                font.pixelSize: 22
                font.bold: true
            }
        }
    }
}
