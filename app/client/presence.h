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

/// The user's own status, as one window publishes it. Sends the chosen status to the service,
/// turns "online" and "busy" into "away" after a spell without input in this window and back on
/// the next input, and tracks the user on the realtime channel "presence:online".
///
/// Activity is the window's mouse moves, button presses, key presses, wheel turns and touch
/// starts, taken at most once per throttle interval (1 s); inactivity is 300 s. Both intervals and
/// the clock can be shortened for tests.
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
    QFuture<Result<QJsonValue>> setPresenceStatus(const QString &status);
    /// The user's own choice from the status menu.
    QFuture<Result<QJsonValue>> changePresenceStatus(const QString &status);
    /// Sends `initial` and, the first time, starts following the activity of `window` (which may
    /// also be given later with `setActivitySource`).
    void startActivityTracking(const QString &initial = QStringLiteral("online"));
    void setActivitySource(QObject *window);
    /// Opens "presence:online" tracked under `userId`, replacing a channel opened before.
    void initPresenceChannel(const QString &userId);

    /// One input event of the window, before throttling.
    void noteActivity();

    QString currentStatus() const { return m_current; }
    QString statusBeforeAway() const { return m_beforeAway; }
    bool isTracking() const { return m_tracking; }
    bool isInactivityTimerRunning() const { return m_inactivity.isActive(); }
    RealtimeChannel *channel() const { return m_channel; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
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
    QPointer<QObject> m_window;
    QPointer<RealtimeChannel> m_channel;
    QString m_channelUser;
    bool m_retrackPending = false;
};

} // namespace tolvan::client
