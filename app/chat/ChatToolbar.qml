// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Files
import Tolvan.Ui
import Tolvan.Chat

// The toolbar band: feature buttons on the left (shown by window width), the logo and the small
// block and handwriting buttons on the right.
Item {
    id: band
    required property ChatWindow chat
    required property FileSender files
    property int windowWidth: 0
    signal handwritingRequested()
    height: 58
    // Webcam and Audio stay greyed, saying so, while this build has no call media.
    property bool callsAvailable: band.chat.callsAvailable
    property bool videoCallsAvailable: callsAvailable

    Image { id: left; anchors.left: parent.left; source: "qrc:/toolbar/background/left.png"; height: 58
            fillMode: Image.PreserveAspectFit }
    Image { id: right; anchors.right: parent.right; source: "qrc:/toolbar/background/right.png"; height: 58
            fillMode: Image.PreserveAspectFit }
    Image { anchors { left: left.right; right: right.left } height: 58
            source: "qrc:/toolbar/background/middle.png"; fillMode: Image.TileHorizontally }

    Row {
        anchors { left: parent.left; leftMargin: 8; verticalCenter: parent.verticalCenter }
        spacing: 2
        ToolbarButton { visible: band.windowWidth >= 346; icon: "qrc:/toolbar/invite.png"; label: "Invite"; objectName: "inviteButton"; enabled: false }
        ToolbarButton { visible: band.windowWidth >= 346; icon: "qrc:/toolbar/send-files.png"; label: "Send Files"; objectName: "sendFilesButton"
                        enabled: band.files.available; onClicked: band.files.chooseFile() }
        ToolbarButton { visible: band.windowWidth >= 346; icon: "qrc:/toolbar/webcam.png"; label: "Webcam"; objectName: "webcamButton"
                        enabled: band.videoCallsAvailable && band.chat.canCall
                        tip: band.videoCallsAvailable ? band.chat.videoTooltip : "Coming soon"
                        onClicked: band.chat.placeCall(true) }
        ToolbarButton { visible: band.windowWidth >= 388; icon: "qrc:/toolbar/voice.png"; label: "Audio"; objectName: "audioButton"
                        enabled: band.callsAvailable && band.chat.canCall
                        tip: band.callsAvailable ? band.chat.audioTooltip : "Coming soon"
                        onClicked: band.chat.placeCall(false) }
        ToolbarButton { visible: band.windowWidth >= 470; icon: "qrc:/toolbar/games.png"; label: "Games"; objectName: "gamesButton"; enabled: false }
    }

    Column {
        anchors { right: parent.right; rightMargin: 8; top: parent.top; topMargin: 4 }
        spacing: 3
        Image {
            anchors.right: parent.right
            source: "qrc:/tolvan-logo.png"
            height: 24
            fillMode: Image.PreserveAspectFit
            smooth: true
        }
        Row {
            anchors.right: parent.right
            spacing: 4
            RoundButtonImage {
                objectName: "blockButton"
                visible: !band.chat.blocked
                source: "qrc:/toolbar/small-block.png"
                tip: "Block"
                onClicked: band.chat.blockContact()
            }
            RoundButtonImage {
                source: "qrc:/toolbar/small-paint.png"
                tip: "Handwriting"
                onClicked: band.handwritingRequested()
            }
        }
    }
}
