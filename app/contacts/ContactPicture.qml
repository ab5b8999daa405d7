// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Contacts

// A round picture with a status dot: the display picture, a bot's generated face, or the initial
// letter on grey.
Item {
    id: picture
    property string source
    property string initial
    property bool generated: false
    property string avatarName
    property color dotColor: "transparent"
    property string presence
    property bool showDot: true
    implicitWidth: 32; implicitHeight: 32

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "#D1D5DC"
        visible: !picture.generated && !canvas.loaded
        Text {
            anchors.centerIn: parent
            text: picture.initial
            textFormat: Text.PlainText
            font.family: "Tahoma"; font.pixelSize: 14; font.bold: true
            color: "#6A7282"
        }
    }
    // The picture cut to a circle.
    Canvas {
        id: canvas
        objectName: "pictureCanvas"
        anchors.fill: parent
        visible: !picture.generated && loaded
        property bool loaded: false
        property string url: picture.generated ? "" : picture.source
        function load() {
            loaded = false
            if (url.length > 0) {
                if (isImageLoaded(url))
                    loaded = true
                else
                    loadImage(url)
            }
            requestPaint()
        }
        onUrlChanged: load()
        // A row made again (its contact moved to another section) starts with its address set:
        // no change is reported for it, so the picture is loaded here.
        Component.onCompleted: load()
        onImageLoaded: {
            loaded = url.length > 0 && isImageLoaded(url)
            requestPaint()
        }
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            if (!loaded)
                return
            ctx.save()
            ctx.beginPath()
            ctx.arc(width / 2, height / 2, width / 2, 0, 2 * Math.PI)
            ctx.closePath()
            ctx.clip()
            ctx.fillStyle = "#D1D5DC"
            ctx.fillRect(0, 0, width, height)
            ctx.drawImage(url, 0, 0, width, height)
            ctx.restore()
        }
    }
    Loader {
        anchors.fill: parent
        active: picture.generated
        sourceComponent: BotAvatar { name: picture.avatarName }
    }
    Rectangle {
        visible: picture.showDot
        width: 10; height: 10; radius: 5
        x: parent.width - 9; y: parent.height - 9
        color: picture.dotColor
        border.color: "white"; border.width: 1.5
        MouseArea {
            id: dotArea
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.NoButton
        }
        ToolTip.visible: dotArea.containsMouse && picture.presence.length > 0
        ToolTip.text: picture.presence
        ToolTip.delay: 300
    }
}
