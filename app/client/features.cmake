# SPDX-License-Identifier: GPL-3.0-or-later
# Emoticons, settings mirror and sound player, window launcher and application events.
list(APPEND CLIENT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/featureslog.h ${CMAKE_CURRENT_LIST_DIR}/featureslog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/emoticons.h ${CMAKE_CURRENT_LIST_DIR}/emoticons.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settingsmirror.h ${CMAKE_CURRENT_LIST_DIR}/settingsmirror.cpp
    ${CMAKE_CURRENT_LIST_DIR}/soundplayer.h ${CMAKE_CURRENT_LIST_DIR}/soundplayer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windowlauncher.h ${CMAKE_CURRENT_LIST_DIR}/windowlauncher.cpp
)
