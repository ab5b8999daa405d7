#pragma once

#include "../storage/changefeed.h"
#include "presencepolicy.h"
#include "rowfilter.h"

#include <functional>
#include <memory>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>

class QWebSocket;

namespace tolvan::server {

class ClusterBus;
class Database;
class Directory;
class TokenService;

/// The realtime hub: Phoenix channels over WebSocket at /realtime/v1/websocket, serializers
/// 1.0.0 (JSON objects) and 2.0.0 (JSON arrays, binary broadcast frames). Delivers committed row
/// changes to matching `postgres_changes` bindings under the access rules of ChangeAudience,
/// keeps presence per channel topic, and sends server broadcasts. Clients cannot broadcast.
class RealtimeHub : public QObject
{
    Q_OBJECT
public:
    struct Limits
    {
        int idleTimeoutMs = 60000;       // no frame (heartbeat or other) for this long: closed
        qint64 maxQueuedBytes = 8 << 20; // unsent bytes above this: the consumer is dropped
        int framesPerSecond = 100;       // sustained client frames per second
        int frameBurst = 200;            // client frames allowed in a burst
        int maxChannels = 100;           // channels per connection
        int maxBindings = 100;           // row-change bindings per channel
        int maxSocketsPerUser = 50;      // connections with a channel joined as one user
        int maxChannelsPerUser = 500;    // channels of one user over all connections
        int maxBindingsPerUser = 2000;   // row-change bindings of one user over all channels
        int presenceTracksPerSecond = 5; // sustained presence tracks per connection
        int presenceTrackBurst = 20;     // presence tracks allowed in a burst
        int offlineDelayMs = 30000;      // last connection gone this long: user set offline
        qint64 maxFrameBytes = 1 << 20;
    };

    RealtimeHub(Database &db, Directory &directory, TokenService &tokens, Limits limits,
                QObject *parent = nullptr);
    ~RealtimeHub() override;

    /// Takes an upgraded connection; refuses it (close code 1008) unless the path is
    /// /realtime/v1/websocket and the query holds the anonymous key.
    void accept(std::unique_ptr<QWebSocket> socket);
    /// Sends `event` with `payload` to every client joined to the channel `channelName`.
    void broadcast(const QString &channelName, const QString &event, const QJsonObject &payload);
    /// Decides who may join `call-signaling:<callId>` channels; nobody until set.
    void setCallAccess(std::function<bool(const QString &userId, const QString &callId)> check);
    /// Closes every connection (service shutdown).
    void closeAll();
    /// Shares row changes, broadcasts, presence and the offline rule with the other instances on
    /// the same PostgreSQL database through `bus` (set once, before clients connect).
    void attachCluster(ClusterBus *bus);

    int connectionCount() const { return int(m_connections.size()); }

private:
    struct Binding
    {
        int id;
        QString event;
        QString schema;
        QString table;
        QString filterText;
        RowFilter filter;
    };
    struct Channel
    {
        QString topic;
        QString joinRef;
        QString userId;
        QString sessionId;
        qint64 expiresAt = 0;
        QList<Binding> bindings;
        bool presenceEnabled = false;
        QString presenceKey;
        QString presenceRef; // the tracked meta's ref, empty when not tracking
    };
    struct Connection
    {
        QPointer<QWebSocket> socket;
        bool v2 = false;
        qint64 lastFrameMs = 0;
        double tokens = 0;
        qint64 tokensAtMs = 0;
        double trackTokens = 0;
        qint64 trackTokensAtMs = 0;
        QHash<QString, Channel> channels;
        /// Every user who joined a channel on this connection; it counts as theirs until it closes.
        QSet<QString> users;
        bool dead = false;
        bool flushQueued = false; // in m_unflushed
    };
    struct PresenceMeta
    {
        QString ref;
        QJsonObject payload;
        Connection *owner;
    };

