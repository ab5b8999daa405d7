// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick
import Tolvan.Host
import Tolvan.Client
import Tolvan.SignIn
import Tolvan.Ui
import Tolvan.Contacts

// The main window's page: the frame, and inside it the Initializing screen, sign-in,
// registration or the signed-in screen, as the session says.
Item {
    id: root
    required property PageContext page

    MainScreen {
        id: main
        core: root.page.core
    }

    MainWindowFrame {
        anchors.fill: parent
        title: "Tolvan Messenger"
        signedIn: !main.initializing && main.screen === MainScreen.Main
        onSignOutRequested: main.signOut()
        onExitRequested: if (root.page.window) root.page.window.quitApplication()
        onAddContactRequested: main.openAddContact()
        onCreateGroupRequested: main.openCreateGroup()
        onOptionsRequested: main.openOptions()
        onAboutRequested: main.showAbout()

        ErrorBox {
            id: serviceLine
            objectName: "serviceProblem"
            anchors { left: parent.left; right: parent.right; top: parent.top; margins: 4 }
            text: main.initializing || !root.page.core ? "" : root.page.core.serviceProblem
        }

        Loader {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            anchors.top: serviceLine.visible ? serviceLine.bottom : parent.top
            anchors.topMargin: serviceLine.visible ? 4 : 0
            sourceComponent: main.initializing ? initializingScreen
                           : main.screen === MainScreen.SignIn ? signInScreen
                           : main.screen === MainScreen.Registration ? registrationScreen
                           : signedInScreen
        }
    }

    Component {
        id: initializingScreen
        InitializingScreen {}
    }
    Component {
        id: signInScreen
        SignInScreen {
            form: main.signInForm
            service: root.page.core ? root.page.core.service : null
            onNewAccountRequested: main.showRegistration()
        }
    }
    Component {
        id: registrationScreen
        RegistrationScreen {
            form: main.registrationForm
            onSignInRequested: main.showSignIn()
        }
    }
    Component {
        id: signedInScreen
        SignedInScreen { core: root.page.core }
    }
}
