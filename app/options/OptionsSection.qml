// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Layouts

// One titled part of an options page: the title, a grey rule filling the rest of the line, and
// the controls indented under it.
ColumnLayout {
    id: section
    property string title
    default property alias content: body.data
    spacing: 6

    RowLayout {
        Layout.fillWidth: true
        spacing: 6
        Text {
            text: section.title
            font.family: "Pixelated Sans Serif"
            font.pixelSize: 12
            color: "#00156E"
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            height: 1
            color: "#B5B2A3"
        }
    }
    ColumnLayout {
        id: body
        Layout.fillWidth: true
        Layout.leftMargin: 14
        spacing: 6
    }
}