    void onText(Connection *c, const QString &text);
    void onBinary(Connection *c, const QByteArray &data);
    void handle(Connection *c, const QString &joinRef, const QString &ref, const QString &topic,
                const QString &event, const QJsonObject &payload);
    void join(Connection *c, const QString &joinRef, const QString &ref, const QString &topic,
              const QJsonObject &payload);
    void leave(Connection *c, const QString &topic);
    void track(Connection *c, Channel &channel, const QJsonObject &payload);
    void untrack(Connection *c, Channel &channel);
    void refreshToken(Connection *c, Channel &channel, const QString &ref,
                      const QJsonObject &payload);
    void closeChannel(Connection *c, const QString &topic, const QString &reason);
    void drop(Connection *c, int closeCode, const QString &reason);
    void purgeDead();
    void send(Connection *c, const QString &joinRef, const QString &ref, const QString &topic,
              const QString &event, const QJsonObject &payload);
    void sendFrame(Connection *c, const QByteArray &frame);
    /// After a frame was queued on `c`'s socket: hands it to the kernel at the end of this round
    /// of the event loop, or drops a consumer whose queue grew too long.
    void wrote(Connection *c);
    void flushWrites();
    void reply(Connection *c, const QString &joinRef, const QString &ref, const QString &topic,
               const QString &status, const QJsonObject &response);
    void sendBroadcast(Connection *c, const Channel &channel, const QString &event,
                       const QJsonObject &payload);
    bool withinRate(Connection *c);
    bool withinTrackRate(Connection *c);
    void deliver(const RowChange &change);
    void presenceDiff(const QString &topic, const QJsonObject &joins, const QJsonObject &leaves);
    void sendPresenceDiff(const QString &topic, const QJsonObject &joins,
                          const QJsonObject &leaves);
    void deliverBroadcast(const QString &channelName, const QString &event,
                          const QJsonObject &payload);
    QString newPresenceRef();
    QJsonObject presenceState(const QString &topic, const QString &viewerId);
    /// `joins` or `leaves` of a presence diff as `viewerId` may see them (entries keyed by user
    /// id: the viewer's own, else only those of users who share with the viewer, without metas
    /// that appear offline).
    QJsonObject presenceSeenBy(const QJsonObject &entries, const QString &viewerId,
                               QHash<QString, bool> &appearsOffline);
    /// After a change of who may see `ownerId` (or of the user's own status), sends each presence
    /// channel here (only `viewerId`'s when given) the owner's entries as they may be seen now.
    void resyncPresence(const QString &ownerId, const QString &viewerId = {});
    void presenceAccessChanged(const RowChange &change);
    void tick();
    void userConnected(const QString &userId, Connection *c);
    static QString indexKey(const Binding &binding);
    void indexChannel(Connection *c, const Channel &channel, bool add);
    void scheduleOfflineCheck(const QString &userId);

    Database &m_db;
    Directory &m_directory;
    TokenService &m_tokens;
    Limits m_limits;
    int m_feedSubscription = 0;
    int m_nextBindingId = 1;
    quint64 m_nextPresenceRef = 1;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // Connections with frames written this round, flushed together once the round's work is done.
    std::vector<Connection *> m_unflushed;
    bool m_flushPosted = false;
    // topic -> presence key -> metas
    QHash<QString, QHash<QString, QList<PresenceMeta>>> m_presence;
    QHash<QString, QSet<Connection *>> m_userConnections;
    QHash<QString, int> m_userChannels; // channels per user over all connections here
    QHash<QString, int> m_userBindings; // row-change bindings per user over all channels here
    PresencePolicy m_presencePolicy;
    // Row-change bindings by table (bindings without an eq filter) or by table, column and value
    // (eq filters), so a change visits only the channels that can match it.
    QHash<QString, QList<QPair<Connection *, QString>>> m_bindingIndex;
    std::function<bool(const QString &, const QString &)> m_callAccess;
    ClusterBus *m_bus = nullptr;
    QTimer m_ticker;
};

} // namespace tolvan::server
