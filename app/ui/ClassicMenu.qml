// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// A white drop-down menu with a raised border; entries highlight in dark blue.
Menu {
    id: menu
    property int menuWidth: 180
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    padding: 2
    implicitWidth: menuWidth
    background: Rectangle {
        implicitWidth: menu.menuWidth
        color: "white"
        // raised edge: light top/left, dark bottom/right
        Rectangle { anchors { left: parent.left; right: parent.right; top: parent.top } height: 1; color: "#DFDFDF" }
        Rectangle { anchors { left: parent.left; top: parent.top; bottom: parent.bottom } width: 1; color: "#DFDFDF" }
        Rectangle { anchors { left: parent.left; right: parent.right; bottom: parent.bottom } height: 1; color: "#404040" }
        Rectangle { anchors { right: parent.right; top: parent.top; bottom: parent.bottom } width: 1; color: "#404040" }
    }
    delegate: ClassicMenuItem {}
}
