// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The symbol on a play button: "▶", "⟳" and the like as text; the pause sign ("\u23F8") is drawn
// as two bars, since common desktop fonts have no glyph for it.
Item {
    id: glyph
    property string symbol
    property color color: "white"
    readonly property bool pause: symbol === "\u23F8"
    implicitWidth: 10
    implicitHeight: 10
    Accessible.role: Accessible.StaticText
    Accessible.name: symbol

    Text {
        anchors.centerIn: parent
        visible: !glyph.pause
        text: glyph.symbol
        font.pixelSize: 11
        color: glyph.color
    }
    Row {
        anchors.centerIn: parent
        visible: glyph.pause
        spacing: 2
        Rectangle { width: 3; height: 9; color: glyph.color }
        Rectangle { width: 3; height: 9; color: glyph.color }
    }
}
