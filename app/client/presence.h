// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"
#include "realtimechannel.h"

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace tolvan::client {

class ApiClient;
class RealtimeChannel;
class RealtimeClient;

/// The user's own status, published once for the whole app. Sends the chosen status to the
/// service, turns "online" and "busy" into "away" after a spell without input in any of the app's
/// windows and back to the chosen status on the next input in any of them, and tracks the user on
/// the realtime channel "presence:online". The automatic "away" is sent as automatic, so the
/// service keeps the chosen status for the next start.
///
/// Activity is the mouse moves, button presses, key presses, wheel turns and touch starts of every
/// window given with `addActivitySource`, taken at most once per throttle interval (1 s);
/// inactivity is 300 s measured on the clock. The intervals and the clock can be replaced for
/// tests; `checkInactivity` runs the idle check at once.
class Presence : public QObject
{
    Q_OBJECT
public:
    Presence(ApiClient *api, RealtimeClient *realtime, QObject *parent = nullptr);
    ~Presence() override;

    void setInactivityMs(int ms) { m_inactivityMs = ms; }
    void setThrottleMs(int ms) { m_throttleMs = ms; }
    /// Milliseconds on a monotonic clock.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    /// PUT /api/users/presence; on success the status becomes current (and is tracked anew on the
    /// presence channel). Fails with the service's error or "Failed to update presence".
    /// `automatic`: a change the app made (idle away and back), not the user's choice.
    QFuture<Result<QJsonValue>> setPresenceStatus(const QString &status, bool automatic = false);
    /// The user's own choice from the status menu.
    QFuture<Result<QJsonValue>> changePresenceStatus(const QString &status);
    /// Sends `initial` and, the first time, starts following the activity of `window` (which may
    /// also be given later with `setActivitySource`).
    void startActivityTracking(const QString &initial = QStringLiteral("online"));
    /// Watches `window` (any QObject receiving input events) from now on, until it goes.
    void addActivitySource(QObject *window);
    void removeActivitySource(QObject *window);
    /// Watches only `window` (none for null).
    void setActivitySource(QObject *window);
    /// Stops tracking and leaves the presence channel (at sign-out).
    void stop();
    /// Sends the current status again (after the service was out of reach).
    void republish();
    /// Goes away now if the user has been idle for the inactivity interval by the clock; else
    /// waits for the rest of it.
    void checkInactivity();
    /// Opens "presence:online" tracked under `userId`, replacing a channel opened before.
    void initPresenceChannel(const QString &userId);

    /// One input event of the window, before throttling.
    void noteActivity();

    QString currentStatus() const { return m_current; }
    QString statusBeforeAway() const { return m_beforeAway; }
    bool isTracking() const { return m_tracking; }
    bool isInactivityTimerRunning() const { return m_inactivity.isActive(); }
    int activitySourceCount() const;
    RealtimeChannel *channel() const { return m_channel; }

signals:
    /// `currentStatus` changed (the user's choice, or the automatic away and back).
    void currentStatusChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setCurrent(const QString &status);
    void onActivity();
    void onInactive();
    void restartInactivityTimer();
    QJsonObject trackedPayload() const;
    /// Tracks the current payload on the channel; a track over the client's event rate is sent
    /// again, with the payload of that moment, once the rate allows.
    void track();

    QPointer<ApiClient> m_api;
    QPointer<RealtimeClient> m_realtime;
    QString m_current = QStringLiteral("online");
    QString m_beforeAway = QStringLiteral("online");
    bool m_tracking = false;
    QTimer m_inactivity;
    int m_inactivityMs = 300'000;
    int m_throttleMs = 1'000;
    std::function<qint64()> m_clock;
    qint64 m_lastActivity = -1;
    qint64 m_lastInput = 0;
    QList<QPointer<QObject>> m_windows;
    QPointer<RealtimeChannel> m_channel;
    QString m_channelUser;
    bool m_retrackPending = false;
};

} // namespace tolvan::client
