// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan::host {

/// The start-at-login entry: this executable started with "--minimized" and the arguments that
/// chose its service, under the profile it runs with (each profile has an entry of its own).
/// Linux: an XDG autostart desktop entry in $XDG_CONFIG_HOME/autostart (default ~/.config);
/// macOS: a LaunchAgent property list in ~/Library/LaunchAgents.
namespace autostart {

/// What the entry starts.
struct Entry
{
    QString executable;
    /// After "--minimized" (e.g. "--service=…").
    QStringList arguments;
    /// MESSENGER_PROFILE for the started app; none for the default profile.
    std::optional<QString> profile;
};

/// Where the entry of `profile` lives.
QString entryPath(const std::optional<QString> &profile = std::nullopt);
/// The entry's text. Fails for a path, profile or argument the entry format cannot hold safely
/// (a line break).
Result<QByteArray> entryText(const Entry &entry);
Result<QByteArray> entryText(const QString &executable);
/// The two formats, built on every platform so that both are checked everywhere: the macOS
/// LaunchAgent property list (label = the bundle identifier and the profile, the program,
/// "--minimized" and the arguments, the profile in its environment, run at load) and the XDG
/// autostart desktop entry (the profile through env).
QString launchAgentText(const Entry &entry);
QString desktopEntryText(const Entry &entry);
QString launchAgentText(const QString &executable);
QString desktopEntryText(const QString &executable);
/// Writes (or rewrites) the entry; errors are the underlying file error.
Status enable(const Entry &entry);
Status enable(const QString &executable);
/// Removes the entry of `profile`; no entry is fine.
Status disable(const std::optional<QString> &profile = std::nullopt);

} // namespace autostart
} // namespace tolvan::host
