import QtQuick
import QtQuick.Controls
import Tolvan.Windows

// The status menu below the status button: the seven statuses, the profile entries, "Options".
PopupMenu {
    id: menu
    required property UserHeader header
    minimumWidth: 288
    closePolicy: Popup.CloseOnPressOutsideParent | Popup.CloseOnEscape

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
    PopupMenuItem {
        text: "Change display picture..."
        onTriggered: { menu.close(); menu.header.openDisplayPicture() }
    }
    PopupMenuItem {
        text: "Change display name..."
        onTriggered: { menu.close(); menu.header.openOptions() }
    }
    PopupMenuItem { separator: true }
    PopupMenuItem {
        text: "Options"
        onTriggered: { menu.close(); menu.header.openOptions() }
    }
}
