// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Contacts

// A section's header: plus or minus icon, title and count. A custom group's title turns into a
// text field while it is being renamed; custom groups can be dragged and picked up with the keys.
FocusScope {
    id: header
    required property var row        // the model row
    required property ContactList list
    signal contextMenuRequested(real x, real y)
    signal dragPressed(real x, real y)
    signal dragMoved(real x, real y)
    signal dragReleased()

    // A row being removed (a renamed group moves to its new place) reads back undefined roles.
    readonly property bool custom: row.isCustomGroup === true
    readonly property bool renaming: custom && list.renamingGroupId === row.groupId
    readonly property bool picked: custom && list.reorder.active && list.reorder.draggedGroupId === row.groupId
    activeFocusOnTab: custom

    Rectangle {
        anchors.fill: parent
        color: header.activeFocus && header.custom ? "#E6F2FF"
             : area.containsMouse ? "#EEEEEE" : "transparent"
    }
    Image {
        id: icon
        x: 2; anchors.verticalCenter: parent.verticalCenter
        width: 40; height: 40
        sourceSize: Qt.size(80, 80)
        source: header.row.collapsed ? "qrc:/group-plus.png" : "qrc:/group-minus.png"
    }
    Text {
        id: title
        visible: !header.renaming
        anchors { left: icon.right; leftMargin: 4; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        text: header.row.title + " (" + header.row.count + ")"
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font.family: "Pixelated Sans Serif"; font.pixelSize: 16; font.bold: true
        color: "#00005D"
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        enabled: !header.renaming
        preventStealing: true
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: !header.custom ? Qt.ArrowCursor
                     : header.picked ? Qt.ClosedHandCursor : Qt.OpenHandCursor
        property bool dragged: false
        onPressed: (mouse) => {
            dragged = false
            if (mouse.button === Qt.LeftButton && header.custom)
                header.dragPressed(mouse.x, mouse.y)
        }
        onPositionChanged: (mouse) => {
            if (pressed && header.custom)
                header.dragMoved(mouse.x, mouse.y)
        }
        onReleased: (mouse) => {
            if (mouse.button === Qt.LeftButton && header.custom) {
                dragged = header.list.reorder.active
                header.dragReleased()
            }
        }
        onClicked: (mouse) => {
            if (mouse.button === Qt.RightButton) {
                if (header.custom)
                    header.contextMenuRequested(mouse.x, mouse.y)
            } else if (!dragged && header.row.collapsible) {
                header.list.model.toggleSection(header.row.section)
            }
        }
    }

    Keys.onPressed: (event) => {
        if (!header.custom || header.renaming)
            return
        const reorder = header.list.reorder
        if (event.key === Qt.Key_Space || event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            if (reorder.active) reorder.drop(); else reorder.pickUp(header.row.groupId)
            event.accepted = true
        } else if (reorder.active && reorder.keyboard) {
            if (event.key === Qt.Key_Up) { reorder.step(-1); event.accepted = true }
            else if (event.key === Qt.Key_Down) { reorder.step(1); event.accepted = true }
            else if (event.key === Qt.Key_Escape) { reorder.cancel(); event.accepted = true }
            else if (event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) { reorder.drop(); event.accepted = true }
        }
    }

    Loader {
        active: header.renaming
        anchors { left: icon.right; leftMargin: 4; right: parent.right; rightMargin: 8; verticalCenter: parent.verticalCenter }
        sourceComponent: Column {
            spacing: 1
            TextField {
                id: field
                width: parent.width
                height: 22
                padding: 2
                font.family: "Pixelated Sans Serif"; font.pixelSize: 14; font.bold: true
                color: "#00005D"
                maximumLength: header.list.maxGroupNameLength
                background: Rectangle { color: "white"; border.color: "#7F9DB9" }
                Component.onCompleted: {
                    text = header.list.renameText
                    selectAll()
                    forceActiveFocus()
                }
                onTextEdited: {
                    if (!header.list.editRename(text))
                        text = header.list.renameText
                }
                onAccepted: header.list.commitRename()
                onActiveFocusChanged: if (!activeFocus) header.list.commitRename()
                Keys.onEscapePressed: header.list.cancelRename()
            }
            Text {
                width: parent.width
                visible: text.length > 0
                text: header.list.renameError
                textFormat: Text.PlainText
                elide: Text.ElideRight
                font.family: "Tahoma"; font.pixelSize: 9
                color: "#CC0000"
            }
        }
    }
}
