// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Ui

// The two-page form of the dialogs with an input: the banner at the top right, the current page,
// and "Back", "Next"/"Finish" and, after a gap, "Cancel" at the bottom right. The dialog's
// controller decides what the buttons do and when they work.
Item {
    id: form
    required property var dialog
    default property alias pages: pageArea.data

    Image {
        id: banner
        anchors { top: parent.top; right: parent.right }
        source: "qrc:/tolvan-banner.png"
        height: 88
        sourceSize.height: 88
        fillMode: Image.PreserveAspectFit
        smooth: true
    }

    Item {
        id: pageArea
        anchors {
            left: parent.left; right: parent.right; top: banner.bottom; bottom: buttons.top
            topMargin: 12; bottomMargin: 12
        }
    }

    Rectangle {
        anchors { left: parent.left; right: parent.right; bottom: buttons.top; bottomMargin: 8 }
        height: 1
        color: "#ACA899"
    }

    Row {
        id: buttons
        anchors { right: parent.right; bottom: parent.bottom }
        spacing: 6
        ClassicButton {
            objectName: "backButton"
            text: "Back"
            enabled: form.dialog.backEnabled
            onClicked: form.dialog.back()
        }
        ClassicButton {
            objectName: "nextButton"
            text: form.dialog.nextText
            enabled: form.dialog.nextEnabled
            onClicked: form.dialog.next()
        }
        Item { width: 10; height: 1 }
        ClassicButton {
            objectName: "cancelButton"
            text: "Cancel"
            enabled: form.dialog.cancelEnabled
            onClicked: form.dialog.cancel()
        }
    }
}
