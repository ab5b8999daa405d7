// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Controls
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.Contacts

// "add-to-group.html?contactId=…&contactName=…": the groups the contact is in, as a check list.
Item {
    id: root
    required property PageContext page

    AddToGroupDialog {
        id: dialog
        objectName: "dialog"
        page: root.page
    }

    DialogFrame {
        anchors.fill: parent
        title: "Add to Group"

        WizardForm {
            anchors.fill: parent
            dialog: dialog

            ColumnLayout {
                anchors.fill: parent
                visible: dialog.step === 0
                spacing: 8

                Row {
                    Text {
                        text: "Select groups for "
                        font.family: "Tahoma"
                        font.pixelSize: 11
                    }
                    Text {
                        objectName: "contactNameText"
                        text: dialog.contactName
                        textFormat: Text.PlainText
                        font.family: "Tahoma"
                        font.pixelSize: 11
                        font.bold: true
                    }
                    Text {
                        text: ":"
                        font.family: "Tahoma"
                        font.pixelSize: 11
                    }
                }

                Rectangle {
                    Layout.fillWidth: true
                    Layout.preferredHeight: Math.min(250, Math.max(list.contentHeight, placeholder.implicitHeight) + 4)
                    color: "white"
                    border.color: "#7F9DB9"
                    border.width: 1

                    Column {
                        id: placeholder
                        anchors { left: parent.left; top: parent.top; margins: 8 }
                        visible: dialog.groupsLoading || dialog.choices.count === 0
                        Text {
                            text: dialog.groupsLoading ? "Loading groups..." : "No custom groups available."
                            font.family: "Tahoma"
                            font.pixelSize: 11
                            color: "#444444"
                        }
                        Text {
                            visible: !dialog.groupsLoading
                            text: "Create a group first."
                            font.family: "Tahoma"
                            font.pixelSize: 11
                            color: "#444444"
                        }
                    }

                    ListView {
                        id: list
                        objectName: "groupList"
                        anchors.fill: parent
                        anchors.margins: 2
                        clip: true
                        visible: !placeholder.visible
                        model: dialog.choices
                        boundsBehavior: Flickable.StopAtBounds
                        ScrollBar.vertical: ScrollBar {}
                        delegate: Rectangle {
                            id: row
                            required property int index
                            required property string name
                            required property bool chosen
                            width: ListView.view.width
                            height: 24
                            color: hover.containsMouse ? "#E6F2FF" : "white"

                            Rectangle {
                                id: box
                                anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
                                width: 16; height: 16
                                border.width: 2
                                border.color: "#1C3F94"
                                color: row.chosen ? "#0066CC" : "white"
                                Text {
                                    anchors.centerIn: parent
                                    visible: row.chosen
                                    text: "\u2713"
                                    color: "white"
                                    font.pixelSize: 12
                                    font.bold: true
                                }
                            }
                            Text {
                                anchors { left: box.right; leftMargin: 8; right: parent.right; verticalCenter: parent.verticalCenter }
                                text: row.name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.family: "Tahoma"
                                font.pixelSize: 11
                            }
                            MouseArea {
                                id: hover
                                anchors.fill: parent
                                hoverEnabled: true
                                onClicked: dialog.toggle(row.index)
                            }
                        }
                    }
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
                    font.family: "Tahoma"
                    color: dialog.failed ? "#CC0000" : "black"
                }
                Item { Layout.fillHeight: true }
            }
        }
    }
}
