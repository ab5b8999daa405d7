// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import Tolvan.Chat

// The "Font" popup: bold, italic and the colour palette.
Popup {
    id: popup
    required property Composer composer
    visible: composer.formatPopupOpen
    onClosed: composer.formatPopupOpen = false
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 4
    // Kept inside the window: a chat window too short for the panel above the composer gets
    // the panel pushed down rather than placed off the top (where the popup would keep moving it).
    margins: 0
    topMargin: 30 // below the window's title bar
    background: Rectangle { color: "white"; border.color: "#31497C"; radius: 4 }

    component FormatButton: Rectangle {
        id: fb
        property string label
        property string tip
        property bool active: false
        property bool boldLabel: false
        property bool italicLabel: false
        signal clicked()
        width: 32; height: 32
        radius: 3
        color: active ? "#D8E8F7" : "white"
        border.color: active ? "#31497C" : "transparent"
        Text {
            anchors.centerIn: parent
            anchors.verticalCenterOffset: fb.label === "A" ? -3 : 0
            text: fb.label
            font.family: "Verdana"
            font.pixelSize: 14
            font.bold: fb.boldLabel
            font.italic: fb.italicLabel
        }
        MouseArea { id: fbArea; anchors.fill: parent; hoverEnabled: true; onClicked: fb.clicked() }
        ToolTip.visible: fbArea.containsMouse
        ToolTip.text: fb.tip
    }

    contentItem: Column {
        spacing: 4
        Row {
            spacing: 4
            FormatButton { label: "B"; boldLabel: true; tip: "Bold (Ctrl+B)"; active: popup.composer.bold
                           onClicked: popup.composer.toggleBold() }
            FormatButton { label: "I"; italicLabel: true; tip: "Italic (Ctrl+I)"; active: popup.composer.italic
                           onClicked: popup.composer.toggleItalic() }
            FormatButton {
                id: colorButton
                label: "A"; tip: "Text Color"; active: popup.composer.paletteOpen
                onClicked: popup.composer.paletteOpen = !popup.composer.paletteOpen
                Rectangle {
                    anchors { horizontalCenter: parent.horizontalCenter; bottom: parent.bottom; bottomMargin: 4 }
                    width: 20; height: 4
                    color: popup.composer.color.length > 0 ? popup.composer.color : "black"
                }
            }
        }
        Popup {
            id: palette
            visible: popup.composer.paletteOpen
            onClosed: popup.composer.paletteOpen = false
            closePolicy: Popup.CloseOnPressOutside
            y: 36
            padding: 4
            background: Rectangle { color: "white"; border.color: "#31497C"; radius: 4 }
            contentItem: Column {
                spacing: 4
                Grid {
                    columns: 4
                    spacing: 4
                    Repeater {
                        model: popup.composer.palette
                        delegate: Rectangle {
                            required property string modelData
                            width: 24; height: 24
                            color: modelData
                            border.color: popup.composer.color === modelData ? "#31497C" : "#C0C0C0"
                            border.width: popup.composer.color === modelData ? 2 : 1
                            MouseArea { id: swatch; anchors.fill: parent; hoverEnabled: true
                                        onClicked: popup.composer.chooseColor(parent.modelData) }
                            ToolTip.visible: swatch.containsMouse
                            ToolTip.text: modelData
                        }
                    }
                }
                Rectangle {
                    width: 108; height: 20
                    color: "#FBFBFB"; border.color: "#93989C"; radius: 3
                    Text { anchors.centerIn: parent; text: "Reset to Black"; font.family: "Verdana"; font.pixelSize: 10 }
                    MouseArea { anchors.fill: parent; onClicked: popup.composer.resetToBlack() }
                }
            }
        }
    }
}
