// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Chat

// The conversation panel: the "To:" header, the presence banner that stays on top, and the
// message list with "Load More Messages" above and the pending, loading and error lines below.
// A reader at the newest message stays there as messages arrive; one who scrolled up keeps their
// place and sees a "New messages" marker instead.
Rectangle {
    id: panel
    required property ChatWindow chat
    property int listHeight: 200
    height: header.height + listHeight + 2
    color: "white"
    border.color: "#31497C"
    radius: 6

    Rectangle {
        id: header
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
        height: 22
        radius: 6
        color: "#E6ECF9"
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 6; color: "#E6ECF9" }
        Row {
            anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
            Text { text: "To: "; font.family: "Pixelated Sans Serif"; font.pixelSize: 11; color: "#31497C" }
            Text {
                text: panel.chat.displayName
                textFormat: Text.PlainText
                font.family: "Pixelated Sans Serif"; font.pixelSize: 11; font.bold: true; color: "#31497C"
            }
        }
    }

    ListView {
        id: list
        objectName: "messageList"
        // The banner sits above the list, so it never covers the first message line.
        anchors { left: parent.left; right: parent.right; top: banner.visible ? banner.bottom : header.bottom
                  topMargin: banner.visible ? 2 : 1; leftMargin: 1; rightMargin: 1 }
        height: panel.listHeight - (banner.visible ? banner.height + 6 : 0)
        clip: true
        // Whether the view follows the newest message: true until the reader scrolls away from
        // the end, true again once they are back there.
        property bool followEnd: true
        property bool newBelow: false
        readonly property real endY: originY + contentHeight - height + bottomMargin
        function scrollToEnd() {
            followEnd = true
            newBelow = false
            positionViewAtEnd()
            // The end includes the bottom margin, which positioning at the last item leaves out.
            if (contentHeight + topMargin + bottomMargin > height && contentY < endY)
                contentY = endY
        }
        function readerMoved() {
            const atEnd = contentY >= endY - 8
            followEnd = atEnd
            if (atEnd)
                newBelow = false
        }
        onMovementEnded: list.readerMoved()
        onContentYChanged: if (list.moving || vbar.pressed) list.readerMoved()
        // Messages, pictures and the footer lines settle their heights after they are added.
        onContentHeightChanged: if (list.followEnd) Qt.callLater(list.scrollToEnd)
        onHeightChanged: if (list.followEnd) Qt.callLater(list.scrollToEnd)
        model: panel.chat.messages
        spacing: 6
        cacheBuffer: 400
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { id: vbar; onPressedChanged: if (!pressed) list.readerMoved() }
        topMargin: 4
        bottomMargin: 4

        header: Item {
            width: list.width
            height: panel.chat.hasNextPage ? 20 : 0
            visible: panel.chat.hasNextPage
            Text {
                anchors.centerIn: parent
                text: panel.chat.loadingOlder ? "Loading..." : "Load More Messages"
                font.family: "Pixelated Sans Serif"
                font.pixelSize: 11
                font.bold: true
                color: "#31497C"
                MouseArea {
                    anchors.fill: parent
                    enabled: !panel.chat.loadingOlder
                    cursorShape: Qt.PointingHandCursor
                    onClicked: panel.chat.loadMore()
                }
            }
        }

        delegate: MessageDelegate { width: ListView.view.width - 12; x: 6; chat: panel.chat }

        footer: Column {
            width: list.width
            x: 6
            spacing: 2
            FooterLine { visible: panel.chat.sending; text: "Sending..."; color: "#666666" }
            FooterLine { visible: panel.chat.loading; text: "Loading..."; color: "#666666" }
            FooterLine { visible: panel.chat.errorText.length > 0; text: panel.chat.errorText; color: "red" }
            FooterLine { objectName: "callErrorLine"; visible: panel.chat.callError.length > 0
                         text: panel.chat.callError; color: "red"; width: list.width - 12; wrapMode: Text.Wrap }
        }

        Connections {
            target: panel.chat
            function onScrollToBottomRequested() { list.scrollToEnd() }
            function onNewMessageArrived() {
                if (list.followEnd)
                    list.scrollToEnd()
                else
                    list.newBelow = true
            }
        }
    }

    Rectangle {
        id: newMarker
        objectName: "newMessagesMarker"
        visible: list.newBelow
        anchors { horizontalCenter: list.horizontalCenter; bottom: list.bottom; bottomMargin: 6 }
        width: markerText.implicitWidth + 20
        height: 20
        radius: 10
        color: "#31497C"
        Text {
            id: markerText
            anchors.centerIn: parent
            text: "New messages \u25BE"
            font.family: "Pixelated Sans Serif"; font.pixelSize: 11; font.bold: true
            color: "white"
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: list.scrollToEnd()
        }
    }

    // The presence banner stays at the top of the list while it scrolls.
    Rectangle {
        id: banner
        objectName: "presenceBanner"
        visible: panel.chat.presenceBanner.length > 0
        anchors { left: parent.left; right: parent.right; top: header.bottom; leftMargin: 5; rightMargin: 5; topMargin: 4 }
        height: bannerText.implicitHeight + 8
        color: "#FFFDDA"
        border.color: "black"
        border.width: 1
        Image {
            id: infoIcon
            anchors { left: parent.left; leftMargin: 4; top: parent.top; topMargin: 4 }
            source: "qrc:/info-icon.png"
            width: 16; height: 16
            sourceSize: Qt.size(32, 32)
        }
        Text {
            id: bannerText
            anchors { left: infoIcon.right; leftMargin: 4; right: parent.right; rightMargin: 4; top: parent.top; topMargin: 4 }
            text: panel.chat.presenceBanner
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            font.family: "Verdana"
            font.pixelSize: 11
            color: "black"
        }
    }
}
