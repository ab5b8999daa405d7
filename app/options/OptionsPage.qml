// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import QtQuick.Controls
import QtQuick.Layouts
import Tolvan.Ui
import Tolvan.Options

// "options.html": the page list on the left, the chosen page in its group frame, the error box,
// and "Reset Defaults", "OK", "Cancel".
Item {
    id: root
    required property PageContext page

    OptionsWindow {
        id: options
        objectName: "dialog"
        page: root.page
    }

    readonly property var settings: options.settings
    readonly property bool soundsOn: settings ? settings.notifications.soundEnabled : false

    DialogFrame {
        anchors.fill: parent
        title: "Options"

        ColumnLayout {
            anchors.fill: parent
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                spacing: 8

                // The page list.
                Rectangle {
                    Layout.preferredWidth: 110
                    Layout.maximumHeight: 480
                    Layout.fillHeight: true
                    Layout.alignment: Qt.AlignTop
                    color: "white"
                    border.color: "#A0A0A0"
                    Column {
                        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 2 }
                        Repeater {
                            model: options.pages
                            Rectangle {
                                required property var modelData
                                readonly property bool current: options.currentPage === modelData.key
                                objectName: "pageEntry_" + modelData.key
                                width: parent.width
                                height: 22
                                color: current ? "#285CC1" : "transparent"
                                Text {
                                    anchors { left: parent.left; leftMargin: 6; verticalCenter: parent.verticalCenter }
                                    text: modelData.label
                                    font.family: "Pixelated Sans Serif"
                                    font.pixelSize: 12
                                    color: parent.current ? "white" : "black"
                                }
                                MouseArea {
                                    anchors.fill: parent
                                    onClicked: options.currentPage = modelData.key
                                }
                            }
                        }
                    }
                }

                // The group frame with the page's label as its legend.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Rectangle {
                        anchors.fill: parent
                        anchors.topMargin: 7
                        color: "#ECE9D8"
                        border.color: "#D0D0BF"
                        radius: 3
                    }
                    Rectangle {
                        x: 8
                        width: legend.implicitWidth + 8
                        height: legend.implicitHeight
                        color: "#ECE9D8"
                        Text {
                            id: legend
                            objectName: "pageLegend"
                            anchors.centerIn: parent
                            text: {
                                for (const p of options.pages)
                                    if (p.key === options.currentPage)
                                        return p.label
                                return ""
                            }
                            font.family: "Tahoma"
                            font.pixelSize: 11
                            font.bold: true
                            color: "#0046D5"
                        }
                    }
                    Loader {
                        anchors { fill: parent; topMargin: 22; leftMargin: 10; rightMargin: 10; bottomMargin: 10 }
                        sourceComponent: options.currentPage === "general" ? generalPage
                                       : options.currentPage === "profile" ? profilePage
                                       : options.currentPage === "privacy" ? privacyPage
                                       : options.currentPage === "sounds" ? soundsPage
                                       : filesPage
                    }
                }
            }

            ErrorBox {
                objectName: "errorBox"
                Layout.fillWidth: true
                text: options.error
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                ClassicButton {
                    objectName: "resetButton"
                    text: options.resetText
                    enabled: !options.busy
                    onClicked: options.resetDefaults()
                }
                Item { Layout.fillWidth: true }
                ClassicButton {
                    objectName: "okButton"
                    text: options.okText
                    enabled: !options.busy
                    onClicked: options.ok()
                }
                ClassicButton {
                    objectName: "cancelButton"
                    text: "Cancel"
                    enabled: !options.busy
                    onClicked: options.cancel()
                }
            }
        }
    }

    Component {
        id: generalPage
        ColumnLayout {
            spacing: 14
            OptionsSection {
                Layout.fillWidth: true
                title: "Startup Options"
                ClassicCheckBox {
                    objectName: "autoLaunchBox"
                    text: "Run Tolvan Messenger when the computer starts"
                    checked: root.settings ? root.settings.startup.autoLaunch : false
                    onToggled: root.settings.updateStartup({ autoLaunch: checked })
                }
                ClassicCheckBox {
                    objectName: "startMinimizedBox"
                    text: "Start minimized to system tray"
                    checked: root.settings ? root.settings.startup.startMinimized : false
                    onToggled: root.settings.updateStartup({ startMinimized: checked })
                }
            }
            OptionsSection {
                Layout.fillWidth: true
                title: "Notifications"
                ClassicCheckBox {
                    objectName: "notificationsBox"
                    text: "Enable all notifications"
                    checked: root.settings ? root.settings.notifications.enabled : false
                    onToggled: root.settings.updateNotifications({ enabled: checked })
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: profilePage
        ColumnLayout {
            spacing: 14
            OptionsSection {
                Layout.fillWidth: true
                title: "Display Name"
                Text {
                    text: "Type your name as you want others to see it:"
                    font.family: "Tahoma"; font.pixelSize: 11
                }
                ClassicTextField {
                    objectName: "displayNameField"
                    Layout.fillWidth: true
                    placeholderText: "Enter your display name"
                    maximumLength: options.maxDisplayNameLength
                    text: options.displayName
                    onTextEdited: options.displayName = text
                }
                Text {
                    Layout.topMargin: 6
                    text: "Type your personal message for your contacts to see:"
                    font.family: "Tahoma"; font.pixelSize: 11
                }
                ClassicTextField {
                    objectName: "personalMessageField"
                    Layout.fillWidth: true
                    placeholderText: "What's on your mind?"
                    maximumLength: options.maxPersonalMessageLength
                    text: options.personalMessage
                    onTextEdited: options.personalMessage = text
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: privacyPage
        ColumnLayout {
            spacing: 8
            OptionsSection {
                Layout.fillWidth: true
                title: "Privacy Settings"
                Text {
                    Layout.fillWidth: true
                    text: "Control who can see your online status and contact you."
                    wrapMode: Text.Wrap
                    font.family: "Tahoma"; font.pixelSize: 11
                }
                Text {
                    Layout.fillWidth: true
                    text: "Privacy settings will be available in a future update."
                    wrapMode: Text.Wrap
                    font.family: "Tahoma"; font.pixelSize: 11
                    color: "#808080"
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: soundsPage
        ColumnLayout {
            spacing: 14
            OptionsSection {
                Layout.fillWidth: true
                title: "Sound Settings"
                ClassicCheckBox {
                    objectName: "soundEnabledBox"
                    text: "Enable notification sounds"
                    checked: root.soundsOn
                    onToggled: root.settings.updateNotifications({ soundEnabled: checked })
                }
                Text {
                    objectName: "volumeText"
                    text: "Sound Volume: " + volume.value + "%"
                    font.family: "Tahoma"; font.pixelSize: 11
                    opacity: volume.enabled ? 1 : 0.6
                }
                Slider {
                    id: volume
                    objectName: "volumeSlider"
                    Layout.fillWidth: true
                    from: 0; to: 100; stepSize: 1
                    snapMode: Slider.SnapAlways
                    enabled: root.soundsOn
                    value: root.settings ? root.settings.notifications.soundVolume : 0
                    onMoved: root.settings.updateNotifications({ soundVolume: Math.round(value) })
                }
                ClassicCheckBox {
                    objectName: "desktopAlertsBox"
                    text: "Show desktop notifications"
                    checked: root.settings ? root.settings.notifications.desktopAlerts : false
                    onToggled: root.settings.updateNotifications({ desktopAlerts: checked })
                }
            }
            OptionsSection {
                Layout.fillWidth: true
                title: "Preview Sounds"
                Repeater {
                    model: [{ text: "Preview message sound", type: "message" },
                            { text: "Preview sign in sound", type: "contact_online" },
                            { text: "Preview sign out sound", type: "contact_offline" },
                            { text: "Preview nudge sound", type: "nudge" }]
                    SoundPreviewEntry {
                        required property var modelData
                        objectName: "preview_" + modelData.type
                        text: modelData.text
                        active: root.soundsOn
                        onClicked: options.previewSound(modelData.type)
                    }
                }
            }
            Item { Layout.fillHeight: true }
        }
    }

    Component {
        id: filesPage
        ColumnLayout {
            spacing: 8
            OptionsSection {
                Layout.fillWidth: true
                title: "File Transfer Settings"
                Text {
                    text: "Default download location:"
                    font.family: "Tahoma"; font.pixelSize: 11
                }
                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6
                    ClassicTextField {
                        objectName: "downloadLocationField"
                        Layout.fillWidth: true
                        readOnly: true
                        text: options.shownDownloadLocation
                        // A long path shows from its start (where the folders are told apart).
                        onTextChanged: cursorPosition = 0
                        Component.onCompleted: cursorPosition = 0
                    }
                    ClassicButton {
                        objectName: "browseLocationButton"
                        text: "Browse..."
                        implicitWidth: 76
                        onClicked: options.browseDownloadLocation()
                    }
                }
                ClassicButton {
                    objectName: "openFolderButton"
                    text: "Open Folder"
                    implicitWidth: 150
                    enabled: options.openFolderEnabled
                    onClicked: options.openDownloadFolder()
                }
                Text {
                    Layout.fillWidth: true
                    text: "Files will be saved to your selected location. If no location is specified, files will be saved to your default Downloads folder."
                    wrapMode: Text.Wrap
                    font.family: "Tahoma"; font.pixelSize: 11
                    color: "#808080"
                }
            }
            Item { Layout.fillHeight: true }
        }
    }
}
