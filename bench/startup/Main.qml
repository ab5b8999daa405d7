// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The bare Qt Quick window the app's start-up is measured against: one window, one rectangle,
// one line of text, the main window's size.
Window {
    width: 400
    height: 800
    visible: true
    title: "Bare Qt Quick window"

    Rectangle {
        anchors.fill: parent
        anchors.margins: 8
        radius: 8
        color: "#ECE9D8"
        border.color: "#0831D9"
        Text {
            anchors.centerIn: parent
            text: "Hello"
            font.pixelSize: 18
        }
    }
}
