// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.Contacts

// "remove-contact.html?contactId=…&contactName=…": asks before removing a contact.
Item {
    id: root
    required property PageContext page

    RemoveContactDialog {
        id: dialog
        objectName: "dialog"
        page: root.page
    }

    DialogFrame {
        anchors.fill: parent
        title: "Remove Contact"
        maximizable: true

        ColumnLayout {
            anchors.fill: parent
            spacing: 6

            Text {
                objectName: "questionText"
                Layout.fillWidth: true
                text: dialog.question
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                font.family: "Tahoma"
                font.pixelSize: 11
            }
            ErrorBox {
                Layout.fillWidth: true
                text: dialog.error
            }
            Item { Layout.fillHeight: true }
            Row {
                Layout.alignment: Qt.AlignHCenter
                spacing: 8
                ClassicButton {
                    objectName: "okButton"
                    text: dialog.okText
                    enabled: !dialog.busy && !dialog.removed
                    onClicked: dialog.ok()
                }
                ClassicButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    enabled: !dialog.busy
                    onClicked: dialog.cancel()
                }
            }
        }
    }
}
