// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The sentence on a wizard's outcome page.
Text {
    textFormat: Text.PlainText
    wrapMode: Text.Wrap
    font.family: "Pixelated Sans Serif"
    font.pixelSize: 12
    font.bold: true
    color: "black"
}
