// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Winks

// The wink on top of the whole window: a light veil and the picture in the middle, at most 80 %
// of the window, with a soft shadow. It takes no mouse input, so the window beneath stays usable.
// Each wink gets a fresh picture item, so one with the same address as the last loads again.
Item {
    id: view
    required property WinkOverlay overlay
    visible: overlay.active

    Rectangle { anchors.fill: parent; color: "black"; opacity: 0.2 }

    Loader {
        id: pictureLoader
        property int serial: -1
        anchors.fill: parent
        active: false
        sourceComponent: winkPicture
    }
    Connections {
        target: view.overlay
        function onWinkChanged() {
            if (view.overlay.serial === pictureLoader.serial)
                return
            pictureLoader.active = false
            pictureLoader.serial = view.overlay.serial
            pictureLoader.active = view.overlay.active
        }
    }

    Component {
        id: winkPicture
        Item {
            id: stage
            readonly property int serial: pictureLoader.serial
            readonly property real fit: picture.implicitWidth > 0 && picture.implicitHeight > 0
                ? Math.min(1, stage.width * 0.8 / picture.implicitWidth, stage.height * 0.8 / picture.implicitHeight) : 1

            Item {
                id: card
                objectName: "winkCard"
                anchors.centerIn: parent
                width: picture.implicitWidth * stage.fit
                height: picture.implicitHeight * stage.fit
                opacity: 0
                scale: 0.8

                // A large, soft drop shadow: stacked translucent layers.
                Repeater {
                    model: 8
                    Rectangle {
                        required property int index
                        x: -index * 2; y: 6 - index * 2 + 4
                        width: card.width + index * 4; height: card.height + index * 4
                        radius: 6 + index * 2
                        color: "black"
                        opacity: 0.07
                    }
                }
                AnimatedImage {
                    id: picture
                    objectName: "winkPicture"
                    anchors.fill: parent
                    source: view.overlay.source
                    cache: false
                    asynchronous: true
                    smooth: true
                    fillMode: Image.PreserveAspectFit
                    Accessible.name: view.overlay.winkType
                    onStatusChanged: stage.report()
                }
                ParallelAnimation {
                    id: entry
                    NumberAnimation { target: card; property: "scale"; from: 0.8; to: 1; duration: 300; easing.type: Easing.OutCubic }
                    NumberAnimation { target: card; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.InOutQuad }
                }
            }

            function report() {
                if (picture.status === Image.Ready) {
                    entry.start()
                    view.overlay.pictureLoaded(serial)
                } else if (picture.status === Image.Error) {
                    view.overlay.pictureFailed(serial)
                }
            }
            Component.onCompleted: report()
        }
    }
}
