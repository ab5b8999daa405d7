// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostcalls.h"

#include "hostapp.h"

namespace tolvan::host {

namespace {

// The future is already finished, so continuations run without the command registry being
// involved.
template <class T> QFuture<T> hostGone()
{
    return QtFuture::makeReadyFuture(T(fail(QStringLiteral("The host is gone"))));
}

/// Runs `job` with the host's store on the main thread, where the store's commands run.
template <class R, class Job> QFuture<R> onStore(HostApp *host, Job job)
{
    // `m_host` is a QPointer that becomes null once the HostApp is destroyed, which is how calls
    // on `gone()` and late calls end up here.
    if (!host)
        return hostGone<R>();
    // The store's address is captured instead of the host; the queued job is bound to the
    // registry, a member of the same HostApp, so the address outlives every run of the job.
    HostStore *store = &host->store();
    // `R(...)` wraps plain reads such as `std::optional<QString>` from `profile()` into the Result
    // type the future carries.
    return host->commands().dispatch<R>(CommandThread::Main, [store, job] { return R(job(*store)); });
}

/// Runs `job` with the host's desktop services on a worker thread, where their commands run.
template <class Job> QFuture<Status> onDesktop(HostApp *host, Job job)
{
    if (!host)
        return hostGone<Status>();
    const DesktopServices *desktop = &host->desktop();
    // Worker jobs run on the registry's pool, so the desktop services are reached through a const
    // pointer only.
    return host->commands().dispatch<Status>(CommandThread::Worker, [desktop, job] { return job(*desktop); });
}

} // namespace

HostCalls::HostCalls(HostApp *host) : m_host(host) {}

HostCalls::~HostCalls() = default;

HostCalls &HostCalls::gone()
{
    // A static instance with no host: every call takes the `hostGone` path, and the instance lives
    // until the process ends.
    static HostCalls calls(nullptr);
    return calls;
}

// The store and the window service live on the main thread, as their commands do; the queued job
// belongs to the host's command registry, so it never runs after the host is gone.

QFuture<Result<std::optional<QString>>> HostCalls::profile()
{
    return onStore<Result<std::optional<QString>>>(m_host, [](HostStore &s) { return s.profile(); });
}

QFuture<Result<AppSettings>> HostCalls::settings()
{
    return onStore<Result<AppSettings>>(m_host, [](HostStore &s) { return s.settings(); });
}

QFuture<Status> HostCalls::updateNotificationSettings(const NotificationSettings &settings)
{
    return onStore<Status>(m_host, [settings](HostStore &s) { return s.updateNotificationSettings(settings); });
}

QFuture<Status> HostCalls::updateStartupSettings(const StartupSettings &settings)
{
    return onStore<Status>(m_host, [settings](HostStore &s) { return s.updateStartupSettings(settings); });
}

QFuture<Status> HostCalls::updateFileSettings(const FileSettings &settings)
{
    return onStore<Status>(m_host, [settings](HostStore &s) { return s.updateFileSettings(settings); });
}

QFuture<Status> HostCalls::resetSettings()
{
    return onStore<Status>(m_host, [](HostStore &s) { return s.resetSettings(); });
}

QFuture<Result<AuthPreferences>> HostCalls::authPreferences()
{
    return onStore<Result<AuthPreferences>>(m_host, [](HostStore &s) { return s.authPreferences(); });
}

QFuture<Status> HostCalls::saveAuthPreferences(const AuthPreferences &preferences,
                                               const std::optional<QString> &password)
{
    return onStore<Status>(m_host, [preferences, password](HostStore &s) {
        return s.saveAuthPreferences(preferences, password);
    });
}

QFuture<Status> HostCalls::clearAuthPreferences()
{
    return onStore<Status>(m_host, [](HostStore &s) { return s.clearAuthPreferences(); });
}

QFuture<Result<RememberedCredentials>> HostCalls::rememberedCredentials()
{
    return onStore<Result<RememberedCredentials>>(m_host,
                                                  [](HostStore &s) { return s.rememberedCredentials(); });
}

QFuture<Status> HostCalls::playSound(const QString &soundType, double volume)
{
    return onDesktop(m_host, [soundType, volume](const DesktopServices &d) { return d.playSound(soundType, volume); });
}

QFuture<Status> HostCalls::setAutoLaunch(bool enabled)
{
    return onDesktop(m_host, [enabled](const DesktopServices &d) { return d.setAutoLaunch(enabled); });
}

QFuture<Status> HostCalls::openChatWindow(const QString &userId, const std::optional<QString> &contactName)
{
    if (!m_host)
        return hostGone<Status>();
    // Unlike `onStore`, the job re-reads the host and its window service when it runs, so a
    // service installed or removed after the call was queued is seen.
    QPointer<HostApp> host = m_host;
    return m_host->commands().dispatch<Status>(CommandThread::Main, [host, userId, contactName]() -> Status {
        WindowService *windows = host ? host->windows() : nullptr;
        if (!windows)
            return fail(QStringLiteral("Failed to open the chat window: no window service"));
        return windows->openChatWindow(userId, contactName);
    });
}

} // namespace tolvan::host
