// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The body of a dialog window: the classic window frame with the title bar, and a plain dialog
// surface with a 16 px margin around the content.
Item {
    id: frame
    property string title
    property bool maximizable: false
    // Esc closes a dialog, as in any desktop dialog.
    property bool closeOnEscape: true
    default property alias content: body.data

    Rectangle {
        anchors.fill: parent
        radius: 8
        color: "#ECE9D8"
        border.color: "#0831D9"
        border.width: 1
    }

    TitleBar {
        id: titleBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: frame.title
        maximizable: frame.maximizable
        closeOnEscape: frame.closeOnEscape
    }

    Item {
        id: body
        anchors {
            left: parent.left; right: parent.right; top: titleBar.bottom; bottom: parent.bottom
            margins: 16
        }
    }
}
