# The news strip under the contact list.
list(APPEND WINDOWS_SOURCES
    headlines.h headlines.cpp
)
list(APPEND WINDOWS_QML_FILES
    qml/news/HeadlinesPanel.qml
)
