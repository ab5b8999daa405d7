// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.Contacts

// "add-contact.html": the contact's e-mail address, then what became of the request.
Item {
    id: root
    required property PageContext page

    AddContactDialog {
        id: dialog
        objectName: "dialog"
        page: root.page
    }

    DialogFrame {
        anchors.fill: parent
        title: "Add a Contact"

        WizardForm {
            anchors.fill: parent
            dialog: dialog

            ColumnLayout {
                anchors.fill: parent
                visible: dialog.step === 0
                spacing: 8

                Text {
                    text: "Please type your contact's complete e-mail address"
                    font.family: "Tahoma"
                    font.pixelSize: 11
                    font.bold: true
                }
                ClassicTextField {
                    id: emailField
                    objectName: "emailField"
                    Layout.preferredWidth: 320
                    placeholderText: dialog.placeholder
                    enabled: !dialog.busy
                    focus: true
                    text: dialog.email
                    onTextEdited: dialog.email = text
                    onAccepted: dialog.next()
                    Component.onCompleted: forceActiveFocus()
                }
                Row {
                    spacing: 8
                    Text {
                        text: "Example:"
                        font.family: "Tahoma"
                        font.pixelSize: 11
                        color: "#444444"
                    }
                    Column {
                        Repeater {
                            model: dialog.examples
                            Text {
                                required property string modelData
                                text: modelData
                                font.family: "Tahoma"
                                font.pixelSize: 11
                                color: "#444444"
                            }
                        }
                    }
                }
                Item { Layout.fillHeight: true }
            }

            ColumnLayout {
                anchors.fill: parent
                visible: dialog.step === 1
                spacing: 8

                OutcomeText {
                    objectName: "outcomeText"
                    Layout.fillWidth: true
                    text: dialog.outcomeText
                    visible: text.length > 0
                }
                ErrorBox {
                    Layout.fillWidth: true
                    text: dialog.errorText
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
