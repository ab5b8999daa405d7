// SPDX-License-Identifier: GPL-3.0-or-later
#include "realtimeclient.h"

#include "netlog.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QUrlQuery>

namespace tolvan::client {

namespace {
qint64 monotonicMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}
} // namespace

// Only the timers are wired here, so nothing connects until connectSocket. The reconnect timer is
// single-shot, so each drop arms one retry. The heartbeat timer repeats once onOpen starts it.
RealtimeClient::RealtimeClient(QString projectUrl, QString anonKey, Options options, QObject *parent)
    : QObject(parent), m_projectUrl(std::move(projectUrl)), m_anonKey(std::move(anonKey)), m_options(options)
{
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &RealtimeClient::connectSocket);
    connect(&m_heartbeatTimer, &QTimer::timeout, this, &RealtimeClient::heartbeat);
}

// Clearing m_wantConnected and cutting the socket's signals before abort keeps onClosed from
// running and arming a reconnect while this object is being destroyed. Request timers have no
// parent, so they are deleted here, and their reply callbacks never run.
RealtimeClient::~RealtimeClient()
{
    m_wantConnected = false;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    for (auto &pending : m_pending)
        delete pending.timer;
}

QUrl RealtimeClient::endpoint() const
{
    // A project URL with scheme https becomes a wss URL, and any other scheme becomes ws. The
    // query carries the anon key, the event rate limit and the serializer version.
    QUrl url(m_projectUrl + QStringLiteral("/realtime/v1/websocket"));
    url.setScheme(url.scheme() == u"https" ? QStringLiteral("wss") : QStringLiteral("ws"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("apikey"), m_anonKey);
    query.addQueryItem(QStringLiteral("eventsPerSecond"), QString::number(m_options.eventsPerSecond));
    query.addQueryItem(QStringLiteral("vsn"), QStringLiteral("1.0.0"));
    url.setQuery(query);
    return url;
}

RealtimeChannel *RealtimeClient::channel(const QString &name, const RealtimeChannelOptions &options)
{
    // Each call makes a new channel, even for a name already in use. Two such channels share a
    // topic, and onMessage hands frames to both.
    auto *channel = new RealtimeChannel(this, name, options);
    m_channels.append(channel);
    return channel;
}

RealtimeChannel *RealtimeClient::sharedChannel(const QString &name, const QString &shareKey,
                                               const std::function<void(RealtimeChannel *)> &setup,
                                               const RealtimeChannelOptions &options)
{
    // The NUL character separates name and shareKey, so ("ab", "c") and ("a", "bc") give different
    // keys even though their concatenations match.
    const QString key = name + QChar(0) + shareKey;
    for (auto it = m_shares.begin(); it != m_shares.end(); ++it) {
        // A channel whose last user has already removed it may still be Leaving. It is skipped so
        // that the new user gets a fresh channel, not one about to be deleted.
        if (it->key == key && it.key()->state() != RealtimeChannel::State::Leaving) {
            ++it->users;
            return it.key();
        }
    }
    RealtimeChannel *made = channel(name, options);
    m_shares.insert(made, Share{key, 1});
    // setup runs only for a channel made by this call. A user who gets an existing share finds its
    // bindings and subscription already in place.
    if (setup)
        setup(made);
    return made;
}

int RealtimeClient::shareCount(RealtimeChannel *channel) const
{
    if (!channel || !m_channels.contains(channel))
        return 0;
    // A channel of this client that is not shared counts as a single user.
    return m_shares.contains(channel) ? m_shares.value(channel).users : 1;
}

QFuture<QString> RealtimeClient::removeChannel(RealtimeChannel *channel)
{
    // A null pointer, or a channel this client no longer lists, answers "ok" at once and is not
    // touched.
    if (!channel || !m_channels.contains(channel))
        return readyFuture(QStringLiteral("ok"));
    if (auto share = m_shares.find(channel); share != m_shares.end()) {
        // With three users the count drops to 2 and the channel stays joined. Only when it reaches
        // 0 is the share erased and the leave below performed.
        if (--share->users > 0)
            return readyFuture(QStringLiteral("ok"));
        m_shares.erase(share);
    }
    Deferred<QString> result;
    QPointer<RealtimeChannel> guard(channel);
    // The QPointer guards against the channel being destroyed before its leave answers.
    // deleteLater defers deletion until after this continuation. The socket closes once no channel
    // is left, and the caller hears the leave status.
    channel->unsubscribe().then(this, [this, guard, result](const QString &status) {
        if (guard) {
            forget(guard);
            guard->deleteLater();
        }
        if (m_channels.isEmpty())
            disconnectSocket();
        result.resolve(status);
    });
    return result.future();
}

void RealtimeClient::removeAllChannels()
{
    // The loop iterates a copy because each removal later edits m_channels. A shared channel loses
    // only one user here, so it may stay joined.
    const auto channels = m_channels;
    for (RealtimeChannel *channel : channels)
        removeChannel(channel);
}

void RealtimeClient::forget(RealtimeChannel *channel)
{
    m_channels.removeAll(channel);
    m_shares.remove(channel);
}

void RealtimeClient::rejoinWithFreshToken(RealtimeChannel *channel)
{
    // Each channel is queued once. While a refresh runs, later callers only join the queue and are
    // served by that refresh's result.
    if (!m_awaitingToken.contains(channel))
        m_awaitingToken.append(channel);
    if (m_refreshing)
        return;
    // Without a refresher, every queued channel schedules its rejoin at once with the token
    // already set.
    if (!m_refresher) {
        for (const QPointer<RealtimeChannel> &waiting : std::exchange(m_awaitingToken, {}))
            if (waiting)
                waiting->scheduleRejoin();
        return;
    }
    m_refreshing = true;
    // With no token, the queue is emptied and those channels are left as they are. With a token,
    // setAuth pushes it to every channel, and only channels still Errored rejoin; any that
    // recovered or left meanwhile are skipped.
    m_refresher().then(this, [this](const std::optional<QString> &token) {
        m_refreshing = false;
        const auto waiting = std::exchange(m_awaitingToken, {});
        if (!token) {
            qCInfo(lcRealtime) << "No fresh token: channels closed for their token stay closed";
            return;
        }
        setAuth(token);
        for (const QPointer<RealtimeChannel> &channel : waiting)
            if (channel && channel->state() == RealtimeChannel::State::Errored)
                channel->scheduleRejoin();
    });
}

void RealtimeClient::setAuth(const std::optional<QString> &accessToken)
{
    // An unchanged token pushes nothing. Clearing the token only records that; nothing is pushed
    // to channels.
    if (m_accessToken == accessToken)
        return;
    m_accessToken = accessToken;
    if (!accessToken)
        return;
    for (RealtimeChannel *channel : std::as_const(m_channels))
        channel->pushAccessToken(*accessToken);
}

bool RealtimeClient::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState;
}

