#pragma once

#include "result.h"

#include <QString>

#include <functional>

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

    static DesktopEnvironment system();
};

/// The sound file a sound type plays ("sounds/…"), or the error "Unknown sound type: <type>".
Result<QString> soundFileFor(const QString &soundType);

/// The name `save_file` writes under: the final component of `filename`. Empty, "." and ".." are
/// refused.
Result<QString> downloadFileName(const QString &filename);

/// Registers play_sound, show_notification, request_notification_permission, set_auto_launch,
/// save_file, read_file_bytes and open_file_dialog.
void registerDesktopCommands(CommandRegistry &registry, HostEvents &events,
                             DesktopEnvironment environment = DesktopEnvironment::system());

} // namespace tolvan::host
