// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Chat

// The media picker panel: the GIFs / Stickers / Memes tabs, the search box and the results grid.
// Presses inside stay in the panel; a press outside closes it once the picker watches for that.
Popup {
    id: panel
    required property MediaPicker picker
    width: 400
    // Kept inside the window: a chat window too short for the panel above the composer gets
    // the panel pushed down rather than placed off the top (where the popup would keep moving it).
    margins: 0
    topMargin: 30 // below the window's title bar
    padding: 1
    closePolicy: picker.watchingOutside ? Popup.CloseOnPressOutside : Popup.NoAutoClose
    background: Rectangle { color: "white"; border.color: "#31497C"; border.width: 1 }

    Connections {
        target: panel.picker
        function onOpenChanged() {
            if (panel.picker.open)
                panel.open()
            else
                panel.close()
        }
    }
    // Closed by the popup itself: that was the press outside.
    onClosed: if (picker.open) picker.pressedOutside()

    contentItem: Column {
        spacing: 0
        Rectangle {
            width: parent.width
            height: 28
            color: "#E6ECF9"
            Row {
                anchors { left: parent.left; leftMargin: 4; bottom: parent.bottom }
                spacing: 2
                Repeater {
                    model: [{ key: "gifs", label: "GIFs" }, { key: "stickers", label: "Stickers" },
                            { key: "memes", label: "Memes" }]
                    delegate: Rectangle {
                        required property var modelData
                        readonly property bool current: panel.picker.tab === modelData.key
                        objectName: "tab-" + modelData.key
                        width: tabText.implicitWidth + 20
                        height: 24
                        color: current ? "white" : tabArea.containsMouse ? "#D8E8F7" : "transparent"
                        border.color: current ? "#31497C" : "transparent"
                        Text {
                            id: tabText
                            anchors.centerIn: parent
                            text: modelData.label
                            font.family: "Pixelated Sans Serif"
                            font.pixelSize: 11
                            font.bold: true
                            color: "#31497C"
                        }
                        MouseArea {
                            id: tabArea
                            anchors.fill: parent
                            hoverEnabled: true
                            cursorShape: Qt.PointingHandCursor
                            onClicked: panel.picker.tab = parent.modelData.key
                        }
                    }
                }
            }
        }
        Item {
            width: parent.width
            height: 34
            TextField {
                id: search
                objectName: "mediaSearch"
                anchors { fill: parent; margins: 4 }
                placeholderText: panel.picker.placeholder
                text: panel.picker.text
                onTextEdited: panel.picker.text = text
                font.family: "Pixelated Sans Serif"
                font.pixelSize: 11
                background: Rectangle { color: "white"; border.color: "#ACA899" }
            }
        }
        Item {
            width: parent.width
            height: 300
            Text {
                objectName: "mediaStatus"
                anchors.centerIn: parent
                visible: text.length > 0
                text: panel.picker.statusText
                font.family: "Pixelated Sans Serif"
                font.pixelSize: 12
                color: "#31497C"
            }
            GridView {
                id: grid
                objectName: "mediaGrid"
                anchors { fill: parent; margins: 4 }
                visible: panel.picker.statusText.length === 0
                clip: true
                cellWidth: Math.floor(width / 4)
                cellHeight: cellWidth
                model: panel.picker.results
                ScrollBar.vertical: ScrollBar { }
                delegate: Item {
                    id: cell
                    required property int index
                    required property string tileSource
                    required property string title
                    width: grid.cellWidth
                    height: grid.cellHeight
                    Rectangle {
                        anchors { fill: parent; margins: 3 }
                        border.color: "#ACA899"
                        color: "white"
                        opacity: tileArea.containsMouse ? 0.8 : 1.0
                        clip: true
                        AnimatedImage {
                            anchors { fill: parent; margins: 1 }
                            source: cell.tileSource
                            fillMode: Image.PreserveAspectCrop
                            asynchronous: true
                            smooth: true
                            Accessible.name: cell.title
                        }
                    }
                    MouseArea {
                        id: tileArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: panel.picker.choose(cell.index)
                    }
                    ToolTip.visible: tileArea.containsMouse
                    ToolTip.text: title
                    ToolTip.delay: 500
                }
            }
        }
    }
}
