// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Window
import Tolvan.Ui

// A white menu with a grey border and a shadow, in a window of its own so that it may reach past
// the edge of the window it opens from; it is kept inside the screen instead. A press anywhere
// outside it, the application losing focus, or Escape closes it.
Window {
    id: menu
    property int minimumWidth: 150
    default property alias entries: column.data
    readonly property bool opened: visible
    readonly property Item background: frame
    // When a press outside closed the menu; the press on the menu's own button that closed it must
    // not open it again on release.
    property double closedByPressAt: 0

    flags: Qt.Popup | Qt.FramelessWindowHint | Qt.NoDropShadowWindowHint
    color: "#7F7F7F"
    width: Math.max(minimumWidth, column.implicitWidth + 4) + 2
    height: column.implicitHeight + 4 + 2

    // Opens with its top-left corner at (x, y) of `item`, moved back inside the screen.
    function openAt(item, x, y) {
        const p = item.mapToGlobal(x, y)
        const s = item.Window.window ? item.Window.window.screen : menu.screen
        const left = s ? s.virtualX : 0
        const top = s ? s.virtualY : 0
        const right = s ? left + s.width : p.x + width
        const bottom = s ? top + s.height : p.y + height
        menu.x = Math.max(left, Math.min(p.x, right - width))
        menu.y = p.y + height <= bottom ? p.y : Math.max(top, bottom - height)
        menu.transientParent = item.Window.window
        menu.show()
        menu.raise()
        menu.requestActivate()
    }
    function close() {
        if (!menu.visible)
            return
        menu.visible = false
        // Back to the window it opened from, so typing goes on there.
        if (menu.transientParent)
            menu.transientParent.requestActivate()
    }
    // For a button that opens and closes the menu.
    function toggleAt(item, x, y) {
        if (menu.opened)
            close()
        else if (Date.now() - closedByPressAt > 300)
            openAt(item, x, y)
    }

    OutsidePressWatcher {
        window: menu
        active: menu.visible
        onPressedOutside: { menu.closedByPressAt = Date.now(); menu.close() }
    }

    Rectangle {
        id: frame
        x: 0; y: 0
        width: menu.width - 2; height: menu.height - 2
        color: "white"
        border.color: "#A0A0A0"
        focus: true
        Keys.onEscapePressed: menu.close()
        Column {
            id: column
            x: 2; y: 2
            width: frame.width - 4
        }
    }
}