void RealtimeClient::connectSocket()
{
    // The wish to be connected is recorded even when a socket exists or a key fetch is running, so
    // onClosed and the key callback know whether to carry on.
    m_wantConnected = true;
    if (m_socket)
        return;
    // With no anon key but a key source, the key is fetched first, and m_askingKey folds repeated
    // calls into one fetch. On success the call repeats with the key. On failure it retries after
    // the last configured delay (10 s when none are given). After a disconnectSocket in the
    // meantime, it does nothing.
    if (m_anonKey.isEmpty() && m_keySource) {
        if (m_askingKey)
            return;
        m_askingKey = true;
        m_keySource().then(this, [this](const Result<QString> &key) {
            m_askingKey = false;
            if (key)
                m_anonKey = *key;
            if (!m_wantConnected)
                return;
            if (key) {
                connectSocket();
                return;
            }
            const auto &delays = m_options.reconnectDelaysMs;
            const int delay = delays.isEmpty() ? 10'000 : delays.last();
            emit reconnectScheduled(delay);
            m_reconnectTimer.start(delay);
        });
        return;
    }
    // The socket is parented to this client. Its three signals drive the open, close and message
    // handling below.
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    connect(m_socket, &QWebSocket::connected, this, &RealtimeClient::onOpen);
    connect(m_socket, &QWebSocket::disconnected, this, &RealtimeClient::onClosed);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RealtimeClient::onMessage);
    m_socket->open(endpoint());
}

