/*
 * Serves realtime WebSocket connections. accept checks the path, the anon key and the protocol
 * version; each text frame then passes rate limiting, a nesting check and decoding before handle
 * dispatches heartbeats, joins, leaves, token refreshes and presence track/untrack. Joined
 * channels are indexed in m_bindingIndex by table, or by table, column and eq value, so deliver
 * can find candidate channels for each row change. deliver checks audience and filters, then
 * writes one prebuilt notice per projection. Presence lives in m_presence by topic and key, and
 * diffs go through the cluster bus when one is attached. drop only marks a connection dead;
 * purgeDead frees it later, so raw Connection pointers in indexes and queues stay usable until
 * then.
 */
#include "realtimehub.h"

#include "../api/apicontext.h"
#include "../api/tokenservice.h"
#include "../api/userhandler.h"
#include "../http/socketbacklog.h"
#include "../storage/database.h"
#include "../storage/directory.h"
#include "../util/clock.h"
#include "../util/jsondepth.h"
#include "changeaudience.h"
#include "clusterbus.h"
#include "phoenixframe.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QUrlQuery>
#include <QUuid>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcRealtime, "tolvan.realtime")

namespace tolvan::server {

namespace {

const QString kPhoenix = QStringLiteral("phoenix");
// Kind byte written first in the binary broadcasts the server sends, next to the kind 3 that
// decodeBinaryPush accepts from clients.
constexpr quint8 kUserBroadcast = 4;
constexpr quint8 kJsonEncoding = 1;
constexpr int kCloseGraceMs = 5000; // a closed connection's time to send its close frame

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

QJsonValue refValue(const QString &ref)
{
    // An empty ref is written as JSON null, so frames without a ref or join ref carry null rather
    // than an empty string.
    return ref.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(ref);
}

// Column types in the form the realtime clients convert from.
QString columnType(const QString &name, const QJsonValue &value)
{
    // The checks run in order and the first match wins. E.g. `deleted_at` is timestamptz even when
    // null, `is_read` is bool, `metadata` is jsonb, `sender_id` holding a string is uuid, and a
    // number under any other name is int8.
    if (name.endsWith(QLatin1String("_at")) || name.endsWith(QLatin1String("last_seen")))
        return QStringLiteral("timestamptz");
    if (name.startsWith(QLatin1String("is_")) || value.isBool())
        return QStringLiteral("bool");
    if (name == QLatin1String("metadata") || value.isObject() || value.isArray())
        return QStringLiteral("jsonb");
    if (name == QLatin1String("id") || name.endsWith(QLatin1String("_id")) ||
        name == QLatin1String("created_by"))
        return QStringLiteral("uuid");
    if (value.isDouble())
        return QStringLiteral("int8");
    return QStringLiteral("text");
}

// One JSON value as compact text (strings quoted and escaped).
QByteArray jsonText(const QJsonValue &value)
{
    // Wrapping the value in an array lets QJsonDocument write a scalar; the outer brackets are
    // then cut off. E.g. the string a"b gives ["a\"b"], then "a\"b".
    QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return text.mid(1, text.size() - 2);
}

QJsonArray columnsOf(const QJsonObject &row)
{
    QJsonArray columns;
    // Columns follow the row's key order, which for a QJsonObject is sorted by key.
    for (auto it = row.begin(); it != row.end(); ++it)
        columns.append(QJsonObject{{QStringLiteral("name"), it.key()},
                                   {QStringLiteral("type"), columnType(it.key(), it.value())}});
    return columns;
}

} // namespace

RealtimeHub::RealtimeHub(Database &db, Directory &directory, TokenService &tokens, Limits limits,
                         QObject *parent)
    : QObject(parent), m_db(db), m_directory(directory), m_tokens(tokens), m_limits(limits),
      m_presencePolicy(db, directory)
{
    // The subscription id is kept so the destructor and attachCluster can unsubscribe; zero means
    // there is none to remove.
    m_feedSubscription =
        m_db.changeFeed().subscribe([this](const RowChange &change) { deliver(change); });
    // A 500 ms period bounds how late idle timeouts and token-expiry closes can happen.
    m_ticker.setInterval(500);
    connect(&m_ticker, &QTimer::timeout, this, &RealtimeHub::tick);
    m_ticker.start();
}

RealtimeHub::~RealtimeHub()
{
    if (m_feedSubscription)
        m_db.changeFeed().unsubscribe(m_feedSubscription);
    closeAll();
}

void RealtimeHub::closeAll()
{
    // drop only marks each connection dead and leaves its channels, so iterating m_connections
    // stays valid. purgeDead then frees them all.
    for (auto &c : m_connections)
        drop(c.get(), QWebSocketProtocol::CloseCodeGoingAway,
             QStringLiteral("Server shutting down"));
    purgeDead();
}

void RealtimeHub::attachCluster(ClusterBus *bus)
{
    m_bus = bus;
    // Row changes now come from every instance through the bus, in commit order.
    m_db.changeFeed().unsubscribe(m_feedSubscription);
    m_feedSubscription = 0;
    bus->changes().subscribe([this](const RowChange &change) { deliver(change); });
    connect(bus, &ClusterBus::broadcastReceived, this, &RealtimeHub::deliverBroadcast);
    connect(bus, &ClusterBus::presenceDiffReceived, this, &RealtimeHub::sendPresenceDiff);
    // A user lost on another instance gets an offline check only when no connection on this
    // instance still holds that user.
    connect(bus, &ClusterBus::usersLost, this, [this](const QStringList &userIds) {
        for (const QString &userId : userIds)
            if (m_userConnections.value(userId).isEmpty())
                scheduleOfflineCheck(userId);
    });
}

QString RealtimeHub::newPresenceRef()
{
    // On a cluster a ref is the first eight characters of the instance id, a hyphen, then the
    // counter. A standalone hub uses the bare counter.
    const QString number = QString::number(m_nextPresenceRef++);
    // Refs stay unique across instances.
    return m_bus ? m_bus->instanceId().left(8) + u'-' + number : number;
}

void RealtimeHub::setCallAccess(std::function<bool(const QString &, const QString &)> check)
{
    m_callAccess = std::move(check);
}

void RealtimeHub::accept(std::unique_ptr<QWebSocket> upgraded)
{
    // Ownership moves to the hub as the socket's QObject parent; Connection only keeps a raw
    // pointer.
    QWebSocket *socket = upgraded.release();
    socket->setParent(this);
    const QUrl url = socket->requestUrl();
    const QUrlQuery query(url);
    const QString vsn = query.queryItemValue(QStringLiteral("vsn"));
    QString refusal;
    // Checks run in this order, so a wrong path reports Not found even when the key is also wrong.
    if (url.path() != QLatin1String("/realtime/v1/websocket"))
        refusal = QStringLiteral("Not found");
    else if (!m_tokens.isAnonKey(
                 query.queryItemValue(QStringLiteral("apikey"), QUrl::FullyDecoded).toUtf8()))
        refusal = QStringLiteral("Invalid or missing API key");
    else if (!vsn.isEmpty() && vsn != QLatin1String("1.0.0") && vsn != QLatin1String("2.0.0"))
        refusal = QStringLiteral("Unsupported protocol version");
    // A refused socket never enters m_connections. It is closed with a policy-violation code and
    // deleted later.
    if (!refusal.isEmpty()) {
        qCInfo(lcRealtime).noquote() << "Refused WebSocket:" << refusal;
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, refusal);
        socket->deleteLater();
        return;
    }
    // One limit caps both the size of a whole message and the size of a single frame.
    socket->setMaxAllowedIncomingMessageSize(quint64(m_limits.maxFrameBytes));
    socket->setMaxAllowedIncomingFrameSize(quint64(m_limits.maxFrameBytes));
    auto connection = std::make_unique<Connection>();
    Connection *c = connection.get();
    c->socket = socket;
    // An absent vsn is accepted and treated as 1.0.0, with object frames.
    c->v2 = vsn == QLatin1String("2.0.0");
    c->lastFrameMs = nowMs();
    // Both token buckets start full, so a new connection can send a full burst at once.
    c->tokens = m_limits.frameBurst;
    c->tokensAtMs = c->lastFrameMs;
    c->trackTokens = m_limits.presenceTrackBurst;
    c->trackTokensAtMs = c->lastFrameMs;
    m_connections.push_back(std::move(connection));
    // Each handler checks dead, so a frame that arrives after drop is ignored. drop also
    // disconnects these handlers before purgeDead frees c.
    connect(socket, &QWebSocket::textMessageReceived, this, [this, c](const QString &text) {
        if (!c->dead)
            onText(c, text);
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this, c](const QByteArray &data) {
        if (!c->dead)
            onBinary(c, data);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, c] {
        if (!c->dead)
            drop(c, QWebSocketProtocol::CloseCodeNormal, {});
    });
}

