// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.SignIn

// The registration screen: four checked fields and "Create Account".
Item {
    id: screen
    required property RegistrationForm form
    signal signInRequested()

    Component.onCompleted: form.reset()

    component FieldLabel: Label {
        font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
        color: "#24245D"
    }
    // A field's message: its line is kept while empty, so a message does not move the fields.
    component FieldMessage: Text {
        property string message
        objectName: "fieldMessage"
        text: message
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        Layout.fillWidth: true
        Layout.minimumHeight: lineMetrics.height
        FontMetrics { id: lineMetrics; font.family: "Tahoma"; font.pixelSize: 10 }
        font.family: "Tahoma"; font.pixelSize: 10
        color: "#D00000"
    }

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(screen.width - 40, 280)
            x: (screen.width - width) / 2
            y: 4
            spacing: 4

            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Create Account"
                font.family: "Tahoma"; font.pixelSize: 20; font.bold: true
                color: "#0066CC"
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 6
                text: "Join Tolvan Messenger today"
                font.family: "Pixelated Sans Serif"; font.pixelSize: 12
                color: "#808080"
            }
            ErrorBox {
                objectName: "errorBox"
                Layout.fillWidth: true
                reserveSpace: true
                text: screen.form.error
            }

            FieldLabel { text: "Username:" }
            ClassicTextField {
                Layout.fillWidth: true
                placeholderText: "Choose a username"
                focusColor: "#0066CC"
                text: screen.form.username
                invalid: screen.form.fieldErrors.username !== undefined
                enabled: !screen.form.busy
                onTextEdited: screen.form.username = text
                onAccepted: screen.form.submit()
            }
            FieldMessage { message: screen.form.fieldErrors.username || "" }

            FieldLabel { text: "Email address:" }
            ClassicTextField {
                Layout.fillWidth: true
                placeholderText: "someone@example.com"
                focusColor: "#0066CC"
                text: screen.form.email
                invalid: screen.form.fieldErrors.email !== undefined
                enabled: !screen.form.busy
                onTextEdited: screen.form.email = text
                onAccepted: screen.form.submit()
            }
            FieldMessage { message: screen.form.fieldErrors.email || "" }

            FieldLabel { text: "Password:" }
            ClassicTextField {
                Layout.fillWidth: true
                placeholderText: "Create a password"
                echoMode: TextInput.Password
                focusColor: "#0066CC"
                text: screen.form.password
                invalid: screen.form.fieldErrors.password !== undefined
                enabled: !screen.form.busy
                onTextEdited: screen.form.password = text
                onAccepted: screen.form.submit()
            }
            FieldMessage { message: screen.form.fieldErrors.password || "" }

            FieldLabel { text: "Confirm Password:" }
            ClassicTextField {
                Layout.fillWidth: true
                objectName: "confirmPasswordField"
                placeholderText: "Confirm your password"
                echoMode: TextInput.Password
                focusColor: "#0066CC"
                text: screen.form.confirmPassword
                invalid: screen.form.fieldErrors.confirmPassword !== undefined
                enabled: !screen.form.busy
                onTextEdited: screen.form.confirmPassword = text
                onAccepted: screen.form.submit()
            }
            FieldMessage { message: screen.form.fieldErrors.confirmPassword || "" }

            ClassicButton {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 8
                text: screen.form.busy ? "Creating account..." : "Create Account"
                enabled: !screen.form.busy
                onClicked: screen.form.submit()
            }
            Rectangle {
                Layout.fillWidth: true
                Layout.topMargin: 10
                height: 1
                color: "#C8C8C8"
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                text: "Already have an account?"
                font.family: "Tahoma"; font.pixelSize: 11
                color: "#24245D"
            }
            ClassicButton {
                Layout.alignment: Qt.AlignHCenter
                text: "Sign in here"
                onClicked: screen.signInRequested()
            }
        }
    }
}
