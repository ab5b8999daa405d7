#pragma once

#include "appstate.h"
#include "auth_preferences.h"
#include "settings.h"

#include <memory>

namespace tolvan::host {

/// The state objects created by the set-up step and used by the host commands. They live from
/// set-up to the end of the process; commands look them up when they run (no command is
/// dispatched before set-up has finished).
struct HostState
{
    QString appDataDir;
    QString dataDir;
    AppState appState;
    std::unique_ptr<SettingsManager> settings;
    std::unique_ptr<AuthPreferencesManager> authPreferences;
};

class CommandRegistry;
class HostEvents;

/// The eighteen command names, in the order of the host's contract.
QStringList allCommandNames();

/// Registers the profile, settings and remembered sign-in commands; the remaining commands of the
/// contract answer "not available yet" until their services register real handlers.
void registerStoreCommands(CommandRegistry &registry, HostEvents &events, HostState &state);

} // namespace tolvan::host
