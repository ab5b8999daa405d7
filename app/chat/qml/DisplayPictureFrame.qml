import QtQuick
import Tolvan.Windows

// A display picture in its rounded frame; a bot shows its generated face instead, square with
// rounded corners.
Item {
    id: pictureFrame
    property url source
    property string label
    // Set for a bot: the name its face is drawn from.
    property string avatarName
    width: 112
    height: 124
    Rectangle {
        id: box
        width: 112; height: 112
        radius: 8
        color: "white"
        border.color: "#8DA2C9"
        border.width: 1
        Image {
            anchors { fill: parent; margins: 8 }
            visible: pictureFrame.avatarName.length === 0
            source: visible ? pictureFrame.source : ""
            sourceSize: Qt.size(192, 192)
            fillMode: Image.PreserveAspectCrop
            smooth: true
        }
        Loader {
            objectName: "botAvatarLoader"
            anchors { fill: parent; margins: 8 }
            active: pictureFrame.avatarName.length > 0
            sourceComponent: BotAvatar {
                objectName: "botAvatar"
                name: pictureFrame.avatarName
                square: true
            }
        }
    }
}
