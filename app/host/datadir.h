// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tolvan::host {

/// The per-user application data directory: the platform's generic data location joined with the
/// bundle identifier. Empty when the platform cannot tell.
QString applicationDataDirectory();

/// The profile named by the raw value of MESSENGER_PROFILE: none when unset or not valid UTF-8.
/// An empty value is a profile (the empty one).
std::optional<QString> profileFromEnvironment(const std::optional<QByteArray> &raw);

/// The data directory: the application data directory itself without a profile, else
/// <app data>/profiles/<profile>, the profile used unchanged as one path component.
QString dataDirectoryFor(const QString &appDataDir, const std::optional<QString> &profile);

/// A path in its quoted debug form: in double quotes, with backslash escapes for the quote, the
/// backslash and control characters.
QString quotedDebug(const QString &path);

} // namespace tolvan::host
