// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Calls
import Tolvan.Contacts
import Tolvan.Ui

// A display-picture frame of the chat window, which also holds its party's side of a call:
// the picture (or, in a video call, the party's video), the microphone or speaker toggle with
// a level meter beside it, and in video calls a bottom row with the camera toggle (own frame)
// or the connectivity (contact's frame). A bot shows its generated face instead of a picture.
Item {
    id: pictureFrame
    property url source
    property string label
    // Set for a bot: the name its face is drawn from.
    property string avatarName
    // Whether the frame shows a user at all (a grey square when not).
    property bool hasUser: true
    // The user's own frame (microphone, camera, local stream) or the contact's (speaker,
    // connectivity, remote stream).
    property bool own: false
    // The window's call: its store and type ("voice", "video" or empty for none).
    property CallStore calls: null
    property string callType: ""

    readonly property bool inCall: calls !== null && hasUser && callType.length > 0
    readonly property bool videoCall: inCall && callType === "video"
    readonly property bool hasStream: inCall && (own ? calls.hasLocalStream : calls.hasRemoteStream)
    readonly property int pictureSize: videoCall && avatarName.length === 0 ? 167 : 96

    width: videoCall ? 200 : inCall ? 130 : 104
    height: box.height

    Rectangle {
        id: box
        width: parent.width
        height: 4 + pictureFrame.pictureSize + 2 + 14 + 3
        radius: 8
        color: "#dee7f7"
        border.color: "#586170"
        border.width: 1

        Item {
            id: picture
            objectName: "pictureArea"
            x: 4; y: 4
            width: pictureFrame.pictureSize; height: width

            // No user: a grey square.
            Rectangle {
                anchors.fill: parent
                visible: !pictureFrame.hasUser
                color: "#B8BEC8"
                radius: 7
            }
            // A bot's generated face.
            Loader {
                objectName: "botAvatarLoader"
                anchors.fill: parent
                active: pictureFrame.hasUser && pictureFrame.avatarName.length > 0
                sourceComponent: BotAvatar {
                    objectName: "botAvatar"
                    name: pictureFrame.avatarName
                    square: true
                }
            }
            // The party's display picture.
            Item {
                anchors.fill: parent
                visible: pictureFrame.hasUser && pictureFrame.avatarName.length === 0
                         && !pictureFrame.videoCall
                Image {
                    anchors.fill: parent
                    source: parent.visible ? pictureFrame.source : ""
                    sourceSize.width: 192; sourceSize.height: 192
                    fillMode: Image.PreserveAspectCrop
                    smooth: true
                }
                RoundedCorners { anchors.fill: parent }
            }
            // Video call: the party's video, or the logo while its stream is missing.
            Rectangle {
                objectName: "videoBox"
                anchors.fill: parent
                visible: pictureFrame.videoCall && pictureFrame.avatarName.length === 0
                color: pictureFrame.hasStream ? "black" : "white"
                radius: 7
                border.color: pictureFrame.hasStream ? "black" : "#586170"
                border.width: 1
                Image {
                    objectName: "videoPlaceholder"
                    anchors.centerIn: parent
                    visible: !pictureFrame.hasStream
                    width: 96; height: 96
                    source: "qrc:/quib-logo.png"
                    sourceSize.width: 96; sourceSize.height: 96
                    smooth: true
                }
                // Holds the media's video sink only during a video call.
                VideoView {
                    objectName: pictureFrame.own ? "localVideoView" : "remoteVideoView"
                    anchors { fill: parent; margins: 1 }
                    visible: pictureFrame.hasStream
                    media: parent.visible && pictureFrame.calls ? pictureFrame.calls.media : null
                    remote: !pictureFrame.own
                }
                RoundedCorners {
                    anchors.fill: parent
                    visible: pictureFrame.hasStream
                    borderColor: "black"
                }
            }
        }

        // Beside the picture: the sound toggle and its level meter.
        Column {
            objectName: "callControls"
            visible: pictureFrame.inCall
            // Clear of the expand mark at the top right.
            anchors { left: picture.right; right: parent.right; top: picture.top
                      rightMargin: 5; topMargin: 2 }
            spacing: 5
            CallIcon {
                objectName: pictureFrame.own ? "micButton" : "speakerButton"
                anchors.horizontalCenter: parent.horizontalCenter
                source: pictureFrame.own ? "qrc:/mic.png" : "qrc:/speaker.png"
                crossed: pictureFrame.calls !== null
                         && (pictureFrame.own ? pictureFrame.calls.isMuted : pictureFrame.calls.isRemoteMuted)
                onClicked: pictureFrame.own ? pictureFrame.calls.toggleMute()
                                            : pictureFrame.calls.toggleRemoteMute()
            }
            LevelMeter {
                objectName: pictureFrame.own ? "ownLevelMeter" : "contactLevelMeter"
                anchors.horizontalCenter: parent.horizontalCenter
                level: levelSource.level
            }
        }
        CallLevel {
            id: levelSource
            objectName: "callLevel"
            media: pictureFrame.calls ? pictureFrame.calls.media : null
            remote: !pictureFrame.own
            running: pictureFrame.inCall && pictureFrame.hasStream
        }

        // The bottom row: the camera toggle or the connectivity (video calls), and the menu mark.
        Item {
            id: bottomRow
            anchors { left: parent.left; right: parent.right; top: picture.bottom
                      leftMargin: 5; rightMargin: 4; topMargin: 2 }
            height: 14
            CallIcon {
                objectName: "cameraButton"
                visible: pictureFrame.videoCall && pictureFrame.own
                anchors.verticalCenter: parent.verticalCenter
                source: "qrc:/webcam.png"
                crossed: pictureFrame.calls !== null && pictureFrame.calls.isCameraOff
                onClicked: pictureFrame.calls.toggleCamera()
            }
            Text {
                objectName: "callLoading"
                visible: pictureFrame.videoCall && !pictureFrame.own
                         && pictureFrame.calls.callState === "connecting"
                anchors.verticalCenter: parent.verticalCenter
                text: "Loading..."
                font.family: "Pixelated Sans Serif"; font.pixelSize: 11
                color: "#31497C"
            }
            Row {
                objectName: "iceState"
                visible: pictureFrame.videoCall && !pictureFrame.own
                         && pictureFrame.calls.callState === "active"
                anchors.verticalCenter: parent.verticalCenter
                spacing: 4
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: 7; height: 7; radius: 3.5
                    color: pictureFrame.calls ? pictureFrame.calls.iceColor : "#999999"
                }
                Text {
                    objectName: "iceStateLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    text: pictureFrame.calls ? pictureFrame.calls.iceLabel : ""
                    font.family: "Pixelated Sans Serif"; font.pixelSize: 11
                    color: pictureFrame.calls ? pictureFrame.calls.iceColor : "#999999"
                }
            }
            Image {
                anchors { right: parent.right; verticalCenter: parent.verticalCenter }
                width: 12; height: 12
                source: "qrc:/down.png"
                sourceSize.width: 24; sourceSize.height: 24
                smooth: true
            }
        }
    }
    // The expand mark at the top right edge, reaching out of the frame.
    Image {
        anchors { right: parent.right; rightMargin: -9; top: parent.top; topMargin: 6 }
        width: 14; height: 14
        source: "qrc:/expand-left.png"
        sourceSize.width: 36; sourceSize.height: 36
        smooth: true
    }
}
