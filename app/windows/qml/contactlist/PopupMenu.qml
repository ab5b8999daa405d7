import QtQuick
import QtQuick.Controls

// A white menu with a grey border and a soft shadow; closes on a press outside it.
Popup {
    id: menu
    property int minimumWidth: 150
    default property alias entries: column.data
    padding: 2
    // Moved back inside the window rather than cut off at its edge.
    margins: 2
    closePolicy: Popup.CloseOnPressOutside | Popup.CloseOnEscape
    implicitWidth: Math.max(minimumWidth, column.implicitWidth + leftPadding + rightPadding)
    background: Item {
        Rectangle { // shadow
            x: 2; y: 2; width: parent.width; height: parent.height
            color: "#33000000"
            radius: 2
        }
        Rectangle {
            anchors.fill: parent
            color: "white"
            border.color: "#A0A0A0"
        }
    }
    contentItem: Column {
        id: column
        width: menu.availableWidth
    }
}
