// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace tolvan::client {

class RealtimeClient;

struct RealtimeChannelOptions
{
    QString presenceKey;          // the key this client's presence is tracked under
    bool broadcastSelf = false;   // receive our own broadcasts
    bool broadcastAck = false;    // the service acknowledges our broadcasts
};

/// One realtime channel (`realtime:<name>`) of a window's connection. Handlers are added before
/// `subscribe`; the status callback hears "SUBSCRIBED" after every successful (re)join,
/// "CHANNEL_ERROR" when the join is refused or the connection drops, "TIMED_OUT" when the service
/// does not answer the join in time or closes the channel itself, and "CLOSED" when the channel is
/// left. After an error the channel rejoins on its own once the connection is back; one the service
/// closed (its token expired) or refused for its token rejoins with a fresh token.
///
/// Notices: row changes reach their handler as {eventType, new, old, schema, table,
/// commit_timestamp, errors}; broadcasts as {type, event, payload}; presence "sync" with no
/// payload (read `presenceState()`), "join" with {event, key, currentPresences, newPresences},
/// "leave" with {event, key, currentPresences, leftPresences}.
class RealtimeChannel : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QJsonObject &payload)>;
    using StatusCallback = std::function<void(const QString &status, const QString &error)>;
    enum class State { Closed, Joining, Joined, Errored, Leaving };

    QString name() const { return m_name; }
    QString topic() const { return QStringLiteral("realtime:") + m_name; }
    State state() const { return m_state; }

    /// `event` "*", "INSERT", "UPDATE" or "DELETE"; `filter` like "user_id=eq.42" or empty.
    RealtimeChannel &onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                       const QString &filter, Handler handler);
    /// `event` "sync", "join" or "leave".
    RealtimeChannel &onPresence(const QString &event, Handler handler);
    /// `event` a broadcast event name, or "*".
    RealtimeChannel &onBroadcast(const QString &event, Handler handler);

    /// Joins the channel (connecting first when needed). Once per channel.
    void subscribe(StatusCallback status = {});
    /// Tracks this client's presence payload; answers "ok", "error", "timed out" or "rate limited".
    QFuture<QString> track(const QJsonObject &payload);
    QFuture<QString> untrack();
    /// Sends a broadcast to the channel; same answers as `track`.
    QFuture<QString> sendBroadcast(const QString &event, const QJsonObject &payload);
    /// Leaves the channel: "ok", "timed out" or "error".
    QFuture<QString> unsubscribe();

    /// Key → list of tracked payloads (each with its `presence_ref`).
    QJsonObject presenceState() const;

private:
    friend class RealtimeClient;
    RealtimeChannel(RealtimeClient *client, QString name, RealtimeChannelOptions options);

    struct Binding
    {
        QString type;  // postgres_changes, presence, broadcast
        QString event;
        QJsonObject filter;  // postgres_changes: event, schema, table, filter
        Handler handler;
        QString id;  // the service's id of a row-change subscription
    };
    struct Push
    {
        QJsonObject payload;
        Deferred<QString> reply;
    };

    QJsonObject joinPayload() const;
    void rejoin();
    void handle(const QString &event, const QJsonObject &payload, const QString &ref, const QString &joinRef);
    void onJoinReply(const QString &status, const QJsonObject &response);
    void onJoinTimeout();
    void onConnectionLost(const QString &reason);
    void onConnectionOpen();
    void setStatus(const QString &status, const QString &error = {});
    QFuture<QString> push(const QJsonObject &payload, bool rateLimited);
    void sendPush(const Push &push);
    void pushAccessToken(const QString &token);
    void syncPresenceState(const QJsonObject &newState);
    void syncPresenceDiff(const QJsonObject &joins, const QJsonObject &leaves);
    void dispatch(const QString &type, const QString &event, const QJsonObject &payload);
    void scheduleRejoin();

    QPointer<RealtimeClient> m_client;
    QString m_name;
    RealtimeChannelOptions m_options;
    QList<Binding> m_bindings;
    State m_state = State::Closed;
    bool m_joinedOnce = false;
    bool m_wasJoined = false;
    QString m_serviceMessage; // the service's last error about this channel ("Token has expired")
    QString m_joinRef;
    StatusCallback m_status;
    QTimer m_joinTimer;
    QTimer m_rejoinTimer;
    int m_rejoinTries = 0;
    QList<Push> m_buffer;
    QHash<QString, QJsonArray> m_presence;  // key → metas as sent by the service
};

} // namespace tolvan::client
