#include "hostcalls.h"

#include "hostapp.h"

namespace tolvan::host {

namespace {

template <class T> QFuture<T> hostGone()
{
    return QtFuture::makeReadyFuture(T(fail(QStringLiteral("The host is gone"))));
}

} // namespace

HostCalls::HostCalls(HostApp *host) : m_host(host) {}

HostCalls::~HostCalls() = default;

HostCalls &HostCalls::gone()
{
    static HostCalls calls(nullptr);
    return calls;
}

// The store and the window service live on the main thread, as their commands do; the queued job
// belongs to the host's command registry, so it never runs after the host is gone.

QFuture<Result<std::optional<QString>>> HostCalls::profile()
{
    using R = Result<std::optional<QString>>;
    if (!m_host)
        return hostGone<R>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<R>(CommandThread::Main, [store] { return R(store->profile()); });
}

QFuture<Result<AppSettings>> HostCalls::settings()
{
    using R = Result<AppSettings>;
    if (!m_host)
        return hostGone<R>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<R>(CommandThread::Main, [store] { return R(store->settings()); });
}

QFuture<Status> HostCalls::updateNotificationSettings(const NotificationSettings &settings)
{
    if (!m_host)
        return hostGone<Status>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<Status>(
        CommandThread::Main, [store, settings] { return store->updateNotificationSettings(settings); });
}

QFuture<Status> HostCalls::updateStartupSettings(const StartupSettings &settings)
{
    if (!m_host)
        return hostGone<Status>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<Status>(
        CommandThread::Main, [store, settings] { return store->updateStartupSettings(settings); });
}

QFuture<Status> HostCalls::updateFileSettings(const FileSettings &settings)
{
    if (!m_host)
        return hostGone<Status>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<Status>(
        CommandThread::Main, [store, settings] { return store->updateFileSettings(settings); });
}

QFuture<Status> HostCalls::resetSettings()
{
    if (!m_host)
        return hostGone<Status>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<Status>(CommandThread::Main, [store] { return store->resetSettings(); });
}

QFuture<Result<AuthPreferences>> HostCalls::authPreferences()
{
    using R = Result<AuthPreferences>;
    if (!m_host)
        return hostGone<R>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<R>(CommandThread::Main, [store] { return R(store->authPreferences()); });
}

QFuture<Status> HostCalls::saveAuthPreferences(const AuthPreferences &preferences,
                                               const std::optional<QString> &password)
{
    if (!m_host)
        return hostGone<Status>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<Status>(CommandThread::Main, [store, preferences, password] {
        return store->saveAuthPreferences(preferences, password);
    });
}

QFuture<Status> HostCalls::clearAuthPreferences()
{
    if (!m_host)
        return hostGone<Status>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<Status>(CommandThread::Main, [store] { return store->clearAuthPreferences(); });
}

QFuture<Result<RememberedCredentials>> HostCalls::rememberedCredentials()
{
    using R = Result<RememberedCredentials>;
    if (!m_host)
        return hostGone<R>();
    HostStore *store = &m_host->store();
    return m_host->commands().dispatch<R>(CommandThread::Main, [store] { return store->rememberedCredentials(); });
}

QFuture<Status> HostCalls::playSound(const QString &soundType, double volume)
{
    if (!m_host)
        return hostGone<Status>();
    const DesktopServices *desktop = &m_host->desktop();
    return m_host->commands().dispatch<Status>(
        CommandThread::Worker, [desktop, soundType, volume] { return desktop->playSound(soundType, volume); });
}

QFuture<Status> HostCalls::setAutoLaunch(bool enabled)
{
    if (!m_host)
        return hostGone<Status>();
    const DesktopServices *desktop = &m_host->desktop();
    return m_host->commands().dispatch<Status>(CommandThread::Worker,
                                               [desktop, enabled] { return desktop->setAutoLaunch(enabled); });
}

QFuture<Status> HostCalls::openChatWindow(const QString &userId, const std::optional<QString> &contactName)
{
    if (!m_host)
        return hostGone<Status>();
    QPointer<HostApp> host = m_host;
    return m_host->commands().dispatch<Status>(CommandThread::Main, [host, userId, contactName]() -> Status {
        WindowService *windows = host ? host->windows() : nullptr;
        if (!windows)
            return fail(QStringLiteral("Failed to open the chat window: no window service"));
        return windows->openChatWindow(userId, contactName);
    });
}

} // namespace tolvan::host
