// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.Contacts

// "alert-dialog.html?title=…&description=…&event=…": a yes-or-no question whose "OK" answers the
// window that asked with the answer it named.
Item {
    id: root
    required property PageContext page

    AlertDialog {
        id: dialog
        objectName: "dialog"
        page: root.page
    }

    DialogFrame {
        anchors.fill: parent
        title: dialog.title
        maximizable: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 6

            Text {
                objectName: "descriptionText"
                Layout.fillWidth: true
                text: dialog.description
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: "Tahoma"
                font.pixelSize: 11
            }
            Item { Layout.fillHeight: true }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                ClassicButton {
                    objectName: "okButton"
                    text: "OK"
                    onClicked: dialog.ok()
                }
                ClassicButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    onClicked: dialog.cancel()
                }
            }
        }
    }
}
