// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostapp.h"

#include "datadir.h"
#include "desktopservices.h"
#include "recorder.h"
#include "secretstore.h"

#include <cstdio>

namespace tolvan::host {

namespace {
// Function-local static, created on first call, so `addStartupHook` works before any HostApp
// exists; the list is shared by every HostApp and is never cleared.
std::vector<HostApp::StartupHook> &startupHooks()
{
    static std::vector<HostApp::StartupHook> hooks;
    return hooks;
}
} // namespace

void HostApp::addStartupHook(StartupHook hook)
{
    startupHooks().push_back(std::move(hook));
}

// Hooks run in the order they were added; because the list is never emptied, calling this twice
// runs every hook twice.
void HostApp::runStartupHooks()
{
    for (const StartupHook &hook : startupHooks())
        hook(*this);
}

// Declaration order in the header matters: `m_store` and `m_desktop` hold references to `m_state`
// and `m_events`, which are built before them. The commands registered here exist before `setUp`,
// but the state objects they reach are only made there.
HostApp::HostApp(QObject *parent) : QObject(parent), m_calls(std::make_unique<HostCalls>(this))
{
    registerStoreCommands(m_commands, m_store);
    registerDesktopCommands(m_commands, m_desktop);
}

HostApp::~HostApp() = default;

void HostApp::setUp(const QString &appDataDir, const std::optional<QString> &profile)
{
    // qFatal ends the process, so nothing below ever runs with an empty directory.
    if (appDataDir.isEmpty())
        qFatal("Failed to get app data directory");
    m_state.appDataDir = appDataDir;
    // The per-profile data directory holds the settings and sign-in files, while
    // `openKeyValueStore` and `recorder` use `appDataDir`, so their files are shared by every
    // profile.
    m_state.dataDir = dataDirectoryFor(appDataDir, profile);
    if (profile) {
        std::printf("Using profile: %s\n", qUtf8Printable(*profile));
        std::printf("Data directory: %s\n", qUtf8Printable(quotedDebug(m_state.dataDir)));
        std::fflush(stdout);
    }
    // The remembered password's key goes to the desktop's secret store where there is one.
    QString noSecretStore;
    auto secrets = desktopSecretStore(&noSecretStore);
    m_state.authPreferences = std::make_unique<AuthPreferencesManager>(
        m_state.dataDir + QStringLiteral("/auth_preferences.json"), secrets);
    if (!secrets) {
        std::fprintf(stderr, "No desktop secret store (%s): the remembered password's key is kept in %s\n",
                     qUtf8Printable(noSecretStore), qUtf8Printable(m_state.authPreferences->keyPath()));
        std::fflush(stderr);
    }
    m_state.settings = std::make_unique<SettingsManager>(m_state.dataDir + QStringLiteral("/settings.json"));
    m_state.appState.profile = profile;
}

Result<std::shared_ptr<KeyValueStore>> HostApp::openKeyValueStore(const QString &fileName, bool ownerOnly)
{
    // Checked here so a caller before set-up gets this message instead of KeyValueStore::open's
    // empty-directory error.
    if (m_state.appDataDir.isEmpty())
        return fail(QStringLiteral("The application data directory is not known yet"));
    return KeyValueStore::open(m_state.appDataDir, fileName, ownerOnly);
}

Result<MicrophoneRecorder *> HostApp::recorder()
{
    if (m_state.appDataDir.isEmpty())
        return fail(QStringLiteral("The application data directory is not known yet"));
    // Made on the first call after set-up and kept until the host is destroyed; later calls return
    // the same pointer, which the host owns.
    if (!m_recorder)
        m_recorder = std::make_unique<MicrophoneRecorder>(m_state.appDataDir + QStringLiteral("/recordings"));
    return m_recorder.get();
}

} // namespace tolvan::host
