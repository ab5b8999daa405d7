# The user's own profile (display picture, name and message, the profile subscription) and the
# Options window.
list(APPEND WINDOWS_SOURCES
    profile.h profile.cpp
    displaypicturedialog.h displaypicturedialog.cpp
    optionswindow.h optionswindow.cpp
    profilepages.h profilepages.cpp
)
list(APPEND WINDOWS_QML_FILES
    qml/profile/DisplayPicturePage.qml
    qml/profile/OptionsPage.qml
    qml/profile/OptionsSection.qml
    qml/profile/SoundPreviewEntry.qml
)
