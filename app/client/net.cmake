# SPDX-License-Identifier: GPL-3.0-or-later
# Service API client and query cache, hosted service client (auth and realtime), session, presence,
# the process's client core and its start-up sequence.
list(APPEND CLIENT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/async.h
    ${CMAKE_CURRENT_LIST_DIR}/netlog.h ${CMAKE_CURRENT_LIST_DIR}/netlog.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clientconfig.h ${CMAKE_CURRENT_LIST_DIR}/clientconfig.cpp
    ${CMAKE_CURRENT_LIST_DIR}/serviceinfo.h ${CMAKE_CURRENT_LIST_DIR}/serviceinfo.cpp
    ${CMAKE_CURRENT_LIST_DIR}/apiclient.h ${CMAKE_CURRENT_LIST_DIR}/apiclient.cpp
    ${CMAKE_CURRENT_LIST_DIR}/querycache.h ${CMAKE_CURRENT_LIST_DIR}/querycache.cpp
    ${CMAKE_CURRENT_LIST_DIR}/query.h ${CMAKE_CURRENT_LIST_DIR}/query.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tokenstorage.h ${CMAKE_CURRENT_LIST_DIR}/tokenstorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/authclient.h ${CMAKE_CURRENT_LIST_DIR}/authclient.cpp
)
list(APPEND CLIENT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/realtimechannel.h ${CMAKE_CURRENT_LIST_DIR}/realtimechannel.cpp
    ${CMAKE_CURRENT_LIST_DIR}/realtimeclient.h ${CMAKE_CURRENT_LIST_DIR}/realtimeclient.cpp
)
list(APPEND CLIENT_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/keyvaluetokenstorage.h ${CMAKE_CURRENT_LIST_DIR}/keyvaluetokenstorage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/session.h ${CMAKE_CURRENT_LIST_DIR}/session.cpp
    ${CMAKE_CURRENT_LIST_DIR}/presence.h ${CMAKE_CURRENT_LIST_DIR}/presence.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clientcore.h ${CMAKE_CURRENT_LIST_DIR}/clientcore.cpp
    ${CMAKE_CURRENT_LIST_DIR}/offlinelists.h ${CMAKE_CURRENT_LIST_DIR}/offlinelists.cpp
    ${CMAKE_CURRENT_LIST_DIR}/windowroot.h ${CMAKE_CURRENT_LIST_DIR}/windowroot.cpp
    ${CMAKE_CURRENT_LIST_DIR}/servicepictures.h ${CMAKE_CURRENT_LIST_DIR}/servicepictures.cpp
)
# QML paths stay relative: the module's qmldir is written from them.
list(APPEND CLIENT_QML_FILES InitializingScreen.qml)
