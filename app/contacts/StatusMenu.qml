// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Ui
import Tolvan.Contacts

// The status menu below the status button: the seven statuses, the profile entries, "Options".
PopupMenu {
    id: menu
    required property UserHeader header
    minimumWidth: 288

    Repeater {
        model: menu.header.statuses
        PopupMenuItem {
            required property var modelData
            text: modelData.label
            hasDot: true
            dot: modelData.dot
            onTriggered: { menu.close(); menu.header.chooseStatus(modelData.value) }
        }
    }
    PopupMenuItem { separator: true }
    // The profile entries stay greyed until the application has the window they open.
    PopupMenuItem {
        objectName: "displayPictureEntry"
        text: "Change display picture..."
        enabled: menu.header.displayPictureAvailable
        tip: enabled ? "" : "Coming soon"
        onTriggered: { menu.close(); menu.header.openDisplayPicture() }
    }
    PopupMenuItem {
        objectName: "displayNameEntry"
        text: "Change display name..."
        enabled: menu.header.optionsAvailable
        tip: enabled ? "" : "Coming soon"
        onTriggered: { menu.close(); menu.header.openOptions() }
    }
    PopupMenuItem { separator: true }
    PopupMenuItem {
        objectName: "optionsEntry"
        text: "Options"
        enabled: menu.header.optionsAvailable
        tip: enabled ? "" : "Coming soon"
        onTriggered: { menu.close(); menu.header.openOptions() }
    }
}
