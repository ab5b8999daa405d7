// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// The main window's frame: title bar, menu bar and the panel with its logo row. The screen's
// content goes into the panel below the logo row.
Item {
    id: frame
    property string title: "Tolvan Messenger"
    property bool signedIn: false
    default property alias content: contentArea.data
    // The menus are made when first opened, then kept.
    property ClassicMenu fileMenu: null
    property ClassicMenu contactsMenu: null

    signal signOutRequested()
    signal exitRequested()
    signal addContactRequested()
    signal createGroupRequested()
    signal optionsRequested()
    signal aboutRequested()

    Rectangle {
        id: windowBody
        anchors.fill: parent
        radius: 8
        color: "#ECE9D8"
        border.color: "#0831D9"
        border.width: 1
    }

    TitleBar {
        id: titleBar
        anchors { left: parent.left; right: parent.right; top: parent.top }
        title: frame.title
    }

    Row {
        id: menuBar
        anchors { left: parent.left; right: parent.right; top: titleBar.bottom; leftMargin: 4; topMargin: 2 }
        height: 20
        spacing: 0
        MenuBarLabel {
            id: fileLabel
            text: "File"
            onClicked: {
                if (!frame.fileMenu)
                    frame.fileMenu = fileMenuComponent.createObject(frame, { owner: frame })
                frame.fileMenu.popup(fileLabel, 0, fileLabel.height)
            }
        }
        MenuBarLabel {
            id: contactsLabel
            text: "Contacts"
            onClicked: {
                if (!frame.contactsMenu)
                    frame.contactsMenu = contactsMenuComponent.createObject(frame, { owner: frame })
                frame.contactsMenu.popup(contactsLabel, 0, contactsLabel.height)
            }
        }
        MenuBarLabel {
            id: actionsLabel
            text: "Actions"
            onClicked: frame.popupMenu(actionsMenuComponent, actionsLabel)
        }
        MenuBarLabel {
            id: toolsLabel
            text: "Tools"
            onClicked: frame.popupMenu(toolsMenuComponent, toolsLabel)
        }
        MenuBarLabel {
            id: helpLabel
            text: "Help"
            onClicked: frame.popupMenu(helpMenuComponent, helpLabel)
        }
    }

    Component {
        id: fileMenuComponent
        ClassicMenu {
            id: fileMenu
            objectName: "fileMenu"
            // The frame the menu belongs to.
            required property var owner
            Action { text: "Sign out"; enabled: fileMenu.owner.signedIn; onTriggered: fileMenu.owner.signOutRequested() }
            MenuSeparator { contentItem: Rectangle { implicitHeight: 1; color: "#ACA899" } }
            Action { text: "Exit"; onTriggered: fileMenu.owner.exitRequested() }
        }
    }

    // The Actions, Tools and Help menus, made when first opened.
    property var openedMenus: ({})
    function popupMenu(component, label) {
        let menu = openedMenus[label.text]
        if (!menu) {
            menu = component.createObject(frame, { owner: frame })
            openedMenus[label.text] = menu
        }
        menu.popup(label, 0, label.height)
    }

    Component {
        id: actionsMenuComponent
        ClassicMenu {
            id: actionsMenu
            objectName: "actionsMenu"
            required property var owner
            menuWidth: 250
            Action { text: "Add a Contact..."; enabled: actionsMenu.owner.signedIn
                     onTriggered: actionsMenu.owner.addContactRequested() }
            MenuSeparator { contentItem: Rectangle { implicitHeight: 1; color: "#ACA899" } }
            // Files are sent and calls placed from a contact's chat window.
            Action { text: "Send a File (from a chat window)"; enabled: false }
            Action { text: "Call a Contact (from a chat window)"; enabled: false }
        }
    }

    Component {
        id: toolsMenuComponent
        ClassicMenu {
            id: toolsMenu
            objectName: "toolsMenu"
            required property var owner
            Action { text: "Options..."; enabled: toolsMenu.owner.signedIn
                     onTriggered: toolsMenu.owner.optionsRequested() }
        }
    }

    Component {
        id: helpMenuComponent
        ClassicMenu {
            id: helpMenu
            objectName: "helpMenu"
            required property var owner
            menuWidth: 200
            Action { text: "About Tolvan Messenger"; onTriggered: helpMenu.owner.aboutRequested() }
        }
    }

    Component {
        id: contactsMenuComponent
        ClassicMenu {
            id: menu
            required property var owner
            menuWidth: 256
            Action { text: "Add a Contact..."; onTriggered: menu.owner.addContactRequested() }
            MenuSeparator { contentItem: Rectangle { implicitHeight: 1; color: "#ACA899" } }
            // Entries without their window yet are shown greyed.
            Action { text: "View Display Pictures"; enabled: false }
            MenuSeparator { contentItem: Rectangle { implicitHeight: 1; color: "#ACA899" } }
            Action { text: "Manage Contacts"; enabled: false }
            ClassicMenu {
                title: "Manage Groups"
                Action { text: "Create a new group"; onTriggered: { menu.close(); menu.owner.createGroupRequested() } }
                Action { text: "Delete a group"; enabled: false }
                Action { text: "Rename a group"; enabled: false }
            }
        }
    }

    Rectangle {
        id: panel
        anchors { left: parent.left; right: parent.right; top: menuBar.bottom; bottom: parent.bottom
                  leftMargin: 3; rightMargin: 3; bottomMargin: 3; topMargin: 2 }
        radius: 6
        color: "#FEFEFE"
        border.color: "#A1A4B9"
        clip: true

        // a 36 px band fading down from the top
        Rectangle {
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
            height: 36
            radius: 6
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#B8C6EA" }
                GradientStop { position: 1.0; color: "#00B8C6EA" }
            }
        }
        // a soft vertical wash
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 6
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#00B8C6EA" }
                GradientStop { position: 0.5; color: "#CCB8C6EA" }
                GradientStop { position: 1.0; color: "#00B8C6EA" }
            }
            opacity: 0.35
        }
        Image {
            anchors { right: parent.right; bottom: parent.bottom; margins: 2 }
            source: "qrc:/background-logo.png"
            // Decoded at the size it is drawn (the file is 512 px square).
            sourceSize.width: 256
            sourceSize.height: 256
            width: 256
            fillMode: Image.PreserveAspectFit
            opacity: 0.15
            smooth: true
        }

        Row {
            id: logoRow
            anchors { left: parent.left; top: parent.top; leftMargin: 10; topMargin: 6 }
            spacing: 6
            Image {
                source: "qrc:/tolvan-logo.png"
                height: 36
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Messenger"
                font.family: "Tahoma"
                font.pixelSize: 16
                font.bold: true
                color: "#11207E"
            }
        }

        Item {
            id: contentArea
            anchors { left: parent.left; right: parent.right; top: logoRow.bottom; bottom: parent.bottom; topMargin: 6 }
        }
    }
}
