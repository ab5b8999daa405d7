// SPDX-License-Identifier: GPL-3.0-or-later
#include "settingsmirror.h"

#include "featureslog.h"
#include "hostapp.h"
#include "pagecontext.h"

#include <QJsonArray>

namespace tolvan::client {

namespace {

template <class T> QFuture<T> readyFuture(T value)
{
    return QtFuture::makeReadyFuture(std::move(value));
}

void logFailure(const QString &text, const QString &error)
{
    // Logs at warning level under lcUi; noquote leaves the strings unquoted, so a line reads like
    // "Failed to load settings: no host".
    qCWarning(lcUi).noquote() << text << error;
}

/// The group with the changed fields laid over it, decoded as strictly as the host decodes it.
template <class Group>
Result<Group> merged(const Group &current, const QJsonObject &changed,
                     Result<Group> (*decode)(const JsonNode &))
{
    // Round-trips the current group through the host encoder, so the object holds every field
    // under its JSON name; any key the encoding lacks is rejected below instead of being added.
    QJsonObject object = host::encode(current).toJson().toObject();
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        // Example: with changed {"volume": 50} the loop stops at "volume" and returns "unknown
        // field `volume`"; with {"soundVolume": 50} only that field is replaced and the rest keep
        // their current values.
        if (!object.contains(it.key()))
            return fail(QStringLiteral("unknown field `%1`").arg(it.key()));
        object.insert(it.key(), it.value());
    }
    // The whole object is decoded again, so a known field with a wrong type or value fails here
    // and nothing is changed. An empty `changed` decodes back to the current group.
    return decode(JsonNode::fromJson(object));
}

} // namespace

// --- QML views of the groups ---

NotificationSettingsGroup::NotificationSettingsGroup(SettingsMirror *mirror)
    : QObject(mirror), m_mirror(mirror)
{
    // QML re-reads every property on `changed`, so any change in the group redraws all of them;
    // the getters read the mirror on each call and keep no copy.
    connect(mirror, &SettingsMirror::notificationsChanged, this,
            &NotificationSettingsGroup::changed);
}
bool NotificationSettingsGroup::enabled() const
{
    return m_mirror->notifications().enabled;
}
bool NotificationSettingsGroup::soundEnabled() const
{
    return m_mirror->notifications().soundEnabled;
}
int NotificationSettingsGroup::soundVolume() const
{
    return m_mirror->notifications().soundVolume;
}
bool NotificationSettingsGroup::desktopAlerts() const
{
    return m_mirror->notifications().desktopAlerts;
}
// The future is dropped inside the mirror, so a failure shows only in the log.
void NotificationSettingsGroup::update(const QVariantMap &changed)
{
    m_mirror->updateNotifications(changed);
}

StartupSettingsGroup::StartupSettingsGroup(SettingsMirror *mirror)
    : QObject(mirror), m_mirror(mirror)
{
    connect(mirror, &SettingsMirror::startupChanged, this, &StartupSettingsGroup::changed);
}
bool StartupSettingsGroup::autoLaunch() const
{
    return m_mirror->startup().autoLaunch;
}
bool StartupSettingsGroup::startMinimized() const
{
    return m_mirror->startup().startMinimized;
}
void StartupSettingsGroup::update(const QVariantMap &changed)
{
    m_mirror->updateStartup(changed);
}

FileSettingsGroup::FileSettingsGroup(SettingsMirror *mirror) : QObject(mirror), m_mirror(mirror)
{
    connect(mirror, &SettingsMirror::filesChanged, this, &FileSettingsGroup::changed);
}
QString FileSettingsGroup::downloadLocation() const
{
    return m_mirror->files().downloadLocation;
}
QStringList FileSettingsGroup::autoAcceptFrom() const
{
    return m_mirror->files().autoAcceptFrom;
}
void FileSettingsGroup::update(const QVariantMap &changed)
{
    m_mirror->updateFiles(changed);
}

// --- SettingsMirror ---

SettingsMirror::SettingsMirror(host::PageContext *page, QObject *parent)
    : QObject(parent), m_page(page), m_notificationsGroup(this), m_startupGroup(this),
      m_filesGroup(this)
{
    // The groups are members and children at once: a member's destructor runs first and takes it
    // out of the children, so it is never deleted twice.
}

QFuture<Status> SettingsMirror::loadSettings()
{
    const QString failureText = QStringLiteral("Failed to load settings:");
    if (!m_page) {
        logFailure(failureText, QStringLiteral("no host"));
        return readyFuture(Status(fail(QStringLiteral("no host"))));
    }
    // `then(this, ...)` runs the continuation on this object's thread, and the chain is cancelled
    // if the mirror is destroyed first.
    return m_page->calls().settings().then(
        this, [this, failureText](const Result<host::AppSettings> &settings) -> Status {
            if (!settings) {
                logFailure(failureText, settings.error());
                return Error{settings.error()};
            }
            // Goes through the per-group setters, so only groups that differ from the current copy
            // emit their signals.
            setAll(*settings);
            // m_listening keeps a second load from connecting the listeners again, which would
            // apply each event twice; without a host object no listener is set and a later load
            // tries again.
            if (!m_listening && m_page && m_page->host()) {
                host::HostEvents *events = &m_page->host()->events();
                // Wraps a setter so that a host event is dropped while any of this mirror's own
                // writes is still unanswered; see m_writesInFlight.
                const auto unlessWriting = [this](auto apply) {
                    return [this, apply](const auto &group) {
                        if (m_writesInFlight == 0)
                            (this->*apply)(group);
                    };
                };
                // Queued, so events are applied from the event loop on this object's thread and
                // never inside the emitting call.
                connect(events, &host::HostEvents::notificationSettingsChanged, this,
                        unlessWriting(&SettingsMirror::setNotifications), Qt::QueuedConnection);
                connect(events, &host::HostEvents::startupSettingsChanged, this,
                        unlessWriting(&SettingsMirror::setStartup), Qt::QueuedConnection);
                connect(events, &host::HostEvents::fileSettingsChanged, this,
                        unlessWriting(&SettingsMirror::setFiles), Qt::QueuedConnection);
                connect(events, &host::HostEvents::settingsReset, this,
                        unlessWriting(&SettingsMirror::setAll), Qt::QueuedConnection);
                m_listening = true;
            }
            // loadedChanged fires once, on the first successful load; later loads only refresh the
            // values.
            if (!m_loaded) {
                m_loaded = true;
                emit loadedChanged();
            }
            return {};
        });
}

