import QtQuick

// A display picture in its rounded frame.
Item {
    id: frame
    property url source
    property string label
    width: 112
    height: 124
    Rectangle {
        id: box
        width: 112; height: 112
        radius: 8
        color: "white"
        border.color: "#8DA2C9"
        border.width: 1
        Image {
            anchors { fill: parent; margins: 8 }
            source: frame.source
            sourceSize: Qt.size(192, 192)
            fillMode: Image.PreserveAspectCrop
            smooth: true
        }
    }
}