// Token bucket: tokens refill at framesPerSecond and are capped at frameBurst. E.g. at 10 per
// second, 0.5 tokens plus 150 ms gives 2.0, so the frame passes and leaves 1.0. lastFrameMs is
// updated even for a refused frame, so any frame counts as activity for the idle timeout.
bool RealtimeHub::withinRate(Connection *c)
{
    const qint64 now = nowMs();
    c->tokens =
        std::min<double>(m_limits.frameBurst, c->tokens + double(now - c->tokensAtMs) *
                                                              m_limits.framesPerSecond / 1000.0);
    c->tokensAtMs = now;
    c->lastFrameMs = now;
    if (c->tokens < 1)
        return false;
    c->tokens -= 1;
    return true;
}

// A separate bucket for presence tracks, refilled at presenceTracksPerSecond and capped at
// presenceTrackBurst. It does not touch lastFrameMs.
bool RealtimeHub::withinTrackRate(Connection *c)
{
    const qint64 now = nowMs();
    c->trackTokens =
        std::min<double>(m_limits.presenceTrackBurst,
                         c->trackTokens + double(now - c->trackTokensAtMs) *
                                              m_limits.presenceTracksPerSecond / 1000.0);
    c->trackTokensAtMs = now;
    if (c->trackTokens < 1)
        return false;
    c->trackTokens -= 1;
    return true;
}

