list(APPEND WINDOWS_SOURCES
    signinform.h ${CMAKE_CURRENT_LIST_DIR}/signinform.cpp
    registrationform.h ${CMAKE_CURRENT_LIST_DIR}/registrationform.cpp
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
)
