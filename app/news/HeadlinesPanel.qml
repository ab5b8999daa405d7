// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Client
import QtQuick.Controls
import Tolvan.News

// The news strip under the contact list: one headline at a time with its picture, changing every
// five seconds unless the pointer rests on the strip; the picture or the title opens the article.
Rectangle {
    id: strip
    required property ClientCore core
    readonly property alias headlines: headlines
    height: 72
    radius: 4
    gradient: Gradient {
        GradientStop { position: 0.0; color: "#C9D9F1" }
        GradientStop { position: 0.5; color: "#F6F6F6" }
        GradientStop { position: 1.0; color: "#C9D9F1" }
    }

    Headlines {
        id: headlines
        core: strip.core
    }

    HoverHandler {
        id: hover
        onHoveredChanged: headlines.hovered = hovered
    }

    Text {
        anchors.centerIn: parent
        visible: headlines.loading
        text: "Loading..."
        font.family: "Pixelated Sans Serif"; font.pixelSize: 20
        color: "#31497C"
    }

    Item {
        id: face
        objectName: "headlineFace"
        anchors.fill: parent
        anchors.margins: 2
        visible: !headlines.loading && headlines.count > 0

        Image {
            id: picture
            objectName: "headlinePicture"
            anchors { left: parent.left; verticalCenter: parent.verticalCenter }
            height: 68
            width: Math.min(implicitWidth > 0 ? implicitWidth * height / Math.max(1, implicitHeight) : height, 120)
            source: headlines.picture
            fillMode: Image.PreserveAspectFit
            asynchronous: true
            sourceSize.height: 136
            MouseArea {
                anchors.fill: parent
                cursorShape: Qt.PointingHandCursor
                onClicked: headlines.openArticle()
            }
        }

        Column {
            anchors { left: picture.right; leftMargin: 6; right: parent.right; rightMargin: 4
                      verticalCenter: parent.verticalCenter }
            spacing: 2
            Text {
                id: title
                objectName: "headlineTitle"
                width: Math.min(implicitWidth, parent.width)
                anchors.horizontalCenter: parent.horizontalCenter
                text: headlines.title
                textFormat: Text.PlainText
                font.family: "Tahoma"; font.pixelSize: 12; font.bold: true
                color: "#31497C"
                elide: Text.ElideRight
                maximumLineCount: 1
                MouseArea {
                    id: titleArea
                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: headlines.openArticle()
                }
                ToolTip.visible: titleArea.containsMouse
                ToolTip.text: headlines.title
                ToolTip.delay: 500
            }
            Text {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: headlines.description
                textFormat: Text.PlainText
                font.family: "Tahoma"; font.pixelSize: 10
                color: "#404040"
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }
    }
}
