// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The app's QML modules are static plugins: an executable that loads the app's pages includes this
// once, in one source file, so that the linker keeps every module's type registrations.

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tolvan_ClientPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_SignInPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_ContactsPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_ChatPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_WinksPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_CallsPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_FilesPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_VoicePlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_AiPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_NewsPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_ProfilePlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_OptionsPlugin)
