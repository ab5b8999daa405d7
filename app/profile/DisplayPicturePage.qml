// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Controls
import Tolvan.Ui
import Tolvan.Profile

// "profile-picture-upload.html": "My Display Picture", the defaults and the user's uploads, a
// chosen file, the preview, and OK / Cancel.
Item {
    id: root
    required property PageContext page

    DisplayPictureDialog {
        id: dialog
        objectName: "dialog"
        page: root.page
    }

    DialogFrame {
        anchors.fill: parent
        title: "My Display Picture"

        Item {
            anchors.fill: parent

            Text {
                id: intro
                anchors { left: parent.left; right: parent.right; top: parent.top }
                text: "Select a picture to represent you that others will see in instant message conversations:"
                wrapMode: Text.Wrap
                font.family: "Tahoma"
                font.pixelSize: 11
            }

            Row {
                id: pictureRow
                anchors { left: parent.left; right: parent.right; top: intro.bottom; topMargin: 10 }
                height: 225
                spacing: 10

                // The list box.
                Rectangle {
                    width: (pictureRow.width - pictureRow.spacing) / 2
                    height: pictureRow.height
                    color: "white"
                    border.color: "#7F9DB9"

                    Rectangle {
                        id: listHeader
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 1 }
                        height: 20
                        color: "#ECE9D8"
                        Text {
                            anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
                            text: "Display Picture"
                            font.family: "Tahoma"
                            font.pixelSize: 11
                        }
                        Rectangle {
                            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
                            height: 2
                            color: "#BCBABA"
                        }
                    }

                    Text {
                        objectName: "picturesLoading"
                        anchors { left: parent.left; top: listHeader.bottom; margins: 8 }
                        visible: dialog.picturesLoading
                        text: "Loading..."
                        font.family: "Tahoma"
                        font.pixelSize: 11
                        color: "#555555"
                    }

                    ListView {
                        id: list
                        objectName: "pictureList"
                        anchors { left: parent.left; right: parent.right; top: listHeader.bottom; margins: 1 }
                        height: Math.min(200, parent.height - listHeader.height - 2)
                        visible: !dialog.picturesLoading
                        clip: true
                        model: dialog.pictures
                        boundsBehavior: Flickable.StopAtBounds
                        // The selected entry is scrolled into view as the list and the user load.
                        function showSelection() {
                            const row = dialog.pictures.indexOf(dialog.selection)
                            if (row >= 0)
                                positionViewAtIndex(row, ListView.Contain)
                        }
                        onCountChanged: showSelection()
                        Connections {
                            target: dialog
                            function onSelectionChanged() { list.showSelection() }
                        }
                        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
                        delegate: Rectangle {
                            id: entry
                            required property string address
                            required property string caption
                            required property string source
                            required property int index
                            readonly property bool selected: address === dialog.selection
                            objectName: "picture" + index
                            width: list.width - 12
                            height: 78
                            color: selected ? "#285CC1" : "transparent"
                            Image {
                                id: thumb
                                objectName: "thumbnail" + entry.index
                                x: 3; y: 3
                                width: 72; height: 72
                                source: entry.source
                                sourceSize: Qt.size(144, 144)
                                fillMode: Image.PreserveAspectCrop
                                asynchronous: true
                                Rectangle {
                                    anchors.fill: parent
                                    color: "#285CC1"
                                    opacity: 0.4
                                    visible: entry.selected
                                }
                            }
                            Text {
                                anchors { left: thumb.right; leftMargin: 6; right: parent.right; rightMargin: 4
                                          verticalCenter: parent.verticalCenter }
                                text: entry.caption
                                elide: Text.ElideRight
                                font.family: "Tahoma"
                                font.pixelSize: 11
                                color: entry.selected ? "white" : "black"
                            }
                            MouseArea {
                                anchors.fill: parent
                                enabled: !dialog.busy
                                onClicked: dialog.selectEntry(entry.address)
                            }
                        }
                    }
                }

                // Buttons and preview.
                Column {
                    width: (pictureRow.width - pictureRow.spacing) / 2
                    spacing: 6
                    Row {
                        spacing: 6
                        ClassicButton {
                            objectName: "browseButton"
                            text: "Browse..."
                            implicitWidth: 82
                            enabled: !dialog.busy
                            onClicked: dialog.browse()
                        }
                        ClassicButton {
                            objectName: "removeButton"
                            text: "Remove"
                            implicitWidth: 82
                            enabled: dialog.removeEnabled
                            onClicked: dialog.remove()
                        }
                    }
                    Text {
                        text: "Preview"
                        font.family: "Tahoma"
                        font.pixelSize: 11
                    }
                    Rectangle {
                        width: Math.min(192, parent.width)
                        height: width
                        color: "white"
                        border.color: "#7F9DB9"
                        Image {
                            objectName: "preview"
                            anchors.fill: parent
                            anchors.margins: 2
                            source: dialog.previewSource
                            sourceSize: Qt.size(384, 384)
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                        }
                    }
                }
            }

            ErrorBox {
                objectName: "errorBox"
                anchors { left: parent.left; right: parent.right; top: pictureRow.bottom; topMargin: 10 }
                text: dialog.error
            }

            Row {
                anchors { right: parent.right; bottom: parent.bottom }
                spacing: 8
                ClassicButton {
                    objectName: "okButton"
                    text: dialog.okText
                    enabled: !dialog.busy
                    onClicked: dialog.ok()
                }
                ClassicButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    enabled: !dialog.busy
                    onClicked: dialog.cancel()
                }
            }
        }
    }
}
