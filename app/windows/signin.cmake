list(APPEND WINDOWS_SOURCES
    signinform.h signinform.cpp
    registrationform.h registrationform.cpp
    mainscreen.h mainscreen.cpp
)
list(APPEND WINDOWS_QML_FILES
    qml/TitleBar.qml
    qml/TitleBarButton.qml
    qml/MainWindowFrame.qml
    qml/MenuBarLabel.qml
    qml/ClassicMenu.qml
    qml/ClassicMenuItem.qml
    qml/ErrorBox.qml
    qml/ClassicButton.qml
    qml/ClassicTextField.qml
    qml/ClassicCheckBox.qml
    qml/LinkLabel.qml
    qml/SignInScreen.qml
    qml/RegistrationScreen.qml
    qml/MainPage.qml
    qml/SignedInScreen.qml
)
