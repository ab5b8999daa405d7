// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Tolvan.Ai

// The model menu: the offered models with icon and label, the chosen one marked; above them,
// when the service answers without a model, a line that says so.
Popup {
    id: menu
    required property AiChat chat
    padding: 2
    width: Math.max(192, column.implicitWidth + leftPadding + rightPadding)
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    background: Item {
        Rectangle { // raised edge
            x: 2; y: 2; width: parent.width; height: parent.height
            color: "#33000000"
            radius: 2
        }
        Rectangle {
            anchors.fill: parent
            color: "white"
            border.color: "#A1A4B9"
        }
    }
    contentItem: Column {
        id: column
        Text {
            objectName: "aiModelMenuNote"
            visible: menu.chat.responderNote.length > 0
            width: menu.availableWidth
            leftPadding: 8; rightPadding: 8; topPadding: 5; bottomPadding: 5
            text: menu.chat.responderNote
            font.family: "Tahoma"; font.pixelSize: 11; font.italic: true
            color: "#808080"
        }
        Repeater {
            model: menu.chat.models
            Rectangle {
                id: entry
                required property var modelData
                readonly property bool selected: modelData.id === menu.chat.selectedModel
                objectName: "aiModel_" + modelData.id
                width: menu.availableWidth
                implicitWidth: entryRow.implicitWidth + 16
                height: 26
                color: selected ? "#31497C" : (entryArea.containsMouse ? "#D8E8F7" : "white")
                Row {
                    id: entryRow
                    anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
                    spacing: 6
                    Image {
                        anchors.verticalCenter: parent.verticalCenter
                        source: entry.modelData.icon
                        width: 16; height: 16
                        sourceSize.width: 32; sourceSize.height: 32
                        fillMode: Image.PreserveAspectFit
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.modelData.label
                        font.family: "Tahoma"; font.pixelSize: 12
                        color: entry.selected ? "white" : "#31497C"
                    }
                }
                MouseArea {
                    id: entryArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: {
                        menu.chat.selectModel(entry.modelData.id)
                        menu.close()
                    }
                }
            }
        }
    }
}
