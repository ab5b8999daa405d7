// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Ui

// A contact request: who asks, and "Accept" / "Decline" unless an answer is under way.
Item {
    id: card
    required property var row
    signal acceptClicked()
    signal declineClicked()
    implicitHeight: content.implicitHeight + 12

    Column {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 32; rightMargin: 10; topMargin: 6 }
        spacing: 3
        Row {
            spacing: 8
            width: parent.width
            ContactPicture {
                width: 32; height: 32
                source: card.row.pictureUrl
                initial: card.row.initial
                showDot: false
            }
            Column {
                width: parent.width - 40
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    width: parent.width
                    text: card.row.name
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                }
                Text {
                    width: parent.width
                    text: card.row.email
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    font.family: "Tahoma"; font.pixelSize: 10
                    color: "#6A7282"
                }
            }
        }
        Text {
            text: "wants to add you as a contact"
            font.family: "Tahoma"; font.pixelSize: 11
            color: "#333333"
        }
        Row {
            visible: !card.row.busy
            spacing: 14
            Repeater {
                model: [{ label: "Accept", accept: true }, { label: "Decline", accept: false }]
                Text {
                    required property var modelData
                    text: modelData.label
                    font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                    font.underline: linkArea.containsMouse
                    color: "#31497C"
                    MouseArea {
                        id: linkArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: modelData.accept ? card.acceptClicked() : card.declineClicked()
                    }
                }
            }
        }
        ErrorBox {
            width: parent.width
            text: card.row.error
        }
    }
}
