# The signed-in main screen: user header, status menu, tabs and the contact list; bots and their
# generated avatars.
list(APPEND WINDOWS_SOURCES
    botavatar.h botavatar.cpp
    bots.h bots.cpp
    contactlistmodel.h contactlistmodel.cpp
    groupreorder.h groupreorder.cpp
    contactlist.h contactlist.cpp
    userheader.h userheader.cpp
    outsidepress.h outsidepress.cpp
)
list(APPEND WINDOWS_QML_FILES
    qml/contactlist/ContactListScreen.qml
    qml/contactlist/UserHeaderBar.qml
    qml/contactlist/StatusMenu.qml
    qml/contactlist/ScreenTab.qml
    qml/contactlist/AddContactBar.qml
    qml/contactlist/ContactListPane.qml
    qml/contactlist/SectionHeaderRow.qml
    qml/contactlist/ContactRow.qml
    qml/contactlist/RequestCard.qml
    qml/contactlist/ContactPicture.qml
    qml/contactlist/PopupMenu.qml
    qml/contactlist/PopupMenuItem.qml
)
