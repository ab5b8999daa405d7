// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QString>

namespace tolvan::host {

/// The start-at-login entry: this executable started with the single argument "--minimized".
/// Linux: an XDG autostart desktop entry in $XDG_CONFIG_HOME/autostart (default ~/.config);
/// macOS: a LaunchAgent property list in ~/Library/LaunchAgents.
namespace autostart {

/// Where the entry lives.
QString entryPath();
/// The entry's text for the executable at `executable`. Fails for a path the entry format cannot
/// hold safely (a line break).
Result<QByteArray> entryText(const QString &executable);
/// The two formats, built on every platform so that both are checked everywhere: the macOS
/// LaunchAgent property list (label = the bundle identifier, the program and "--minimized", run at
/// load) and the XDG autostart desktop entry.
QString launchAgentText(const QString &executable);
QString desktopEntryText(const QString &executable);
/// Writes (or rewrites) the entry; errors are the underlying file error.
Status enable(const QString &executable);
/// Removes the entry; no entry is fine.
Status disable();

} // namespace autostart
} // namespace tolvan::host
