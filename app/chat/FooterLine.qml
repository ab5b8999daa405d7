// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// One line under the messages ("Sending...", "Loading...", an error).
Text {
    textFormat: Text.PlainText
    font.family: "Verdana"
    font.pixelSize: 11
}
