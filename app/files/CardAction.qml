// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// An action of a card: its label, then its shortcut in grey parentheses. A click, or the
// shortcut while the action has keyboard focus, triggers it.
Item {
    id: action
    required property string label
    required property string shortcutText
    required property int shortcutKey
    signal triggered()
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    activeFocusOnTab: true
    Accessible.role: Accessible.Button
    Accessible.name: label

    Keys.onPressed: (event) => {
        if ((event.modifiers & Qt.AltModifier) && event.key === action.shortcutKey) {
            event.accepted = true
            action.triggered()
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter || event.key === Qt.Key_Space) {
            event.accepted = true
            action.triggered()
        }
    }

    Row {
        id: row
        spacing: 3
        Text {
            text: action.label
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 11
            font.underline: hover.hovered || action.activeFocus
            color: "#2F1AFF"
        }
        Text {
            text: "(" + action.shortcutText + ")"
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 11
            color: "#808080"
        }
    }
    HoverHandler { id: hover; cursorShape: Qt.PointingHandCursor }
    TapHandler { onTapped: { action.forceActiveFocus(); action.triggered() } }
}
