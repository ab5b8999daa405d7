// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"
#include "realtimechannel.h"

#include <functional>
#include <optional>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace tolvan::client {

/// A window's realtime connection to the hosted service: one WebSocket speaking Phoenix channel
/// frames (serializer 1.0.0) at `<project>/realtime/v1/websocket`. Sends a heartbeat every 25 s
/// and treats a heartbeat left unanswered until the next one as a dead connection. A connection
/// that drops is opened again after 1, 2, 5, then every 10 s, and every channel rejoins. A channel
/// the service closes (its token expired) or refuses for its token rejoins once a fresh token is
/// there (see setTokenRefresher). Channel
/// events sent by this client (presence, broadcast) are limited to `eventsPerSecond`; those over
/// the limit are answered "rate limited" and not sent.
class RealtimeClient : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        int eventsPerSecond = 10;
        int heartbeatIntervalMs = 25'000;
        int timeoutMs = 10'000;
        QList<int> reconnectDelaysMs{1'000, 2'000, 5'000, 10'000};
        /// Monotonic milliseconds for the event rate; a steady clock when empty.
        std::function<qint64()> clock;
    };

    RealtimeClient(QString projectUrl, QString anonKey, Options options, QObject *parent = nullptr);
    ~RealtimeClient() override;

    /// A new channel named `name` (topic `realtime:<name>`), owned by this client.
    RealtimeChannel *channel(const QString &name, const RealtimeChannelOptions &options = {});
    /// The channel `name` shared by every view that asks for it with the same `shareKey` (what its
    /// bindings depend on, such as the user): the first ask makes it and runs `setup` (bindings
    /// and subscribe), later asks get the same channel and count one more user. Each user gives
    /// it back with removeChannel; it is left when the last one does.
    RealtimeChannel *sharedChannel(const QString &name, const QString &shareKey,
                                   const std::function<void(RealtimeChannel *)> &setup,
                                   const RealtimeChannelOptions &options = {});
    /// How many views share `channel` (1 for one that is not shared, 0 for none of this client's).
    int shareCount(RealtimeChannel *channel) const;
    /// Leaves the channel and forgets it; the connection closes when no channel is left. A shared
    /// channel still used by other views only counts one user fewer.
    QFuture<QString> removeChannel(RealtimeChannel *channel);
    void removeAllChannels();
    QList<RealtimeChannel *> channels() const { return m_channels; }

    /// The user's access token for joins, pushed to every joined channel when it changes; none
    /// after sign-out.
    void setAuth(const std::optional<QString> &accessToken);
    std::optional<QString> accessToken() const { return m_accessToken; }
    /// Gets a fresh access token (none: the session is over) when the service closes a channel
    /// or refuses a join because of its token; the channels waiting for it then rejoin with it.
    /// Several such channels share one refresh. Without a refresher they rejoin with the token
    /// they have.
    using TokenRefresher = std::function<QFuture<std::optional<QString>>()>;
    void setTokenRefresher(TokenRefresher refresher) { m_refresher = std::move(refresher); }

    /// Where the anonymous key comes from when it was not given at construction (asked of the
    /// service): the connection opens once it is known, and tries again later while it is not.
    using KeySource = std::function<QFuture<Result<QString>>()>;
    void setAnonKeySource(KeySource source) { m_keySource = std::move(source); }

    void connectSocket();
    /// Closes the connection and stays closed; joined channels count as dropped and rejoin at
    /// the next connectSocket().
    void disconnectSocket();
    bool isConnected() const;
    const Options &options() const { return m_options; }
    QUrl endpoint() const;

signals:
    void connectionOpened();
    void connectionClosed();
    /// A dropped connection will be opened again in `delayMs`.
    void reconnectScheduled(int delayMs);
    /// A channel joined again after it had been joined and lost (a dropped connection, a close by
    /// the service): the notices sent meanwhile are not sent again.
    void channelRejoined(tolvan::client::RealtimeChannel *channel);

private:
    friend class RealtimeChannel;
    QString makeRef();
    bool send(const QString &topic, const QString &event, const QJsonObject &payload, const QString &ref,
              const QString &joinRef);
    /// Sends a frame that wants a reply; `onReply(status, response)` runs with status "ok",
    /// "error" or "timeout".
    void request(const QString &topic, const QString &event, const QJsonObject &payload, const QString &joinRef,
                 std::function<void(const QString &, const QJsonObject &)> onReply, const QString &ref = {});
    void cancelRequest(const QString &ref);
    bool takeRateSlot();
    void onMessage(const QString &text);
    void onOpen();
    void onClosed();
    void heartbeat();
    void forget(RealtimeChannel *channel);
    void rejoinWithFreshToken(RealtimeChannel *channel);

    QString m_projectUrl;
    QString m_anonKey;
    KeySource m_keySource;
    bool m_askingKey = false;
    Options m_options;
    QWebSocket *m_socket = nullptr;
    bool m_wantConnected = false;
    int m_reconnectTries = 0;
    QTimer m_reconnectTimer;
    QTimer m_heartbeatTimer;
    QString m_pendingHeartbeat;
    quint64 m_ref = 0;
    std::optional<QString> m_accessToken;
    QList<RealtimeChannel *> m_channels;
    struct Share
    {
        QString key;
        int users = 0;
    };
    QHash<RealtimeChannel *, Share> m_shares;
    struct Pending
    {
        std::function<void(const QString &, const QJsonObject &)> onReply;
        QTimer *timer;
    };
    QHash<QString, Pending> m_pending;
    qint64 m_lastPushAt = -1;
    TokenRefresher m_refresher;
    QList<QPointer<RealtimeChannel>> m_awaitingToken;
    bool m_refreshing = false;
};

} // namespace tolvan::client
