// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tolvan.Client
import Tolvan.Ui
import Tolvan.SignIn

// The sign-in screen: picture carousel, address and password, status, remember boxes.
Item {
    id: screen
    required property SignInForm form
    // The service the app talks to: named in small text when it is not the built-in one, and its
    // problem (another protocol version, not a Tolvan Messenger service) shown as the screen's
    // error while there is no other.
    property ServiceInfo service: null
    signal newAccountRequested()

    Component.onCompleted: {
        form.enter()
        // The cursor waits in the address field, as on any sign-in screen.
        emailField.forceActiveFocus()
    }
    Component.onDestruction: form.leave()

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 20
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: Math.min(screen.width - 40, 260)
            x: (screen.width - width) / 2
            y: 4
            spacing: 6

            ErrorBox {
                objectName: "errorBox"
                Layout.fillWidth: true
                reserveSpace: true
                text: screen.form.error !== "" ? screen.form.error
                    : screen.service ? screen.service.problem : ""
            }

            Rectangle {
                id: pictureFrame
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: 176
                Layout.preferredHeight: 176
                radius: 10
                color: "white"
                border.color: "#78859E"
                border.width: 1
                Repeater {
                    model: screen.form.pictures
                    Image {
                        required property string modelData
                        required property int index
                        anchors.fill: parent
                        anchors.margins: 6
                        source: modelData
                        sourceSize: Qt.size(328, 328)
                        fillMode: Image.PreserveAspectCrop
                        smooth: true
                        opacity: index === screen.form.pictureIndex ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 1000 } }
                    }
                }
            }

            Label {
                text: "Email address:"
                font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                color: "#24245D"
            }
            ClassicTextField {
                id: emailField
                objectName: "emailField"
                Layout.fillWidth: true
                placeholderText: "someone@example.com"
                text: screen.form.email
                enabled: !screen.form.busy
                onTextEdited: screen.form.email = text
                onAccepted: screen.form.submit()
                Accessible.name: "Email address"
            }
            Label {
                text: "Password:"
                font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                color: "#24245D"
            }
            ClassicTextField {
                id: passwordField
                Layout.fillWidth: true
                placeholderText: "********"
                echoMode: TextInput.Password
                text: screen.form.password
                enabled: !screen.form.busy
                onTextEdited: screen.form.password = text
                onAccepted: screen.form.submit()
                Accessible.name: "Password"
            }
            RowLayout {
                spacing: 4
                Label {
                    text: "Status:"
                    font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                    color: "#24245D"
                }
                ComboBox {
                    id: statusBox
                    objectName: "statusBox"
                    model: screen.form.statusLabels
                    enabled: !screen.form.busy
                    currentIndex: Math.max(0, screen.form.statusLabels.indexOf(screen.form.statusLabel))
                    onActivated: screen.form.statusLabel = currentText
                    font.family: "Tahoma"; font.pixelSize: 11
                    implicitWidth: 130
                    implicitHeight: 20
                    flat: true
                    Accessible.name: "Status"
                    background: Item {}
                    contentItem: Text {
                        leftPadding: 2
                        text: statusBox.displayText
                        font: statusBox.font
                        color: "#24245D"
                        verticalAlignment: Text.AlignVCenter
                    }
                    // The list in the classic look: a white box with a thin border, compact rows,
                    // the current row in selection blue.
                    delegate: ItemDelegate {
                        id: statusRow
                        required property string modelData
                        required property int index
                        objectName: "statusRow"
                        width: ListView.view ? ListView.view.width : implicitWidth
                        height: 18
                        padding: 0
                        leftPadding: 4
                        highlighted: statusBox.highlightedIndex === index
                        contentItem: Text {
                            text: statusRow.modelData
                            font: statusBox.font
                            color: statusRow.highlighted ? "white" : "black"
                            verticalAlignment: Text.AlignVCenter
                        }
                        background: Rectangle { color: statusRow.highlighted ? "#316AC5" : "white" }
                    }
                    popup: Popup {
                        objectName: "statusPopup"
                        y: statusBox.height
                        width: statusBox.width
                        implicitHeight: contentItem.implicitHeight + 2
                        padding: 1
                        contentItem: ListView {
                            clip: true
                            implicitHeight: contentHeight
                            model: statusBox.popup.visible ? statusBox.delegateModel : null
                            currentIndex: statusBox.highlightedIndex
                            boundsBehavior: Flickable.StopAtBounds
                        }
                        background: Rectangle { color: "white"; border.color: "#7F9DB9"; border.width: 1 }
                    }
                    indicator: Canvas {
                        x: statusBox.width - width - 4
                        y: (statusBox.height - height) / 2
                        width: 8; height: 5
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.fillStyle = "#24245D"
                            ctx.beginPath(); ctx.moveTo(0, 0); ctx.lineTo(8, 0); ctx.lineTo(4, 5); ctx.closePath(); ctx.fill()
                        }
                    }
                }
            }
            RowLayout {
                spacing: 4
                ClassicCheckBox {
                    text: "Remember Me"
                    checked: screen.form.rememberMe
                    enabled: !screen.form.busy
                    onToggled: screen.form.rememberMe = checked
                }
                LinkLabel {
                    text: "(Forget Me)"
                    onActivated: screen.form.forgetMe()
                }
            }
            ClassicCheckBox {
                text: "Remember my Password"
                checked: screen.form.rememberPassword
                enabled: !screen.form.busy
                onToggled: screen.form.rememberPassword = checked
            }
            ClassicCheckBox {
                text: "Sign me in automatically"
                checked: screen.form.signInAutomatically
                enabled: !screen.form.busy
                onToggled: screen.form.signInAutomatically = checked
            }
            ClassicButton {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 4
                text: screen.form.busy ? "Signing in..." : "Sign In"
                enabled: !screen.form.busy
                onClicked: screen.form.submit()
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 10
                ColumnLayout {
                    spacing: 2
                    LinkLabel { text: "Forgot your password?" }
                    LinkLabel { text: "Service Status" }
                }
                Item { Layout.fillWidth: true }
                LinkLabel {
                    Layout.alignment: Qt.AlignTop
                    text: "Get a new account"
                    onActivated: screen.newAccountRequested()
                }
            }
            Text {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 14
                text: "Tolvan Network"
                font.family: "Tahoma"; font.pixelSize: 11; font.bold: true
                color: "#808080"
            }
            Text {
                objectName: "serviceAddress"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                visible: screen.service !== null && screen.service.customAddress
                text: screen.service ? "Service: " + screen.service.address : ""
                elide: Text.ElideMiddle
                font.family: "Tahoma"; font.pixelSize: 9
                color: "#808080"
            }
            Text {
                objectName: "securityWarning"
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                visible: text.length > 0
                text: screen.service ? screen.service.securityWarning : ""
                elide: Text.ElideMiddle
                font.family: "Tahoma"; font.pixelSize: 9; font.bold: true
                color: "#B00000"
            }
        }
    }
}
