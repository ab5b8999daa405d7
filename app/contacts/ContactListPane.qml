// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Client
import QtQuick.Controls
import Tolvan.News
import Tolvan.Ui
import Tolvan.Contacts

// The "Contacts" tab: the "Add a Contact" bar, the grouped contact list and, below it, the
// headlines panel. Everything here lives only while the tab is shown.
Item {
    id: pane
    required property ClientCore core
    property alias list: contactList
    property alias view: listView

    ContactList {
        id: contactList
        core: pane.core
    }

    AddContactBar {
        id: addBar
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
        onClicked: contactList.openAddContact()
    }

    Text {
        anchors { top: addBar.bottom; topMargin: 16; horizontalCenter: parent.horizontalCenter }
        visible: contactList.model.loading
        text: "Loading contacts..."
        font.family: "Tahoma"; font.pixelSize: 11
        color: "#808080"
    }

    ListView {
        id: listView
        objectName: "contactListView"
        anchors { left: parent.left; right: parent.right; top: addBar.bottom; bottom: headlinesPlace.top
                  leftMargin: 1; rightMargin: 1; topMargin: 2 }
        visible: !contactList.model.loading
        clip: true
        model: contactList.model
        boundsBehavior: Flickable.StopAtBounds
        cacheBuffer: 400
        reuseItems: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        delegate: Item {
            id: rowItem
            required property var model
            required property int index
            width: ListView.view.width
            height: model.kind === "request" ? (cardLoader.item ? cardLoader.item.implicitHeight : model.rowHeight)
                                             : model.rowHeight
            z: model.dragging ? 10 : 0
            opacity: model.dragging ? 0.5 : 1
            transform: Translate { y: rowItem.model.dragOffset }

            function press(item, x, y) {
                const p = item.mapToItem(listView.contentItem, x, y)
                contactList.reorder.press(rowItem.model.groupId, p.x, p.y)
            }
            function moveTo(item, x, y) {
                const p = item.mapToItem(listView.contentItem, x, y)
                contactList.reorder.move(p.x, p.y)
            }

            Loader {
                anchors.fill: parent
                active: rowItem.model.kind === "header"
                sourceComponent: SectionHeaderRow {
                    id: headerRow
                    row: rowItem.model
                    list: contactList
                    onContextMenuRequested: (x, y) => groupMenu.openFor(rowItem.model.groupId, headerRow, x, y)
                    onDragPressed: (x, y) => rowItem.press(headerRow, x, y)
                    onDragMoved: (x, y) => rowItem.moveTo(headerRow, x, y)
                    onDragReleased: contactList.reorder.release()
                }
            }
            Loader {
                anchors.fill: parent
                active: rowItem.model.kind === "contact" || rowItem.model.kind === "bot"
                sourceComponent: ContactRow {
                    id: personRow
                    row: rowItem.model
                    grabbing: contactList.reorder.active
                    onDoubleClicked: contactList.openChat(rowItem.model.userId, rowItem.model.name)
                    onContextMenuRequested: (x, y) => {
                        if (rowItem.model.kind === "contact")
                            contactMenu.openFor(rowItem.model, personRow, x, y)
                    }
                    onDragPressed: (x, y) => rowItem.press(personRow, x, y)
                    onDragMoved: (x, y) => rowItem.moveTo(personRow, x, y)
                    onDragReleased: contactList.reorder.release()
                }
            }
            Loader {
                id: cardLoader
                anchors { left: parent.left; right: parent.right; top: parent.top }
                active: rowItem.model.kind === "request"
                sourceComponent: RequestCard {
                    row: rowItem.model
                    onAcceptClicked: contactList.accept(rowItem.model.requestId)
                    onDeclineClicked: contactList.decline(rowItem.model.requestId)
                }
            }
            Text {
                visible: rowItem.model.kind === "empty"
                x: 32; anchors.verticalCenter: parent.verticalCenter
                text: rowItem.model.text
                font.family: "Pixelated Sans Serif"; font.pixelSize: 16
                color: "#808080"
            }
            Rectangle {
                visible: rowItem.model.kind === "rule"
                anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; leftMargin: 8; rightMargin: 8 }
                height: 1
                color: "#D0D7E5"
            }
        }
    }

    HeadlinesPanel {
        id: headlinesPlace
        objectName: "headlinesPanel"
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom; margins: 1 }
        core: pane.core
    }

    PopupMenu {
        id: contactMenu
        property string contactId
        property string userId
        property string name
        property bool blocked
        function openFor(row, item, x, y) {
            contactId = row.contactId
            userId = row.userId
            name = row.name
            blocked = row.blocked
            openAt(item, x, y)
        }
        PopupMenuItem {
            visible: !contactMenu.blocked
            height: visible ? implicitHeight : 0
            text: "Add to Group"
            onTriggered: { contactMenu.close(); contactList.addToGroup(contactMenu.contactId, contactMenu.name) }
        }
        PopupMenuItem { separator: true; visible: !contactMenu.blocked; height: visible ? implicitHeight : 0 }
        PopupMenuItem {
            text: contactMenu.blocked ? "Unblock Contact" : "Block Contact"
            onTriggered: {
                contactMenu.close()
                if (contactMenu.blocked)
                    contactList.unblock(contactMenu.contactId, contactMenu.userId)
                else
                    contactList.block(contactMenu.contactId, contactMenu.userId)
            }
        }
        PopupMenuItem { separator: true }
        PopupMenuItem {
            text: "Remove Contact"
            onTriggered: { contactMenu.close(); contactList.removeContact(contactMenu.contactId, contactMenu.name) }
        }
    }

    PopupMenu {
        id: groupMenu
        property string groupId
        function openFor(id, item, x, y) {
            groupId = id
            openAt(item, x, y)
        }
        PopupMenuItem {
            text: "Rename"
            onTriggered: { groupMenu.close(); contactList.startRename(groupMenu.groupId) }
        }
        PopupMenuItem {
            text: "Delete"
            onTriggered: { groupMenu.close(); contactList.deleteGroup(groupMenu.groupId) }
        }
    }
}
