// SPDX-License-Identifier: GPL-3.0-or-later
pragma ComponentBehavior: Bound
import QtQuick

// One message of the AI chat: the user's on the right in blue, the model's on the left in pale
// blue, at most 80 % of the width; the model's sources follow under a rule as links.
Item {
    id: bubble
    property string text
    property bool mine: false
    property bool thinking: false
    property var links: []
    signal linkClicked(string url)
    readonly property real maxWidth: width * 0.8
    height: box.height

    Rectangle {
        id: box
        x: bubble.mine ? bubble.width - width : 0
        width: Math.min(bubble.maxWidth, Math.max(body.implicitWidth, sourcesColumn.implicitWidth) + 20)
        height: content.implicitHeight + 14
        radius: 8
        color: bubble.mine ? "#31497C" : "#E6ECF9"
        border.color: "#31497C"
        Column {
            id: content
            x: 10; y: 7
            width: box.width - 20
            spacing: 4
            Text {
                id: body
                width: parent.width
                text: bubble.text
                textFormat: Text.PlainText
                wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                font.family: "Pixelated Sans Serif"; font.pixelSize: 14
                font.italic: bubble.thinking
                color: bubble.mine ? "white" : "#31497C"
            }
            Column {
                id: sourcesColumn
                visible: bubble.links && bubble.links.length > 0
                width: parent.width
                spacing: 2
                Rectangle { width: parent.width; height: 1; color: "#31497C"; opacity: 0.5 }
                Text {
                    text: "Sources:"
                    font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                    color: "#31497C"
                }
                Repeater {
                    model: bubble.links
                    Text {
                        id: link
                        required property var modelData
                        width: Math.min(implicitWidth, sourcesColumn.width)
                        text: modelData.title
                        elide: Text.ElideRight
                        font.family: "Tahoma"; font.pixelSize: 11; font.underline: true
                        color: "#0645AD"
                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: bubble.linkClicked(link.modelData.url)
                        }
                    }
                }
            }
        }
    }
}
