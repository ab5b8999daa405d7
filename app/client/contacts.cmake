# SPDX-License-Identifier: GPL-3.0-or-later
# Contacts, contact requests and contact groups.
list(APPEND CLIENT_SOURCES
    currentuserwatch.h currentuserwatch.cpp
    serviceresult.h
    contacts.h contacts.cpp
    contactgroups.h contactgroups.cpp
)
