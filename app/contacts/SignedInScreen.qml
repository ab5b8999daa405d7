// SPDX-License-Identifier: GPL-3.0-or-later
import QtQuick

// The signed-in screen: the user header, the tabs and the contact list.
ContactListScreen {}