void SettingsMirror::setNotifications(const host::NotificationSettings &s)
{
    // Equal groups emit nothing, so a host echo of values the mirror already shows causes no
    // redraw.
    if (s == m_settings.notifications)
        return;
    m_settings.notifications = s;
    emit notificationsChanged();
}

void SettingsMirror::setStartup(const host::StartupSettings &s)
{
    if (s == m_settings.startup)
        return;
    m_settings.startup = s;
    emit startupChanged();
}

void SettingsMirror::setFiles(const host::FileSettings &s)
{
    if (s == m_settings.files)
        return;
    m_settings.files = s;
    emit filesChanged();
}

void SettingsMirror::setAll(const host::AppSettings &s)
{
    // Each group compares and signals on its own: settings that differ only in files emit just
    // filesChanged.
    setNotifications(s.notifications);
    setStartup(s.startup);
    setFiles(s.files);
}

QFuture<Status> SettingsMirror::send(const std::function<QFuture<Status>(host::HostCalls &)> &call,
                                     const QString &failureText)
{
    if (!m_page) {
        logFailure(failureText, QStringLiteral("no host"));
        return readyFuture(Status(fail(QStringLiteral("no host"))));
    }
    // Counted before the call is made, so an event raised while the command runs is already
    // ignored.
    ++m_writesInFlight;
    return call(m_page->calls())
        .then(this, [this, failureText](const Status &result) -> Status {
            // Decremented on success and failure alike; once back at zero the next host event is
            // applied again, which is what replaces the value shown for a refused write.
            --m_writesInFlight;
            if (!result) {
                logFailure(failureText, result.error());
                return Error{result.error()};
            }
            return {};
        });
}

QFuture<Status> SettingsMirror::updateNotificationSettings(const QJsonObject &changed)
{
    const QString failureText = QStringLiteral("Failed to update notification settings:");
    // Merging and decoding come before any change; on failure nothing is shown, the host is not
    // called and the in-flight count is untouched.
    auto next = merged(m_settings.notifications, changed, &host::decodeNotificationSettings);
    if (!next) {
        logFailure(failureText, next.error());
        return readyFuture(Status(Error{next.error()}));
    }
    // Shown at once, before the host answers, and kept even if the host refuses.
    setNotifications(*next);
    const host::NotificationSettings group = *next;
    return send([group](host::HostCalls &host) { return host.updateNotificationSettings(group); },
                failureText);
}

QFuture<Status> SettingsMirror::updateStartupSettings(const QJsonObject &changed)
{
    const QString failureText = QStringLiteral("Failed to update startup settings:");
    auto next = merged(m_settings.startup, changed, &host::decodeStartupSettings);
    if (!next) {
        logFailure(failureText, next.error());
        return readyFuture(Status(Error{next.error()}));
    }
    setStartup(*next);
    const host::StartupSettings group = *next;
    return send([group](host::HostCalls &host) { return host.updateStartupSettings(group); },
                failureText);
}

QFuture<Status> SettingsMirror::updateFileSettings(const QJsonObject &changed)
{
    const QString failureText = QStringLiteral("Failed to update file settings:");
    auto next = merged(m_settings.files, changed, &host::decodeFileSettings);
    if (!next) {
        logFailure(failureText, next.error());
        return readyFuture(Status(Error{next.error()}));
    }
    setFiles(*next);
    const host::FileSettings group = *next;
    return send([group](host::HostCalls &host) { return host.updateFileSettings(group); },
                failureText);
}

QFuture<Status> SettingsMirror::resetSettings()
{
    // The default-constructed settings are shown as the reset state before the host confirms it.
    setAll(host::AppSettings{});
    return send([](host::HostCalls &host) { return host.resetSettings(); },
                QStringLiteral("Failed to reset settings:"));
}

// Converts the QML map to JSON names so the same merge and strict decode apply; the returned
// future is discarded, and failures are still logged inside.
void SettingsMirror::updateNotifications(const QVariantMap &changed)
{
    (void)updateNotificationSettings(QJsonObject::fromVariantMap(changed));
}
void SettingsMirror::updateStartup(const QVariantMap &changed)
{
    (void)updateStartupSettings(QJsonObject::fromVariantMap(changed));
}
void SettingsMirror::updateFiles(const QVariantMap &changed)
{
    (void)updateFileSettings(QJsonObject::fromVariantMap(changed));
}
void SettingsMirror::reset()
{
    (void)resetSettings();
}

} // namespace tolvan::client
