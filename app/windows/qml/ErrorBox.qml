import QtQuick

// A pale red box for failures the user must see.
Rectangle {
    id: box
    property string text
    visible: text.length > 0
    implicitHeight: visible ? message.implicitHeight + 12 : 0
    color: "#FFE6E6"
    border.color: "#FF9999"
    radius: 3
    Text {
        id: message
        anchors { left: parent.left; right: parent.right; verticalCenter: parent.verticalCenter; margins: 6 }
        text: box.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        font.family: "Tahoma"
        font.pixelSize: 10
        color: "#8B0000"
    }
}
