// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls

// A classic text box: thin blue-grey border, darker blue on focus, red while it has a message.
TextField {
    id: field
    property bool invalid: false
    property color focusColor: "#0055E5"
    implicitHeight: 22
    font.family: "Tahoma"
    font.pixelSize: 11
    leftPadding: 4
    selectByMouse: true
    color: "black"
    placeholderTextColor: "#9AA0AA"
    background: Rectangle {
        color: field.enabled ? "white" : "#F4F3EE"
        border.color: field.invalid ? "#E02020" : (field.activeFocus ? field.focusColor : "#7F9DB9")
        border.width: 1
    }
}
