// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "desktopservices.h"
#include "hostcalls.h"
#include "hostcommands.h"
#include "hoststate.h"
#include "keyvaluestore.h"
#include "windowevents.h"
#include "windowservice.h"

#include <functional>
#include <QObject>
#include <QStringList>

class QWindow;

namespace tolvan::host {

class PageContext;

class MicrophoneRecorder;

/// The assembled host: state objects, the command registry and the host events. One per process.
/// Window and tray services attach to it through `onSetUp` hooks, which run after the state
/// objects exist.
class HostApp : public QObject
{
    Q_OBJECT
public:
    explicit HostApp(QObject *parent = nullptr);
    ~HostApp() override;

    /// Gives a new window's page the process's client core (made with the first window, owned by
    /// the application, never by the window) and lets the core watch the window. Set once at
    /// start-up by the application; without one, pages get no core (host-only tests).
    using PageCoreFactory = std::function<QObject *(PageContext *page, QWindow *window)>;
    void setPageCoreFactory(PageCoreFactory factory) { m_coreFactory = std::move(factory); }
    const PageCoreFactory &pageCoreFactory() const { return m_coreFactory; }

    /// Start-up hooks run by `run()` once the application object and the host exist, before any
    /// window opens: the application's modules register their pages, fonts and core factory here.
    using StartupHook = std::function<void(HostApp &host)>;
    static void addStartupHook(StartupHook hook);
    void runStartupHooks();

    HostState &state() { return m_state; }
    CommandRegistry &commands() { return m_commands; }
    HostEvents &events() { return m_events; }
    /// The profile, settings and remembered sign-in behind their commands.
    HostStore &store() { return m_store; }
    /// The sound and start-at-login operations behind their commands.
    const DesktopServices &desktop() const { return m_desktop; }
    /// The typed calls this process's pages make to the host (see HostCalls).
    HostCalls &calls() { return *m_calls; }
    /// Replaces the typed calls, for a test standing in for some host operations.
    void setCalls(std::unique_ptr<HostCalls> calls) { m_calls = std::move(calls); }
    /// What the windows tell each other (a block changed, a group added, a toast clicked, …).
    WindowEvents &windowEvents() { return m_windowEvents; }
    /// The window service; null until the window manager is installed (headless tests may run
    /// without one).
    WindowService *windows() const { return m_windows; }
    void setWindowService(WindowService *windows) { m_windows = windows; }
    /// Resource paths of the embedded pages and assets, built before the loop starts.
    const QStringList &assetTable() const { return m_assets; }
    void setAssetTable(QStringList assets) { m_assets = std::move(assets); }

    /// The set-up step: resolves the application data directory and the profile, prints the two
    /// profile lines, creates the stores and records the profile. `appDataDir` empty means the
    /// platform could not tell, which is fatal.
    void setUp(const QString &appDataDir, const std::optional<QString> &profile);

    /// The process-wide shared key-value store of that file name in the application data directory
    /// (see KeyValueStore::open). Fails before set-up and for refused file names.
    Result<std::shared_ptr<KeyValueStore>> openKeyValueStore(const QString &fileName, bool ownerOnly = false);

    /// The process's microphone recorder, keeping its files in <app data>/recordings. Fails before
    /// set-up.
    Result<MicrophoneRecorder *> recorder();

private:
    HostState m_state;
    CommandRegistry m_commands;
    HostEvents m_events;
    HostStore m_store{m_state, m_events};
    DesktopServices m_desktop{m_events};
    std::unique_ptr<HostCalls> m_calls;
    WindowEvents m_windowEvents;
    PageCoreFactory m_coreFactory;
    WindowService *m_windows = nullptr;
    QStringList m_assets;
    std::unique_ptr<MicrophoneRecorder> m_recorder;
};

} // namespace tolvan::host