void RealtimeHub::onText(Connection *c, const QString &text)
{
    // Exceeding the frame rate closes the whole connection instead of sending an error reply.
    if (!withinRate(c)) {
        drop(c, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many messages"));
        return;
    }
    // Nesting is measured on the raw bytes before decoding. Too deep a frame gets an error on the
    // phoenix topic without refs.
    const QByteArray bytes = text.toUtf8();
    // Deeply nested payloads would reach other clients inside further levels.
    if (jsonNestingDepth(bytes) > kMaxJsonNesting) {
        reply(c, {}, {}, kPhoenix, QStringLiteral("error"),
              {{QStringLiteral("reason"), QStringLiteral("malformed message: nested too deep")}});
        return;
    }
    const ClientFrame frame = decodeTextFrame(bytes, c->v2);
    if (!frame.valid) {
        // The error reply echoes the refs and topic that could be read. It falls back to the
        // phoenix topic when there is none.
        reply(c, frame.joinRef, frame.ref, frame.topic.isEmpty() ? kPhoenix : frame.topic,
              QStringLiteral("error"),
              {{QStringLiteral("reason"), QStringLiteral("malformed message")}});
        return;
    }
    handle(c, frame.joinRef, frame.ref, frame.topic, frame.event, frame.payload);
}

void RealtimeHub::onBinary(Connection *c, const QByteArray &data)
{
    if (!withinRate(c)) {
        drop(c, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Too many messages"));
        return;
    }
    // The only binary frame clients send is a broadcast push, which this service does not take.
    const ClientFrame frame = decodeBinaryPush(data);
    // Every binary frame gets an error reply and still counts against the frame rate.
    reply(c, frame.joinRef, frame.ref, frame.topic.isEmpty() ? kPhoenix : frame.topic,
          QStringLiteral("error"),
          {{QStringLiteral("reason"), QStringLiteral("Broadcast from clients is not allowed")}});
}

void RealtimeHub::handle(Connection *c, const QString &joinRef, const QString &ref,
                         const QString &topic, const QString &event, const QJsonObject &payload)
{
    // A heartbeat gets an ok reply without a join ref. Its activity has already refreshed
    // lastFrameMs in withinRate.
    if (topic == kPhoenix) {
        if (event == QLatin1String("heartbeat"))
            reply(c, {}, ref, kPhoenix, QStringLiteral("ok"), {});
        else
            reply(c, {}, ref, kPhoenix, QStringLiteral("error"),
                  {{QStringLiteral("reason"), QStringLiteral("unknown event")}});
        return;
    }
    // A join needs no existing channel; every other event needs the topic to be joined on this
    // connection already.
    if (event == QLatin1String("phx_join")) {
        join(c, joinRef, ref, topic, payload);
        return;
    }
    auto it = c->channels.find(topic);
    if (it == c->channels.end()) {
        reply(c, joinRef, ref, topic, QStringLiteral("error"),
              {{QStringLiteral("reason"), QStringLiteral("unmatched topic")}});
        return;
    }
    Channel &channel = *it;
    if (event == QLatin1String("phx_leave")) {
        // The ok reply goes out before leave runs untrack, which may send a presence leave diff on
        // the same topic.
        reply(c, joinRef, ref, topic, QStringLiteral("ok"), {});
        leave(c, topic);
    } else if (event == QLatin1String("access_token")) {
        refreshToken(c, channel, ref, payload);
    } else if (event == QLatin1String("presence")) {
        const QString kind = payload.value(QLatin1String("event")).toString();
        if (kind == QLatin1String("track")) {
            const QJsonObject meta = payload.value(QLatin1String("payload")).toObject();
            // The cap applies to the compact JSON of the meta, e.g. a 5000-byte object is refused
            // before the policy check runs.
            if (QJsonDocument(meta).toJson(QJsonDocument::Compact).size() > 4096) {
                reply(c, joinRef, ref, topic, QStringLiteral("error"),
                      {{QStringLiteral("reason"), QStringLiteral("presence payload too large")}});
                return;
            }
            // The size and ownership checks run before the rate check, so a track refused by them
            // spends no track token.
            if (auto refusal = m_presencePolicy.trackRefusal(channel.userId, meta)) {
                reply(c, joinRef, ref, topic, QStringLiteral("error"),
                      {{QStringLiteral("reason"), *refusal}});
                return;
            }
            if (!withinTrackRate(c)) {
                reply(c, joinRef, ref, topic, QStringLiteral("error"),
                      {{QStringLiteral("reason"),
                        QStringLiteral("Too many presence messages per second")}});
                return;
            }
            // track sends its presence diff before this ok reply reaches the client.
            track(c, channel, meta);
            reply(c, joinRef, ref, topic, QStringLiteral("ok"), {});
        } else if (kind == QLatin1String("untrack")) {
            untrack(c, channel);
            reply(c, joinRef, ref, topic, QStringLiteral("ok"), {});
        } else {
            reply(c, joinRef, ref, topic, QStringLiteral("error"),
                  {{QStringLiteral("reason"), QStringLiteral("unknown presence event")}});
        }
    } else if (event == QLatin1String("broadcast")) {
        reply(
            c, joinRef, ref, topic, QStringLiteral("error"),
            {{QStringLiteral("reason"), QStringLiteral("Broadcast from clients is not allowed")}});
    } else {
        reply(c, joinRef, ref, topic, QStringLiteral("error"),
              {{QStringLiteral("reason"), QStringLiteral("unknown event")}});
    }
}

void RealtimeHub::join(Connection *c, const QString &joinRef, const QString &ref,
                       const QString &topic, const QJsonObject &payload)
{
    const auto refuse = [&](const QString &reason) {
        reply(c, joinRef, ref, topic, QStringLiteral("error"),
              {{QStringLiteral("reason"), reason}});
    };
    // Topics are capped at 255 characters, prefix included.
    if (!topic.startsWith(QLatin1String("realtime:")) || topic.size() > 255)
        return refuse(QStringLiteral("Topic must be realtime:<channel name>"));
    // Rejoining a topic already held on this connection does not count against the per-connection
    // channel cap.
    if (!c->channels.contains(topic) && c->channels.size() >= m_limits.maxChannels)
        return refuse(QStringLiteral("Too many channels on one connection"));
    // decode supplies the role and exp claims; verifyAccessToken supplies the user and session,
    // and fails for an expired or revoked token.
    const QByteArray token = payload.value(QLatin1String("access_token")).toString().toUtf8();
    const auto claims = m_tokens.decode(token);
    if (!claims ||
        claims->value(QLatin1String("role")).toString() != QLatin1String("authenticated"))
        return refuse(QStringLiteral("A signed-in user's access_token is required"));
    const auto user = m_tokens.verifyAccessToken(token);
    if (!user)
        return refuse(QStringLiteral("Token has expired or was revoked"));
    if (!validate::isUuid(user->id) || !m_directory.senderSummary(user->id))
        return refuse(QStringLiteral("The token's user does not exist"));

    // The channel name without the nine-character `realtime:` prefix.
    const QString name = topic.mid(int(qstrlen("realtime:")));
    // E.g. `call-events:<id>` can be joined only when <id>, the text after the 12-character
    // prefix, is the token's own user id.
    if (name.startsWith(QLatin1String("call-events:")) && name.mid(12) != user->id)
        return refuse(QStringLiteral("Not allowed to join this channel"));
    // The text after the 15-character `call-signaling:` prefix goes to m_callAccess. When no check
    // was set through setCallAccess, every such join is refused.
    if (name.startsWith(QLatin1String("call-signaling:")) &&
        !(m_callAccess && m_callAccess(user->id, name.mid(15))))
        return refuse(QStringLiteral("Not allowed to join this channel"));

    const QJsonObject config = payload.value(QLatin1String("config")).toObject();
    const QJsonObject presence = config.value(QLatin1String("presence")).toObject();
    const QString askedKey = presence.value(QLatin1String("key")).toString();
    if (auto refusal = m_presencePolicy.joinRefusal(user->id, name, askedKey))
        return refuse(*refusal);

    // Per-user caps, counted without the channel a rejoin replaces.
    const auto existing = c->channels.constFind(topic);
    // A rejoin counts as a replacement only under the same user. A rejoin with another user's
    // token is counted as a new channel for that user.
    const bool replacesOwn = existing != c->channels.cend() && existing->userId == user->id;
    const QSet<Connection *> sockets = m_userConnections.value(user->id);
    // A connection already counted for this user does not count again towards the socket cap.
    if (!sockets.contains(c) && sockets.size() >= m_limits.maxSocketsPerUser)
        return refuse(QStringLiteral("ConnectionRateLimitReached: Too many connections"));
    if (!replacesOwn && m_userChannels.value(user->id) >= m_limits.maxChannelsPerUser)
        return refuse(QStringLiteral("ChannelRateLimitReached: Too many channels"));

    Channel channel;
    channel.topic = topic;
    channel.joinRef = joinRef;
    channel.userId = user->id;
    channel.sessionId = user->sessionId;
    channel.expiresAt = qint64(claims->value(QLatin1String("exp")).toDouble());
    QJsonArray replied;
    const QJsonArray requested = config.value(QLatin1String("postgres_changes")).toArray();
    // The per-channel binding cap is checked before the per-user total.
    if (requested.size() > m_limits.maxBindings)
        return refuse(QStringLiteral("Too many row-change bindings"));
    // E.g. a user holding 8 bindings, rejoining a channel that had 3 and asking for 4, is compared
    // as 8 − 3 + 4 = 9 against maxBindingsPerUser.
    if (m_userBindings.value(user->id) - (replacesOwn ? existing->bindings.size() : 0) +
            requested.size() >
        m_limits.maxBindingsPerUser)
        return refuse(QStringLiteral("ChannelRateLimitReached: Too many row-change bindings"));
    // One invalid binding refuses the whole join. Nothing is indexed or stored until every binding
    // has passed.
    for (const QJsonValue &value : requested) {
        const QJsonObject b = value.toObject();
        const QString event = b.value(QLatin1String("event")).toString();
        const QString schema = b.value(QLatin1String("schema")).toString();
        const QString table = b.value(QLatin1String("table")).toString();
        const QString filterText = b.value(QLatin1String("filter")).toString();
        if (event != QLatin1String("*") && event != QLatin1String("INSERT") &&
            event != QLatin1String("UPDATE") && event != QLatin1String("DELETE"))
            return refuse(QStringLiteral("Invalid row-change event: %1").arg(event));
        if (schema != QLatin1String("public"))
            return refuse(QStringLiteral("Only the public schema is available"));
        if (table.isEmpty() || table == QLatin1String("*"))
            return refuse(QStringLiteral("A table is required"));
        const auto filter = RowFilter::parse(filterText);
        if (!filter)
            return refuse(QStringLiteral("Invalid filter: %1").arg(filterText));
        // Binding ids come from a hub-wide counter. They are echoed in the join reply and listed
        // in the ids of each postgres_changes notice that matches.
        Binding binding{m_nextBindingId++, event, schema, table, filterText, *filter};
        QJsonObject echo{{QStringLiteral("id"), binding.id},
                         {QStringLiteral("event"), event},
                         {QStringLiteral("schema"), schema},
                         {QStringLiteral("table"), table}};
        // The filter is echoed exactly as the client sent it, and only when the client sent one.
        if (b.contains(QLatin1String("filter")))
            echo.insert(QStringLiteral("filter"), b.value(QLatin1String("filter")));
        replied.append(echo);
        channel.bindings.append(binding);
    }
    // Entries are tracked under the user's own id, whatever the client asked for.
    channel.presenceKey = user->id;
    // Presence is on when the client enables it or when it gives any key.
    channel.presenceEnabled =
        presence.value(QLatin1String("enabled")).toBool() || !askedKey.isEmpty();

    // The old channel is left first, so its untrack, binding index entries and per-user counts go
    // before the new channel's are added.
    if (c->channels.contains(topic))
        leave(c, topic); // a rejoin replaces the old channel
    c->channels.insert(topic, channel);
    indexChannel(c, channel, true);
    // Called on every join; the set inserts keep repeated joins from counting a connection twice.
    userConnected(user->id, c);
    reply(c, joinRef, ref, topic, QStringLiteral("ok"),
          {{QStringLiteral("postgres_changes"), replied}});
    // The system message confirming row-change delivery is sent only to channels that have
    // bindings.
    if (!channel.bindings.isEmpty())
        send(c, joinRef, {}, topic, QStringLiteral("system"),
             {{QStringLiteral("channel"), name},
              {QStringLiteral("extension"), QStringLiteral("postgres_changes")},
              {QStringLiteral("message"), QStringLiteral("Subscribed to PostgreSQL")},
              {QStringLiteral("status"), QStringLiteral("ok")}});
    // The initial presence_state follows the ok reply and is already cut to what this user may
    // see.
    if (channel.presenceEnabled)
        send(c, joinRef, {}, topic, QStringLiteral("presence_state"),
             presenceState(topic, user->id));
}

void RealtimeHub::leave(Connection *c, const QString &topic)
{
    // Leaving a topic that is not joined does nothing.
    auto it = c->channels.find(topic);
    if (it == c->channels.end())
        return;
    // untrack and the index removal run before the erase, because both read the channel that erase
    // removes.
    untrack(c, *it);
    indexChannel(c, *it, false);
    c->channels.erase(it);
}

// E.g. a binding on messages with an eq filter on conversation_id = abc is keyed
// "messages\nconversation_id\nabc". Any other operator, and any users binding, is keyed by the
// table alone. Only the filter's first value is used. deliver builds the same keys from each row's
// cells.
QString RealtimeHub::indexKey(const Binding &binding)
{
    // Rows of `users` reach each viewer in a projected form (presence may read "offline"), so
    // their bindings are always checked against the projection.
    if (binding.filter.op == QLatin1String("eq") && binding.table != QLatin1String("users"))
        return binding.table + u'\n' + binding.filter.column + u'\n' +
               binding.filter.values.value(0);
    return binding.table;
}

void RealtimeHub::indexChannel(Connection *c, const Channel &channel, bool add)
{
    const int sign = add ? 1 : -1;
    // Counts that fall to zero are removed, so the maps hold only users with live channels.
    if ((m_userChannels[channel.userId] += sign) <= 0)
        m_userChannels.remove(channel.userId);
    if ((m_userBindings[channel.userId] += sign * int(channel.bindings.size())) <= 0)
        m_userBindings.remove(channel.userId);
    for (const Binding &binding : channel.bindings) {
        const QString key = indexKey(binding);
        auto &refs = m_bindingIndex[key];
        const QPair<Connection *, QString> ref{c, channel.topic};
        if (add) {
            // A pair is added once even when two of the channel's bindings share a key. removeAll
            // then clears it on the first removal, and later removals for that key find nothing.
            if (!refs.contains(ref))
                refs.append(ref);
        } else {
            refs.removeAll(ref);
            if (refs.isEmpty())
                m_bindingIndex.remove(key);
        }
    }
}

QJsonObject RealtimeHub::presenceSeenBy(const QJsonObject &entries, const QString &viewerId,
                                        QHash<QString, bool> &appearsOffline)
{
    QJsonObject seen;
    // The appearsOffline cache is shared with the caller, so each owner's users lookup happens
    // once per state or diff.
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        const QString &owner = it.key();
        // The viewer's own entries pass unfiltered, even metas whose status is appear_offline.
        if (owner == viewerId) {
            seen.insert(owner, it.value());
            continue;
        }
        if (!m_presencePolicy.mayView(viewerId, owner))
            continue;
        auto offline = appearsOffline.constFind(owner);
        if (offline == appearsOffline.cend())
            offline = appearsOffline.insert(owner, m_presencePolicy.appearsOffline(owner));
        if (*offline)
            continue;
        QJsonArray metas;
        // Metas whose own status is appear_offline are dropped; an owner left with no metas is
        // left out entirely.
        for (const QJsonValue &meta : it.value().toObject().value(QLatin1String("metas")).toArray())
            if (!PresencePolicy::metaAppearsOffline(meta.toObject()))
                metas.append(meta);
        if (!metas.isEmpty())
            seen.insert(owner, QJsonObject{{QStringLiteral("metas"), metas}});
    }
    return seen;
}

QJsonObject RealtimeHub::presenceState(const QString &topic, const QString &viewerId)
{
    QJsonObject state;
    // Local metas first, each with its phx_ref added.
    const auto keys = m_presence.value(topic);
    for (auto it = keys.begin(); it != keys.end(); ++it) {
        QJsonArray metas;
        for (const PresenceMeta &meta : it.value()) {
            QJsonObject m = meta.payload;
            m.insert(QStringLiteral("phx_ref"), meta.ref);
            metas.append(m);
        }
        if (!metas.isEmpty())
            state.insert(it.key(), QJsonObject{{QStringLiteral("metas"), metas}});
    }
    // Entries tracked elsewhere are appended to the same key, so one user's metas from several
    // instances appear together.
    if (m_bus) {
        // The members tracked on the other instances.
        for (const ClusterBus::PresenceEntry &entry : m_bus->presenceElsewhere(topic)) {
            QJsonObject meta = entry.payload;
            meta.insert(QStringLiteral("phx_ref"), entry.ref);
            QJsonArray metas =
                state.value(entry.key).toObject().value(QLatin1String("metas")).toArray();
            metas.append(meta);
            state.insert(entry.key, QJsonObject{{QStringLiteral("metas"), metas}});
        }
    }
    QHash<QString, bool> appearsOffline;
    return presenceSeenBy(state, viewerId, appearsOffline);
}

void RealtimeHub::presenceDiff(const QString &topic, const QJsonObject &joins,
                               const QJsonObject &leaves)
{
    // With a bus, the diff is published, and sendPresenceDiff is reached through the
    // presenceDiffReceived connection made in attachCluster.
    if (m_bus)
        m_bus->publishPresenceDiff(topic, joins, leaves);
    else
        sendPresenceDiff(topic, joins, leaves);
}

void RealtimeHub::sendPresenceDiff(const QString &topic, const QJsonObject &joins,
                                   const QJsonObject &leaves)
{
    // Each subscriber receives the part of the diff it may see, and nothing when that is empty.
    QHash<QString, bool> appearsOffline;
    // Each viewing user's cut is computed once and shared by all that user's connections. An empty
    // object marks that nothing is to be sent.
    QHash<QString, QJsonObject> diffs; // per viewing user
    for (auto &conn : m_connections) {
        if (conn->dead)
            continue;
        auto it = conn->channels.constFind(topic);
        // Only channels with presence enabled receive diffs.
        if (it == conn->channels.cend() || !it->presenceEnabled)
            continue;
        auto diff = diffs.constFind(it->userId);
        if (diff == diffs.cend()) {
            const QJsonObject seenJoins = presenceSeenBy(joins, it->userId, appearsOffline);
            const QJsonObject seenLeaves = presenceSeenBy(leaves, it->userId, appearsOffline);
            diff =
                diffs.insert(it->userId, seenJoins.isEmpty() && seenLeaves.isEmpty()
                                             ? QJsonObject()
                                             : QJsonObject{{QStringLiteral("joins"), seenJoins},
                                                           {QStringLiteral("leaves"), seenLeaves}});
        }
        if (!diff->isEmpty())
            send(conn.get(), it->joinRef, {}, topic, QStringLiteral("presence_diff"), *diff);
    }
}

// An empty viewerId resyncs every viewer; otherwise only that viewer's channels are resynced.
void RealtimeHub::resyncPresence(const QString &ownerId, const QString &viewerId)
{
    // Every topic with a presence channel here other than the owner's, once.
    QSet<QString> topics;
    for (const auto &conn : m_connections) {
        if (conn->dead)
            continue;
        for (const Channel &channel : std::as_const(conn->channels))
            if (channel.presenceEnabled && channel.userId != ownerId &&
                (viewerId.isEmpty() || channel.userId == viewerId))
                topics.insert(channel.topic);
    }
    for (const QString &topic : std::as_const(topics)) {
        // The owner's metas on the topic, here and on the other instances.
        QJsonArray all;
        for (const PresenceMeta &meta : m_presence.value(topic).value(ownerId)) {
            QJsonObject m = meta.payload;
            m.insert(QStringLiteral("phx_ref"), meta.ref);
            all.append(m);
        }
        if (m_bus) {
            for (const ClusterBus::PresenceEntry &entry : m_bus->presenceElsewhere(topic)) {
                if (entry.key != ownerId)
                    continue;
                QJsonObject m = entry.payload;
                m.insert(QStringLiteral("phx_ref"), entry.ref);
                all.append(m);
            }
        }
        // An owner with nothing tracked on the topic has nothing to resync there.
        if (all.isEmpty())
            continue;
        const QJsonObject entries{{ownerId, QJsonObject{{QStringLiteral("metas"), all}}}};
        // The offline cache is fresh for each topic.
        QHash<QString, bool> appearsOffline;
        for (auto &conn : m_connections) {
            if (conn->dead)
                continue;
            auto it = conn->channels.constFind(topic);
            if (it == conn->channels.cend() || !it->presenceEnabled || it->userId == ownerId ||
                (!viewerId.isEmpty() && it->userId != viewerId))
                continue;
            // A join of what the viewer may see now and a leave of the rest: repeated joins and
            // leaves of entries a client does not hold change nothing on its side.
            const QJsonObject seen = presenceSeenBy(entries, it->userId, appearsOffline);
            // E.g. the owner holds r1, which is visible, and r2, whose status is appear_offline.
            // The viewer gets a join of r1 and a leave of r2. If the viewer may no longer view the
            // owner, joins are empty and both refs are left.
            QSet<QString> seenRefs;
            for (const QJsonValue &m :
                 seen.value(ownerId).toObject().value(QLatin1String("metas")).toArray())
                seenRefs.insert(m.toObject().value(QLatin1String("phx_ref")).toString());
            QJsonArray left;
            for (const QJsonValue &m : all)
                if (!seenRefs.contains(m.toObject().value(QLatin1String("phx_ref")).toString()))
                    left.append(m);
            QJsonObject leaves;
            if (!left.isEmpty())
                leaves.insert(ownerId, QJsonObject{{QStringLiteral("metas"), left}});
            // At least one side is non-empty, because all held at least one meta and each meta
            // lands in either joins or leaves.
            send(conn.get(), it->joinRef, {}, topic, QStringLiteral("presence_diff"),
                 QJsonObject{{QStringLiteral("joins"), seen}, {QStringLiteral("leaves"), leaves}});
        }
    }
}

void RealtimeHub::presenceAccessChanged(const RowChange &change)
{
    if (change.table == QLatin1String("contacts")) {
        // The owner's row decides what the other user may see of the owner.
        const QJsonObject &row = change.record.isEmpty() ? change.oldRecord : change.record;
        const QString owner = row.value(QLatin1String("user_id")).toString();
        const QString viewer = row.value(QLatin1String("contact_user_id")).toString();
        if (!owner.isEmpty() && !viewer.isEmpty())
            resyncPresence(owner, viewer);
    } else if (change.table == QLatin1String("users") && change.type == QLatin1String("UPDATE")) {
        const QLatin1String appearOffline("appear_offline");
        const bool before =
            change.oldRecord.value(QLatin1String("presence_status")).toString() == appearOffline;
        const bool after =
            change.record.value(QLatin1String("presence_status")).toString() == appearOffline;
        if (before != after)
            resyncPresence(change.record.value(QLatin1String("id")).toString());
    }
}

void RealtimeHub::track(Connection *c, Channel &channel, const QJsonObject &payload)
{
    QJsonObject leaves;
    // operator[] creates the topic and key entries when they are missing.
    auto &metas = m_presence[channel.topic][channel.presenceKey];
    // Tracking again replaces the channel's previous meta. The old meta goes out as a leave in the
    // same diff as the new join.
    if (!channel.presenceRef.isEmpty()) {
        for (qsizetype i = 0; i < metas.size(); ++i) {
            if (metas[i].ref == channel.presenceRef) {
                QJsonObject old = metas[i].payload;
                old.insert(QStringLiteral("phx_ref"), metas[i].ref);
                leaves.insert(channel.presenceKey,
                              QJsonObject{{QStringLiteral("metas"), QJsonArray{old}}});
                metas.removeAt(i);
                if (m_bus)
                    m_bus->removePresence(channel.presenceRef);
                break;
            }
        }
    }
    // A fresh ref on every track lets clients see a replacement even when the payload is
    // unchanged.
    channel.presenceRef = newPresenceRef();
    metas.append(PresenceMeta{channel.presenceRef, payload, c});
    if (m_bus)
        m_bus->storePresence(channel.presenceRef, channel.topic, channel.presenceKey, payload);
    QJsonObject joined = payload;
    joined.insert(QStringLiteral("phx_ref"), channel.presenceRef);
    presenceDiff(channel.topic,
                 QJsonObject{{channel.presenceKey,
                              QJsonObject{{QStringLiteral("metas"), QJsonArray{joined}}}}},
                 leaves);
}

void RealtimeHub::untrack(Connection *c, Channel &channel)
{
    Q_UNUSED(c);
    if (channel.presenceRef.isEmpty())
        return;
    auto topicIt = m_presence.find(channel.topic);
    if (topicIt != m_presence.end()) {
        auto &metas = (*topicIt)[channel.presenceKey];
        for (qsizetype i = 0; i < metas.size(); ++i) {
            if (metas[i].ref != channel.presenceRef)
                continue;
            QJsonObject old = metas[i].payload;
            old.insert(QStringLiteral("phx_ref"), metas[i].ref);
            metas.removeAt(i);
            if (m_bus)
                m_bus->removePresence(channel.presenceRef);
            // Empty keys and topics are removed, so m_presence holds only tracked entries.
            if (metas.isEmpty())
                topicIt->remove(channel.presenceKey);
            if (topicIt->isEmpty())
                m_presence.erase(topicIt);
            channel.presenceRef.clear();
            presenceDiff(channel.topic, {},
                         QJsonObject{{channel.presenceKey,
                                      QJsonObject{{QStringLiteral("metas"), QJsonArray{old}}}}});
            return;
        }
    }
    // The ref is cleared even when its meta was not found, so a later track starts clean.
    channel.presenceRef.clear();
}

void RealtimeHub::refreshToken(Connection *c, Channel &channel, const QString &ref,
                               const QJsonObject &payload)
{
    const QByteArray token = payload.value(QLatin1String("access_token")).toString().toUtf8();
    const auto user = m_tokens.verifyAccessToken(token);
    const auto claims = m_tokens.decode(token);
    // An unusable token closes the channel. A valid token of another user only gets an error
    // reply, and the channel stays.
    if (!user || !claims) {
        closeChannel(c, channel.topic, QStringLiteral("Token has expired or is invalid"));
        return;
    }
    if (user->id != channel.userId) {
        reply(c, channel.joinRef, ref, channel.topic, QStringLiteral("error"),
              {{QStringLiteral("reason"), QStringLiteral("The token belongs to another user")}});
        return;
    }
    // The new exp and session are what tick and deliver check from now on.
    channel.expiresAt = qint64(claims->value(QLatin1String("exp")).toDouble());
    channel.sessionId = user->sessionId;
    reply(c, channel.joinRef, ref, channel.topic, QStringLiteral("ok"), {});
}

void RealtimeHub::closeChannel(Connection *c, const QString &topic, const QString &reason)
{
    auto it = c->channels.find(topic);
    if (it == c->channels.end())
        return;
    // The join ref is copied because leave erases the channel it belongs to. The phx_close that
    // follows uses it as both join ref and ref.
    const QString joinRef = it->joinRef;
    // topic.mid(9) strips the `realtime:` prefix to report the channel name.
    send(c, joinRef, {}, topic, QStringLiteral("system"),
         {{QStringLiteral("channel"), topic.mid(9)},
          {QStringLiteral("extension"), QStringLiteral("system")},
          {QStringLiteral("message"), reason},
          {QStringLiteral("status"), QStringLiteral("error")}});
    leave(c, topic);
    send(c, joinRef, joinRef, topic, QStringLiteral("phx_close"), {});
}

void RealtimeHub::send(Connection *c, const QString &joinRef, const QString &ref,
                       const QString &topic, const QString &event, const QJsonObject &payload)
{
    // Sends to a dead or socketless connection are dropped without notice.
    if (c->dead || !c->socket)
        return;
    QByteArray frame;
    if (c->v2) {
        // v2 frames are the array [join_ref, ref, topic, event, payload]; v1 frames are the
        // equivalent object.
        frame = QJsonDocument(QJsonArray{refValue(joinRef), refValue(ref), topic, event, payload})
                    .toJson(QJsonDocument::Compact);
    } else {
        frame = QJsonDocument(QJsonObject{{QStringLiteral("topic"), topic},
                                          {QStringLiteral("event"), event},
                                          {QStringLiteral("payload"), payload},
                                          {QStringLiteral("ref"), refValue(ref)},
                                          {QStringLiteral("join_ref"), refValue(joinRef)}})
                    .toJson(QJsonDocument::Compact);
    }
    sendFrame(c, frame);
}

void RealtimeHub::sendFrame(Connection *c, const QByteArray &frame)
{
    if (c->dead || !c->socket)
        return;
    // wrote may drop the connection when its backlog is too large.
    c->socket->sendTextMessage(QString::fromUtf8(frame));
    wrote(c);
}

void RealtimeHub::wrote(Connection *c)
{
    if (!c->socket)
        return;
    // A backlog over maxQueuedBytes drops the connection instead of buffering more for a peer that
    // does not read.
    if (unsentBytes(*c->socket) > m_limits.maxQueuedBytes) {
        drop(c, QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Send queue full"));
        return;
    }
    // Written to the kernel by a call queued behind this round's work, not on the socket's write
    // notification: that would cost a round of the event loop per socket, with its notifier
    // switched on and off in a poll that covers every open socket. Frames of one round to one
    // socket go out together.
    if (!c->flushQueued) {
        // flushQueued keeps a connection from being queued twice in one round.
        c->flushQueued = true;
        m_unflushed.push_back(c);
    }
    // Only one flushWrites call is posted per round, whatever the number of sockets written.
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(this, &RealtimeHub::flushWrites, Qt::QueuedConnection);
    }
}

void RealtimeHub::flushWrites()
{
    m_flushPosted = false;
    // Swapping the list out means writes made while flushing start a new list and a new posted
    // flush.
    const std::vector<Connection *> pending = std::exchange(m_unflushed, {});
    for (Connection *c : pending) {
        c->flushQueued = false;
        // What the kernel does not take now goes on the write notification.
        if (!c->dead && c->socket)
            c->socket->flush();
    }
}

void RealtimeHub::reply(Connection *c, const QString &joinRef, const QString &ref,
                        const QString &topic, const QString &status, const QJsonObject &response)
{
    // Every reply is a phx_reply carrying the status and the response object.
    send(c, joinRef, ref, topic, QStringLiteral("phx_reply"),
         {{QStringLiteral("status"), status}, {QStringLiteral("response"), response}});
}

void RealtimeHub::sendBroadcast(Connection *c, const Channel &channel, const QString &event,
                                const QJsonObject &payload)
{
    // v1 connections get broadcasts as ordinary JSON frames.
    if (!c->v2) {
        send(c, channel.joinRef, {}, channel.topic, QStringLiteral("broadcast"),
             {{QStringLiteral("type"), QStringLiteral("broadcast")},
              {QStringLiteral("event"), event},
              {QStringLiteral("payload"), payload}});
        return;
    }
    // Serializer 2.0.0 carries broadcasts in a binary frame:
    // kind, topic length, event length, metadata length, encoding, topic, event, metadata, payload.
    const QByteArray topic = channel.topic.toUtf8();
    const QByteArray name = event.toUtf8();
    // The lengths must fit a single byte. A topic or event over 255 bytes is not sent to this
    // connection.
    if (topic.size() > 255 || name.size() > 255 || c->dead || !c->socket)
        return;
    QByteArray frame;
    // E.g. topic "realtime:x" (10 bytes) and event "ring" (4 bytes) give the header bytes 4, 10,
    // 4, 0, 1, then the texts and the JSON payload. The metadata length is zero, so no metadata
    // bytes follow.
    frame.append(char(kUserBroadcast));
    frame.append(char(topic.size()));
    frame.append(char(name.size()));
    frame.append(char(0));
    frame.append(char(kJsonEncoding));
    frame.append(topic);
    frame.append(name);
    frame.append(QJsonDocument(payload).toJson(QJsonDocument::Compact));
    c->socket->sendBinaryMessage(frame);
    wrote(c);
}

void RealtimeHub::broadcast(const QString &channelName, const QString &event,
                            const QJsonObject &payload)
{
    if (m_bus)
        m_bus->publishBroadcast(channelName, event, payload);
    else
        deliverBroadcast(channelName, event, payload);
}

void RealtimeHub::deliverBroadcast(const QString &channelName, const QString &event,
                                   const QJsonObject &payload)
{
    // Every live connection joined to the topic receives the broadcast, whichever user joined it.
    const QString topic = QStringLiteral("realtime:") + channelName;
    for (auto &conn : m_connections) {
        if (conn->dead)
            continue;
        auto it = conn->channels.constFind(topic);
        if (it != conn->channels.cend())
            sendBroadcast(conn.get(), *it, event, payload);
    }
}

void RealtimeHub::deliver(const RowChange &change)
{
    // Presence resyncs run for every change first, even one that no binding will receive.
    presenceAccessChanged(change);
    // Candidate channels: those with a binding on the table without an eq filter, and those whose
    // eq filter names a value the row holds.
    QList<QPair<Connection *, QString>> candidates = m_bindingIndex.value(change.table);
    // A DELETE is matched on its old record, since it has no new one.
    const QJsonObject &raw =
        change.type == QLatin1String("DELETE") ? change.oldRecord : change.record;
    for (auto cell = raw.begin(); cell != raw.end(); ++cell) {
        QString text;
        // Cells are put in the text form of filter values: e.g. true gives "true" and 5.0 gives
        // "5". Nulls, objects and arrays are skipped.
        if (cell.value().isString())
            text = cell.value().toString();
        else if (cell.value().isBool())
            text = cell.value().toBool() ? QStringLiteral("true") : QStringLiteral("false");
        else if (cell.value().isDouble())
            text = QString::number(cell.value().toDouble(), 'g', 17);
        else
            continue;
        const auto it = m_bindingIndex.constFind(change.table + u'\n' + cell.key() + u'\n' + text);
        if (it != m_bindingIndex.cend())
            candidates.append(*it);
    }
    if (candidates.isEmpty())
        return;
    // A channel can be reached through both the table key and a value key; visited keeps it to one
    // notice.
    QSet<QPair<Connection *, QString>> visited;

    ChangeAudience audience(m_db, m_directory, change);
    // The `data` member of the notice as JSON text, made once per distinct projection: rows of
    // `users` and `messages` are projected per viewer, every other table's rows look the same to
    // everyone.
    const bool perViewer =
        change.table == QLatin1String("users") || change.table == QLatin1String("messages");
    QHash<QString, std::pair<QJsonObject, QByteArray>> projected;
    // Seconds, to compare with the exp claim stored in expiresAt.
    const qint64 now = nowSecs();
    for (const auto &candidate : std::as_const(candidates)) {
        if (visited.contains(candidate))
            continue;
        visited.insert(candidate);
        Connection *conn = candidate.first;
        if (conn->dead)
            continue;
        auto it = conn->channels.constFind(candidate.second);
        if (it == conn->channels.cend())
            continue;
        const Channel &channel = *it;
        // Expired or revoked channels get nothing here, even before tick closes them.
        if (channel.bindings.isEmpty() || channel.expiresAt <= now ||
            m_tokens.isSessionRevoked(channel.sessionId))
            continue;
        // A channel with no binding for this table and event is skipped before the audience check
        // runs.
        bool listens = false;
        for (const Binding &b : channel.bindings)
            if (b.table == change.table &&
                (b.event == QLatin1String("*") || b.event == change.type))
                listens = true;
        if (!listens || !audience.allows(channel.userId))
            continue;
        // Non-projected tables share one entry under an empty key, so their notice text is built
        // once per change.
        const QString viewKey = perViewer ? channel.userId : QString();
        auto view = projected.find(viewKey);
        if (view == projected.end()) {
            const auto rows = audience.rowsFor(channel.userId);
            const QJsonObject &matchRow =
                change.type == QLatin1String("DELETE") ? rows.second : rows.first;
            QJsonObject data{{QStringLiteral("schema"), QStringLiteral("public")},
                             {QStringLiteral("table"), change.table},
                             {QStringLiteral("commit_timestamp"), change.commitTimestamp},
                             {QStringLiteral("type"), change.type},
                             {QStringLiteral("columns"), columnsOf(matchRow)},
                             {QStringLiteral("errors"), QJsonValue::Null}};
            if (change.type != QLatin1String("DELETE"))
                data.insert(QStringLiteral("record"), rows.first);
            if (change.type != QLatin1String("INSERT"))
                data.insert(QStringLiteral("old_record"), rows.second);
            view = projected.insert(viewKey,
                                    {matchRow, QJsonDocument(data).toJson(QJsonDocument::Compact)});
        }
        QJsonArray ids;
        // Filters are evaluated against the viewer's projected row, so a users binding sees the
        // projected presence rather than the stored one.
        for (const Binding &b : channel.bindings)
            if (b.table == change.table &&
                (b.event == QLatin1String("*") || b.event == change.type) &&
                b.filter.matches(view->first))
                ids.append(b.id);
        if (ids.isEmpty())
            continue;
        // The payload {"data":…,"ids":[…]} written around the shared text, members in the order
        // QJsonDocument writes them.
        const QByteArray payload = "{\"data\":" + view->second +
                                   ",\"ids\":" + QJsonDocument(ids).toJson(QJsonDocument::Compact) +
                                   '}';
        // The join ref is written as JSON null when empty.
        const QByteArray joinRef = jsonText(refValue(channel.joinRef));
        const QByteArray topic = jsonText(channel.topic);
        if (conn->v2)
            sendFrame(conn,
                      '[' + joinRef + ",null," + topic + ",\"postgres_changes\"," + payload + ']');
        else
            sendFrame(conn, "{\"event\":\"postgres_changes\",\"join_ref\":" + joinRef +
                                ",\"payload\":" + payload + ",\"ref\":null,\"topic\":" + topic +
                                '}');
    }
}

void RealtimeHub::tick()
{
    const qint64 nowMsValue = nowMs();
    const qint64 now = nowMsValue / 1000;
    for (auto &conn : m_connections) {
        if (conn->dead)
            continue;
        // Idle time counts from the last frame of any kind, heartbeats included.
        if (nowMsValue - conn->lastFrameMs > m_limits.idleTimeoutMs) {
            drop(conn.get(), QWebSocketProtocol::CloseCodeGoingAway,
                 QStringLiteral("Heartbeat timeout"));
            continue;
        }
        // Expired topics are collected first, because closeChannel erases from the channel map
        // being iterated.
        QStringList expired;
        for (const Channel &channel : std::as_const(conn->channels))
            if (channel.expiresAt <= now || m_tokens.isSessionRevoked(channel.sessionId))
                expired.append(channel.topic);
        for (const QString &topic : expired)
            closeChannel(conn.get(), topic, QStringLiteral("Token has expired"));
    }
    // Connections dropped in this pass are freed after the loop.
    purgeDead();
}

void RealtimeHub::userConnected(const QString &userId, Connection *c)
{
    auto &connections = m_userConnections[userId];
    // The user's first connection on this instance is reported to the bus.
    if (connections.isEmpty() && m_bus)
        m_bus->setUserConnected(userId, true);
    connections.insert(c);
    c->users.insert(userId);
}

void RealtimeHub::scheduleOfflineCheck(const QString &userId)
{
    // Reconnecting within offlineDelayMs leaves the user's set non-empty, so the check then does
    // nothing.
    QTimer::singleShot(m_limits.offlineDelayMs, this, [this, userId] {
        if (!m_userConnections.value(userId).isEmpty())
            return;
        // The empty set is removed so m_userConnections holds only connected users.
        m_userConnections.remove(userId);
        try {
            // If the bus lookup fails, the user is left as is.
            if (m_bus && m_bus->userConnectedElsewhere(userId))
                return;
        } catch (const DatabaseError &) {
            return;
        }
        try {
            const auto row = m_db.selectOne(
                QStringLiteral("SELECT presence_status FROM users WHERE id = ?"), {userId});
            // Nothing is written when the row is missing or already offline.
            if (row &&
                row->value(QLatin1String("presence_status")).toString() != QLatin1String("offline"))
                UserHandler::setPresence(m_db, userId, QStringLiteral("offline"),
                                         UserHandler::PresenceSource::Service);
        } catch (const DatabaseError &) {
            qCWarning(lcRealtime) << "Failed to set a user offline";
        }
    });
}

void RealtimeHub::drop(Connection *c, int closeCode, const QString &reason)
{
    if (c->dead)
        return;
    // Setting dead first makes the leave calls below skip this connection when they send diffs,
    // and makes any nested drop return at once.
    c->dead = true;
    const QStringList topics = c->channels.keys();
    for (const QString &topic : topics)
        leave(c, topic);
    // Also the users whose channels were all left before the close (a signed-out app).
    for (const QString &userId : std::as_const(c->users)) {
        auto it = m_userConnections.find(userId);
        if (it == m_userConnections.end())
            continue;
        it->remove(c);
        if (it->isEmpty()) {
            if (m_bus)
                m_bus->setUserConnected(userId, false);
            scheduleOfflineCheck(userId);
        }
    }
    if (c->socket) {
        // Disconnecting the hub's handlers stops the socket's later disconnected signal from
        // calling drop again.
        QObject::disconnect(c->socket, nullptr, this, nullptr);
        if (!reason.isEmpty())
            qCInfo(lcRealtime).noquote() << "Closing WebSocket:" << reason;
        // The socket stays until the close frame (after everything queued before it) has gone
        // out and the peer has closed, so the client learns the code and the reason; a peer
        // that does not read is cut off after the grace period.
        QWebSocket *socket = c->socket;
        socket->close(QWebSocketProtocol::CloseCode(closeCode), reason);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        // The timer is parented to the socket, so it is cancelled when the socket is deleted after
        // a normal close.
        QTimer::singleShot(kCloseGraceMs, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
    // The purge is deferred because drop runs inside loops over m_connections, such as tick and
    // deliver.
    QTimer::singleShot(0, this, &RealtimeHub::purgeDead);
}

void RealtimeHub::purgeDead()
{
    // Dead connections leave m_unflushed before they are freed, so flushWrites never reaches a
    // freed connection.
    std::erase_if(m_unflushed, [](const Connection *c) { return c->dead; });
    std::erase_if(m_connections, [](const std::unique_ptr<Connection> &c) { return c->dead; });
}

} // namespace tolvan::server
