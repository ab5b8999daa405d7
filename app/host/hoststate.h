// SPDX-License-Identifier: GPL-3.0-or-later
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

/// The remembered e-mail address and password, each missing when none is remembered.
struct RememberedCredentials
{
    std::optional<QString> email;
    std::optional<QString> password;
    bool operator==(const RememberedCredentials &) const = default;
};

/// The profile, the settings and the remembered sign-in as the host keeps them: the typed
/// operations behind their host commands. A settings change is saved, then told to every page.
/// Used on the main thread, after set-up.
class HostStore
{
public:
    HostStore(HostState &state, HostEvents &events) : m_state(state), m_events(events) {}

    std::optional<QString> profile() const;

    AppSettings settings() const;
    /// Each replaces one group, then sends "settings-changed" with it.
    Status updateNotificationSettings(const NotificationSettings &settings);
    Status updateStartupSettings(const StartupSettings &settings);
    Status updateFileSettings(const FileSettings &settings);
    /// Back to the defaults, then "settings-reset".
    Status resetSettings();

    AuthPreferences authPreferences() const;
    /// See AuthPreferencesManager::save.
    Status saveAuthPreferences(const AuthPreferences &preferences, const std::optional<QString> &password);
    Status clearAuthPreferences();
    Result<RememberedCredentials> rememberedCredentials() const;

private:
    HostState &m_state;
    HostEvents &m_events;
};

/// The eighteen command names, in the order of the host's contract.
QStringList allCommandNames();

/// Registers the profile, settings and remembered sign-in commands over the store; the remaining
/// commands of the contract answer "not available yet" until their services register real
/// handlers.
void registerStoreCommands(CommandRegistry &registry, HostStore &store);

} // namespace tolvan::host
