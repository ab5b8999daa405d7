// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tolvan::host {

class CommandRegistry;
class HostEvents;

/// Where the desktop commands find the user's folders and this executable; the defaults ask the
/// platform.
struct DesktopEnvironment
{
    /// The downloads folder; an error when the platform has none.
    std::function<Result<QString>()> downloadsDirectory;
    /// This executable, as the start-at-login entry starts it.
    std::function<QString()> executablePath;
    /// The profile this process runs with (MESSENGER_PROFILE), none for the default one.
    std::function<std::optional<QString>()> profile;
    /// What the start-at-login entry passes after "--minimized": the service chosen on the
    /// command line or in the environment (a profile's own setting needs nothing).
    std::function<QStringList()> launchArguments;

    static DesktopEnvironment system();
};

/// The sound file a sound type plays ("sounds/…"), or the error "Unknown sound type: <type>".
Result<QString> soundFileFor(const QString &soundType);

/// The name `save_file` writes under: the final component of `filename`. Empty, "." and ".." are
/// refused.
Result<QString> downloadFileName(const QString &filename);

/// The desktop operations pages ask the host for: the typed operations behind `play_sound` and
/// `set_auto_launch`. Both may run on any thread (their commands run on the worker pool).
class DesktopServices
{
public:
    explicit DesktopServices(HostEvents &events, DesktopEnvironment environment = DesktopEnvironment::system())
        : m_events(events), m_environment(std::move(environment))
    {
    }

    const DesktopEnvironment &environment() const { return m_environment; }

    /// Sends "play-sound" with the sound type's file and `volume` clamped to 0–1 in single
    /// precision; "Unknown sound type: <type>" for a type without a sound.
    Status playSound(const QString &soundType, double volume) const;
    /// Adds or removes the start-at-login entry for this executable.
    Status setAutoLaunch(bool enabled) const;

private:
    HostEvents &m_events;
    DesktopEnvironment m_environment;
};

/// Registers play_sound, show_notification, request_notification_permission, set_auto_launch,
/// save_file, read_file_bytes and open_file_dialog.
void registerDesktopCommands(CommandRegistry &registry, const DesktopServices &desktop);

} // namespace tolvan::host
