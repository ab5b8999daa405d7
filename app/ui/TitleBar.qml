// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// The blue title bar every window page draws itself: icon, title and the three window buttons.
// Dragging the bar moves the window; double-clicking it maximises or restores.
Item {
    id: bar
    property string title: "Tolvan Messenger"
    property bool showIcon: true
    property bool maximizable: true
    // Tints the bar orange (a window asking for attention).
    property bool alert: false
    readonly property var hostWindow: Window.window
    // Esc closes the window (chat windows and small dialogs); bind it false while a picker or
    // popup of the window is open, so that Esc closes that first.
    property bool closeOnEscape: false

    Shortcut {
        sequences: ["Esc"]
        enabled: bar.closeOnEscape && bar.hostWindow !== null
        onActivated: bar.hostWindow.close()
    }

    implicitHeight: 28
    height: 28

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 8
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#0997FF" }
            GradientStop { position: 0.5; color: "#0053EE" }
            GradientStop { position: 1.0; color: "#003DD7" }
        }
        // Square off the lower corners: only the upper ones are rounded.
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: "#003DD7"
        }
        Rectangle {
            objectName: "titleBarAlert"
            anchors.fill: parent
            radius: parent.radius
            color: "#d8660c"
            visible: bar.alert
            Rectangle {
                anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                height: parent.radius
                color: parent.color
            }
        }
    }

    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.LeftButton
        onPressed: if (bar.hostWindow) bar.hostWindow.startSystemMove()
        onDoubleClicked: if (bar.maximizable) bar.toggleMaximized()
    }

    function toggleMaximized() {
        if (!hostWindow)
            return
        if (hostWindow.visibility === Window.Maximized)
            hostWindow.showNormal()
        else
            hostWindow.showMaximized()
    }

    Row {
        anchors { left: parent.left; leftMargin: 4; verticalCenter: parent.verticalCenter }
        spacing: 4
        Item {
            visible: bar.showIcon
            width: 24; height: 24
            Image {
                anchors.centerIn: parent
                source: "qrc:/quib-logo.png"
                sourceSize.height: 20
                height: 20
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: bar.title
            color: "white"
            font.family: "Trebuchet MS"
            font.pixelSize: 13
            font.bold: true
            elide: Text.ElideRight
            width: Math.max(0, bar.width - 110)
            style: Text.Raised
            styleColor: "#0A246A"
        }
    }

    Row {
        anchors { right: parent.right; rightMargin: 5; verticalCenter: parent.verticalCenter }
        spacing: 2
        TitleBarButton {
            kind: "minimize"
            name: "Minimize"
            onClicked: if (bar.hostWindow) bar.hostWindow.showMinimized()
        }
        TitleBarButton {
            kind: bar.hostWindow && bar.hostWindow.visibility === Window.Maximized ? "restore" : "maximize"
            name: "Maximize"
            enabled: bar.maximizable
            onClicked: bar.toggleMaximized()
        }
        TitleBarButton {
            kind: "close"
            name: "Close"
            onClicked: if (bar.hostWindow) bar.hostWindow.close()
        }
    }
}
