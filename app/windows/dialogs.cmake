# Dialog windows: add a contact, create a group, choose groups, remove a contact, confirmation.
list(APPEND WINDOWS_SOURCES
    dialogcontroller.h dialogcontroller.cpp
    wizarddialogs.h wizarddialogs.cpp
    confirmdialogs.h confirmdialogs.cpp
    dialogpages.h dialogpages.cpp
)
list(APPEND WINDOWS_QML_FILES
    qml/dialogs/DialogFrame.qml
    qml/dialogs/WizardForm.qml
    qml/dialogs/OutcomeText.qml
    qml/dialogs/AddContactPage.qml
    qml/dialogs/AddGroupPage.qml
    qml/dialogs/AddToGroupPage.qml
    qml/dialogs/RemoveContactPage.qml
    qml/dialogs/AlertDialogPage.qml
)
