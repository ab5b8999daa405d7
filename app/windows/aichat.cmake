# The "AI" tab: the AI chat panel, its answer stream and the chosen model.
list(APPEND WINDOWS_SOURCES
    ssereader.h ssereader.cpp
    aimessagestream.h aimessagestream.cpp
    aimodels.h aimodels.cpp
    aichat.h aichat.cpp
)
list(APPEND WINDOWS_QML_FILES
    qml/ai/AiChatPanel.qml
    qml/ai/AiTopBar.qml
    qml/ai/AiModelMenu.qml
    qml/ai/AiConversationList.qml
    qml/ai/AiMessageArea.qml
    qml/ai/AiBubble.qml
    qml/ai/AiComposer.qml
)
