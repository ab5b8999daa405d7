// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Client
import Tolvan.Chat

// The emoticon picker: every emoticon in eight columns, each with its name and shortcut as tooltip.
Popup {
    id: picker
    required property Composer composer
    signal chosen(string emoticonId)
    visible: composer.emoticonPickerOpen
    onClosed: composer.emoticonPickerOpen = false
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    width: 320
    // Kept inside the window: a chat window too short for the panel above the composer gets
    // the panel pushed down rather than placed off the top (where the popup would keep moving it).
    margins: 0
    topMargin: 30 // below the window's title bar
    height: Math.min(400, grid.contentHeight + footer.height + 20)
    padding: 6
    background: Rectangle { color: "white"; border.color: "#31497C"; radius: 4 }

    EmoticonListModel { id: table }

    // One tooltip for the cells, stacked above the picker (the shared attached tooltip may have
    // been made before the picker and would then show beneath it).
    ToolTip {
        id: cellTip
        objectName: "emoticonTip"
        z: picker.z + 1
        delay: 300
        function showFor(cell, text) {
            parent = cell
            cellTip.text = text
            open()
        }
    }

    contentItem: Column {
        spacing: 4
        GridView {
            id: grid
            width: parent.width
            height: Math.min(340, contentHeight)
            clip: true
            cellWidth: Math.floor(width / 8)
            cellHeight: 32
            model: table
            ScrollBar.vertical: ScrollBar { }
            delegate: Item {
                required property string emoticonId
                required property string name
                required property string shortcut
                required property string source
                width: grid.cellWidth; height: grid.cellHeight
                AnimatedImage {
                    anchors.centerIn: parent
                    width: 24; height: 24
                    source: parent.source
                }
                MouseArea {
                    id: cell
                    objectName: "emoticon-" + parent.emoticonId
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: picker.chosen(parent.emoticonId)
                    onContainsMouseChanged: {
                        if (containsMouse)
                            cellTip.showFor(cell, parent.name + " (" + parent.shortcut + ")")
                        else if (cellTip.parent === cell)
                            cellTip.close()
                    }
                }
            }
        }
        Text {
            id: footer
            width: parent.width
            text: "Tip: Hover over an emoticon to see its shortcut"
            wrapMode: Text.Wrap
            font.family: "Verdana"
            font.pixelSize: 10
            color: "#666666"
        }
    }
}