void RealtimeClient::disconnectSocket()
{
    m_wantConnected = false;
    m_reconnectTimer.stop();
    m_heartbeatTimer.stop();
    if (!m_socket)
        return;
    // The socket's signals are cut before close, so onClosed does not treat this deliberate close
    // as a drop and arm a reconnect. Channels are still told of the loss, through a copy of the
    // list, so they rejoin at the next connectSocket.
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    socket->close();
    socket->deleteLater();
    m_pendingHeartbeat.clear();
    emit connectionClosed();
    const auto channels = m_channels;
    for (RealtimeChannel *channel : channels)
        channel->onConnectionLost(QStringLiteral("disconnected"));
}

void RealtimeClient::onOpen()
{
    qCDebug(lcRealtime) << "Realtime connection open";
    // Resetting the try count makes the next drop start again at the first delay. Clearing any
    // stale heartbeat ref keeps the first tick from counting as unanswered.
    m_reconnectTries = 0;
    m_pendingHeartbeat.clear();
    m_heartbeatTimer.start(m_options.heartbeatIntervalMs);
    emit connectionOpened();
    const auto channels = m_channels;
    for (RealtimeChannel *channel : channels)
        channel->onConnectionOpen();
}

void RealtimeClient::onClosed()
{
    // A null socket means disconnectSocket already tore it down, so this late signal is ignored.
    if (!m_socket)
        return;
    const QString reason = m_socket->closeReason().isEmpty() ? m_socket->errorString() : m_socket->closeReason();
    qCInfo(lcRealtime).noquote() << "Realtime connection closed:" << reason;
    QWebSocket *socket = std::exchange(m_socket, nullptr);
    socket->disconnect(this);
    socket->deleteLater();
    m_heartbeatTimer.stop();
    m_pendingHeartbeat.clear();
    emit connectionClosed();
    const auto channels = m_channels;
    for (RealtimeChannel *channel : channels)
        channel->onConnectionLost(reason);
    if (m_wantConnected) {
        ++m_reconnectTries;
        const auto &delays = m_options.reconnectDelaysMs;
        // The delay is chosen by try count. With the defaults, drops 1, 2 and 3 wait 1000, 2000
        // and 5000 ms; from the fourth on, value() falls back to the last entry, 10000. The count
        // resets only in onOpen.
        const int delay = delays.isEmpty() ? 10'000 : delays.value(m_reconnectTries - 1, delays.last());
        m_reconnectTimer.start(delay);
        emit reconnectScheduled(delay);
    }
}

void RealtimeClient::heartbeat()
{
    if (!isConnected())
        return;
    if (!m_pendingHeartbeat.isEmpty()) {
        // The last heartbeat went unanswered: the connection is dead even if the socket has not
        // noticed yet.
        qCWarning(lcRealtime) << "Realtime heartbeat timed out; reconnecting";
        m_pendingHeartbeat.clear();
        m_socket->abort();
        return;
    }
    // Refs are the decimal text of an increasing counter, starting at "1". The ref is remembered
    // so its reply can be recognised in onMessage.
    m_pendingHeartbeat = makeRef();
    send(QStringLiteral("phoenix"), QStringLiteral("heartbeat"), {}, m_pendingHeartbeat, QString());
}

QString RealtimeClient::makeRef() { return QString::number(++m_ref); }

bool RealtimeClient::send(const QString &topic, const QString &event, const QJsonObject &payload,
                          const QString &ref, const QString &joinRef)
{
    // When not connected, nothing is sent or queued and false is returned. An empty ref is sent as
    // JSON null.
    if (!isConnected())
        return false;
    QJsonObject frame{{QStringLiteral("topic"), topic},
                      {QStringLiteral("event"), event},
                      {QStringLiteral("payload"), payload},
                      {QStringLiteral("ref"), ref.isEmpty() ? QJsonValue() : QJsonValue(ref)}};
    if (!joinRef.isEmpty())
        frame.insert(QStringLiteral("join_ref"), joinRef);
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    return true;
}

