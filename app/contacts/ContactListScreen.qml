// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Client
import Tolvan.Ai
import Tolvan.Contacts

// The signed-in main screen: the user header, and beside the two vertical tabs a content box
// holding the contact list ("Contacts") or the AI chat panel ("AI").
Item {
    id: screen
    required property ClientCore core
    property int activeTab: 0
    // The AI chat outlives a switch between the tabs; its panel is made when the tab is chosen.
    readonly property alias aiChat: aiChat
    readonly property alias header: userHeader
    readonly property alias contentLoader: content

    UserHeader {
        id: userHeader
        core: screen.core
        // The contact list opens the chat of a clicked toast itself; from the AI tab the screen
        // goes back to the contacts first.
        onChatNotificationClicked: (senderId) => {
            if (screen.activeTab === 0)
                return
            screen.activeTab = 0
            if (content.item && content.item.list)
                content.item.list.openChatFromNotification(senderId)
        }
    }

    AiChat {
        id: aiChat
        core: screen.core
        shown: screen.activeTab === 1
    }

    UserHeaderBar {
        id: headerBar
        anchors { left: parent.left; right: parent.right; top: parent.top; leftMargin: 4; rightMargin: 4 }
        header: userHeader
        z: 2
    }

    Item {
        id: tabs
        anchors { left: parent.left; top: headerBar.bottom; bottom: parent.bottom; leftMargin: 4; topMargin: 6 }
        width: 56
        z: 1
        Repeater {
            model: [{ label: "Contacts", icon: "qrc:/quib-person.png" }, { label: "AI", icon: "qrc:/quib-ai.png" }]
            ScreenTab {
                objectName: "tab" + modelData.label
                required property var modelData
                required property int index
                y: index * (112 - 24)
                // the active tab lies on top, joined to the box
                z: screen.activeTab === index ? 2 : 1 - index * 0.1
                x: screen.activeTab === index ? 1 : 0
                active: screen.activeTab === index
                label: modelData.label
                icon: modelData.icon
                onClicked: screen.activeTab = index
            }
        }
    }

    Rectangle {
        id: box
        anchors { left: tabs.right; right: parent.right; top: headerBar.bottom; bottom: parent.bottom
                  topMargin: 6; rightMargin: 4; bottomMargin: 4 }
        radius: 6
        color: "white"
        border.color: "#B8C6EA"
        // a faint inner shadow
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: 5
            color: "transparent"
            border.color: Qt.rgba(192 / 255, 201 / 255, 222 / 255, 0.8)
            border.width: 2
        }
        Loader {
            id: content
            anchors.fill: parent
            anchors.margins: 3
            sourceComponent: screen.activeTab === 0 ? contactsTab : aiTab
        }
    }

    Component {
        id: contactsTab
        ContactListPane { core: screen.core }
    }
    Component {
        id: aiTab
        AiChatPanel { objectName: "aiChatPanel"; chat: aiChat }
    }
}
