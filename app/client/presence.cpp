// SPDX-License-Identifier: GPL-3.0-or-later
#include "presence.h"

#include "apiclient.h"
#include "netlog.h"
#include "realtimeclient.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QEvent>
#include <QJsonDocument>

namespace tolvan::client {

Presence::Presence(ApiClient *api, RealtimeClient *realtime, QObject *parent)
    : QObject(parent), m_api(api), m_realtime(realtime)
{
    // The timer is shared into the lambda so it lives as long as the clock does. The clock reads
    // milliseconds since construction.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    m_clock = [timer] { return timer->elapsed(); };
    m_inactivity.setSingleShot(true);
    connect(&m_inactivity, &QTimer::timeout, this, &Presence::checkInactivity);
}

Presence::~Presence()
{
    // Windows already destroyed are null in their QPointer and are skipped.
    for (const QPointer<QObject> &window : std::as_const(m_windows))
        if (window)
            window->removeEventFilter(this);
}

QJsonObject Presence::trackedPayload() const
{
    return QJsonObject{{QStringLiteral("status"), m_current},
                       {QStringLiteral("userId"), m_channelUser},
                       {QStringLiteral("online_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)}};
}

void Presence::track()
{
    if (!m_channel)
        return;
    // The guard lets an answer that arrives after the channel was destroyed or replaced be
    // dropped.
    QPointer<RealtimeChannel> channel(m_channel);
    m_channel->track(trackedPayload()).then(this, [this, channel](const QString &answer) {
        // Only a "rate limited" answer on the current channel is retried. At most one retry is
        // pending at a time.
        if (answer != u"rate limited" || !channel || channel != m_channel || m_retrackPending || !m_realtime)
            return;
        m_retrackPending = true;
        const int eventsPerSecond = m_realtime->options().eventsPerSecond;
        // The delay is one event slot plus 1 ms. With 10 events per second it is 1000/10+1 = 101
        // ms; a rate of 0 or less retries at once. The retry sends the payload of that later
        // moment.
        QTimer::singleShot(eventsPerSecond > 0 ? 1000 / eventsPerSecond + 1 : 0, this, [this] {
            m_retrackPending = false;
            track();
        });
    });
}

QFuture<Result<QJsonValue>> Presence::setPresenceStatus(const QString &status, bool automatic)
{
    Deferred<Result<QJsonValue>> result;
    if (!m_api) {
        result.resolve(fail(QStringLiteral("Failed to update presence")));
        return result.future();
    }
    QJsonObject body{{QStringLiteral("presenceStatus"), status}};
    if (automatic)
        body.insert(QStringLiteral("automatic"), true);
    m_api->apiPut(QStringLiteral("/api/users/presence"), body)
        .then(this, [this, result, status](const ApiResponse &reply) {
            if (!reply.isGood()) {
                result.resolve(fail(reply.errorOr(QStringLiteral("Failed to update presence"))));
                return;
            }
            // m_beforeAway is the status to return to. An "away" sent while tracking does not
            // overwrite it. For example, "busy", then idle, sends "away" but keeps "busy" to go
            // back to.
            if (status != u"away" || !m_tracking)
                m_beforeAway = status;
            // The local status changes only once the service has accepted it.
            setCurrent(status);
            track();
            result.resolve(reply.data());
        });
    return result.future();
}

QFuture<Result<QJsonValue>> Presence::changePresenceStatus(const QString &status)
{
    // The user's choice always becomes the return status. Away and offline states stop the idle
    // timer, since only online and busy go away automatically.
    m_beforeAway = status;
    if (status == u"away" || status == u"appear_offline" || status == u"offline")
        m_inactivity.stop();
    else if (m_tracking)
        restartInactivityTimer();
    return setPresenceStatus(status);
}

void Presence::startActivityTracking(const QString &initial)
{
    // The initial status is sent even on a repeated call; only the tracking setup below is skipped
    // then.
    setPresenceStatus(initial).then(this, [](const Result<QJsonValue> &r) {
        if (!r)
            qCWarning(lcNet).noquote() << "Failed to set initial presence status:" << r.error();
    });
    if (m_tracking) {
        qCWarning(lcNet) << "Activity tracking is already enabled";
        return;
    }
    m_tracking = true;
    m_beforeAway = initial;
    setCurrent(initial);
    // Filters go onto the windows added before tracking started; later ones get theirs in
    // addActivitySource.
    for (const QPointer<QObject> &window : std::as_const(m_windows))
        if (window)
            window->installEventFilter(this);
    restartInactivityTimer();
    qCInfo(lcNet) << "Activity tracking started";
}

void Presence::addActivitySource(QObject *window)
{
    if (!window)
        return;
    // Destroyed windows are dropped first. A window already known is not added again, so it never
    // gets a second filter.
    m_windows.removeAll(nullptr);
    for (const QPointer<QObject> &known : std::as_const(m_windows))
        if (known == window)
            return;
    m_windows.append(window);
    if (m_tracking)
        window->installEventFilter(this);
}

void Presence::removeActivitySource(QObject *window)
{
    if (!window)
        return;
    window->removeEventFilter(this);
    m_windows.removeAll(window);
}

void Presence::setActivitySource(QObject *window)
{
    // A copy is walked because removeActivitySource edits m_windows.
    const auto windows = m_windows;
    for (const QPointer<QObject> &known : windows)
        if (known && known != window)
            removeActivitySource(known);
    m_windows.removeAll(nullptr);
    addActivitySource(window);
}

int Presence::activitySourceCount() const
{
    int n = 0;
    // Only live windows count, since destroyed ones can linger as null entries until the next add.
    for (const QPointer<QObject> &window : m_windows)
        n += window ? 1 : 0;
    return n;
}

void Presence::stop()
{
    m_inactivity.stop();
    if (m_tracking) {
        m_tracking = false;
        for (const QPointer<QObject> &window : std::as_const(m_windows))
            if (window)
                window->removeEventFilter(this);
        qCInfo(lcNet) << "Activity tracking stopped";
    }
    if (m_channel) {
        m_channel->untrack();
        if (m_realtime)
            m_realtime->removeChannel(m_channel);
        m_channel = nullptr;
    }
    // Both statuses reset to "online" locally only; nothing is sent to the service.
    m_channelUser.clear();
    m_beforeAway = QStringLiteral("online");
    setCurrent(QStringLiteral("online"));
}

void Presence::setCurrent(const QString &status)
{
    if (m_current == status)
        return;
    m_current = status;
    emit currentStatusChanged();
}

void Presence::republish()
{
    if (!m_tracking)
        return;
    // The change is marked automatic while the current status differs from the one to return to,
    // that is, during the automatic away.
    setPresenceStatus(m_current, m_current != m_beforeAway)
        .then(this, [](const Result<QJsonValue> &r) {
            if (!r)
                qCWarning(lcNet).noquote()
                    << "Failed to send the presence status again:" << r.error();
        });
}

bool Presence::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
        noteActivity();
        break;
    default:
        break;
    }
    // The base result is returned, so watched input is never consumed.
    return QObject::eventFilter(watched, event);
}

void Presence::noteActivity()
{
    if (!m_tracking)
        return;
    // Every event moves m_lastInput, but only one per throttle interval reaches onActivity. With
    // 1000 ms, events at 0, 400 and 1200 call it at 0 and 1200. The first event passes because
    // m_lastActivity starts at -1.
    const qint64 now = m_clock();
    m_lastInput = now;
    if (m_lastActivity >= 0 && now - m_lastActivity < m_throttleMs)
        return;
    m_lastActivity = now;
    onActivity();
}

void Presence::onActivity()
{
    // The automatic away is undone only when "away" was not the user's own choice.
    if (m_current == u"away" && m_beforeAway != u"away") {
        setPresenceStatus(m_beforeAway, true).then(this, [](const Result<QJsonValue> &r) {
            if (!r)
                qCWarning(lcNet).noquote() << "Failed to update presence on activity:" << r.error();
        });
    }
    restartInactivityTimer();
}

void Presence::restartInactivityTimer()
{
    m_lastInput = m_clock();
    m_inactivity.start(m_inactivityMs);
}

// Throttled input moves m_lastInput without restarting the timer, so idle time is measured again
// when it fires. With 300000 ms and the last input 200000 ms after the start, idle is 100000, and
// the timer waits 200000 more.
void Presence::checkInactivity()
{
    if (!m_tracking)
        return;
    const qint64 idle = m_clock() - m_lastInput;
    if (idle >= m_inactivityMs) {
        m_inactivity.stop();
        onInactive();
    } else {
        m_inactivity.start(int(m_inactivityMs - idle));
    }
}

void Presence::onInactive()
{
    // Only "online" and "busy" become away; any other status is left as it is.
    if (m_current != u"online" && m_current != u"busy")
        return;
    setPresenceStatus(QStringLiteral("away"), true).then(this, [](const Result<QJsonValue> &r) {
        if (!r)
            qCWarning(lcNet).noquote() << "Failed to set auto-away status:" << r.error();
    });
}

void Presence::initPresenceChannel(const QString &userId)
{
    if (!m_realtime)
        return;
    // An earlier channel is untracked and removed before the new one is made, so only one is ever
    // tracked.
    if (m_channel) {
        qCInfo(lcNet) << "Cleaning up stale presence channel before reinitializing";
        m_channel->untrack();
        m_realtime->removeChannel(m_channel);
        m_channel = nullptr;
    }
    m_channelUser = userId;
    RealtimeChannel *channel = m_realtime->channel(QStringLiteral("presence:online"), RealtimeChannelOptions{userId});
    m_channel = channel;
    QPointer<RealtimeChannel> guard(channel);
    // The sync, join and leave handlers only log. The guard keeps the sync handler from reading a
    // deleted channel.
    channel->onPresence(QStringLiteral("sync"), [guard](const QJsonObject &) {
        if (guard)
            qCDebug(lcNet).noquote() << "Presence sync:"
                                     << QJsonDocument(guard->presenceState()).toJson(QJsonDocument::Compact);
    });
    channel->onPresence(QStringLiteral("join"), [](const QJsonObject &p) {
        qCDebug(lcNet).noquote() << "User joined:" << p.value(QLatin1String("key")).toString()
                                 << QJsonDocument(p.value(QLatin1String("newPresences")).toArray()).toJson(QJsonDocument::Compact);
    });
    channel->onPresence(QStringLiteral("leave"), [](const QJsonObject &p) {
        qCDebug(lcNet).noquote() << "User left:" << p.value(QLatin1String("key")).toString()
                                 << QJsonDocument(p.value(QLatin1String("leftPresences")).toArray()).toJson(QJsonDocument::Compact);
    });
    QPointer<Presence> self(this);
    channel->subscribe([self, guard](const QString &status, const QString &) {
        // Tracking starts only on "SUBSCRIBED" for the channel still current. Answers for a
        // replaced channel, or after this object is gone, are ignored.
        if (!self || !guard || status != u"SUBSCRIBED" || self->m_channel != guard)
            return;
        self->track();
        qCInfo(lcNet) << "Presence channel subscribed and tracking";
    });
}

} // namespace tolvan::client