void RealtimeClient::request(const QString &topic, const QString &event, const QJsonObject &payload,
                             const QString &joinRef, std::function<void(const QString &, const QJsonObject &)> onReply,
                             const QString &givenRef)
{
    // A caller may supply the ref; otherwise a fresh one is made.
    const QString ref = givenRef.isEmpty() ? makeRef() : givenRef;
    auto *timer = new QTimer;
    timer->setSingleShot(true);
    // On timeout the entry is taken out before onReply hears "timeout" with an empty response. A
    // reply arriving later then finds no entry and goes on to channel dispatch in onMessage.
    connect(timer, &QTimer::timeout, this, [this, ref] {
        auto pending = m_pending.take(ref);
        if (pending.timer)
            pending.timer->deleteLater();
        if (pending.onReply)
            pending.onReply(QStringLiteral("timeout"), {});
    });
    m_pending.insert(ref, Pending{std::move(onReply), timer});
    // The entry and its timer exist before sending. Even when send fails because the socket is
    // down, the caller hears "timeout" after timeoutMs.
    timer->start(m_options.timeoutMs);
    send(topic, event, payload, ref, joinRef);
}

void RealtimeClient::cancelRequest(const QString &ref)
{
    // The callback is dropped without being called. An unknown ref yields a default Pending whose
    // null timer is skipped.
    auto pending = m_pending.take(ref);
    if (pending.timer)
        pending.timer->deleteLater();
}

bool RealtimeClient::takeRateSlot()
{
    // Zero or less disables the limit. At 10 per second the interval is 100 ms: a push at 1000 is
    // taken, one at 1050 refused, and one at 1100 taken. A refused try does not move m_lastPushAt.
    // Above 1000 per second the interval rounds to 0, so nothing is refused.
    if (m_options.eventsPerSecond <= 0)
        return true;
    const qint64 now = m_options.clock ? m_options.clock() : monotonicMs();
    const qint64 interval = 1000 / m_options.eventsPerSecond;
    if (m_lastPushAt >= 0 && now - m_lastPushAt < interval)
        return false;
    m_lastPushAt = now;
    return true;
}

void RealtimeClient::onMessage(const QString &text)
{
    // Both the object form and the five-element array form are read. Anything else, including
    // unparsable text, is logged and dropped.
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    QString topic, event, ref, joinRef;
    QJsonObject payload;
    if (doc.isObject()) {
        const QJsonObject frame = doc.object();
        topic = frame.value(QLatin1String("topic")).toString();
        event = frame.value(QLatin1String("event")).toString();
        payload = frame.value(QLatin1String("payload")).toObject();
        ref = frame.value(QLatin1String("ref")).toString();
        joinRef = frame.value(QLatin1String("join_ref")).toString();
    } else if (doc.isArray() && doc.array().size() == 5) {
        // [join_ref, ref, topic, event, payload], should the service answer in the array form.
        const QJsonArray frame = doc.array();
        joinRef = frame.at(0).toString();
        ref = frame.at(1).toString();
        topic = frame.at(2).toString();
        event = frame.at(3).toString();
        payload = frame.at(4).toObject();
    } else {
        qCWarning(lcRealtime) << "Unreadable realtime frame ignored";
        return;
    }

    // The heartbeat answer clears the pending ref, so the next tick sends a fresh heartbeat
    // instead of aborting.
    if (topic == u"phoenix" && ref == m_pendingHeartbeat) {
        m_pendingHeartbeat.clear();
        return;
    }
    // Replies are matched to requests by ref alone. Any other frame goes to every channel with
    // that topic, over a copy of the list because handlers may add or remove channels.
    if (event == u"phx_reply" && m_pending.contains(ref)) {
        auto pending = m_pending.take(ref);
        pending.timer->deleteLater();
        pending.onReply(payload.value(QLatin1String("status")).toString(),
                        payload.value(QLatin1String("response")).toObject());
        return;
    }
    const auto channels = m_channels;
    for (RealtimeChannel *channel : channels) {
        if (channel->topic() == topic)
            channel->handle(event, payload, ref, joinRef);
    }
}

} // namespace tolvan::client
