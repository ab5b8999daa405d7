// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.Contacts

// "add-group.html": a name for the new group, then what became of it.
Item {
    id: root
    required property PageContext page

    AddGroupDialog {
        id: dialog
        objectName: "dialog"
        page: root.page
    }

    DialogFrame {
        anchors.fill: parent
        title: "Create a New Group"

        WizardForm {
            anchors.fill: parent
            dialog: dialog

            ColumnLayout {
                anchors.fill: parent
                visible: dialog.step === 0
                spacing: 6

                Text {
                    text: "Group Name"
                    font.family: "Tahoma"
                    font.pixelSize: 11
                    font.bold: true
                }
                ClassicTextField {
                    id: nameField
                    objectName: "nameField"
                    Layout.preferredWidth: 320
                    placeholderText: "Enter group name"
                    enabled: !dialog.busy
                    focus: true
                    // The dialog refuses an edit past the limit; the field then shows the kept name.
                    onTextEdited: {
                        dialog.name = text
                        if (text !== dialog.name) {
                            const cursor = cursorPosition - (text.length - dialog.name.length)
                            text = dialog.name
                            cursorPosition = Math.max(0, cursor)
                        }
                    }
                    onAccepted: dialog.submitFromField()
                    Component.onCompleted: forceActiveFocus()
                }
                Text {
                    text: "Maximum 50 characters"
                    font.family: "Tahoma"
                    font.pixelSize: 10
                    color: "#666666"
                }
                Item { Layout.fillHeight: true }
            }

            ColumnLayout {
                anchors.fill: parent
                visible: dialog.step === 1
                OutcomeText {
                    objectName: "outcomeText"
                    Layout.fillWidth: true
                    text: dialog.outcomeText
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
