// SPDX-License-Identifier: GPL-3.0-or-later
#include "realtimechannel.h"

#include "netlog.h"
#include "realtimeclient.h"

#include <QSet>

namespace tolvan::client {

namespace {
// Status strings handed to the subscriber's status callback.
const QString kSubscribed = QStringLiteral("SUBSCRIBED");
const QString kChannelError = QStringLiteral("CHANNEL_ERROR");
const QString kTimedOut = QStringLiteral("TIMED_OUT");
const QString kClosed = QStringLiteral("CLOSED");

// Identifies each meta by its phx_ref. Every meta without a ref maps to the empty string, so all
// such metas count as one.
QSet<QString> refsOf(const QJsonArray &metas)
{
    QSet<QString> refs;
    for (const QJsonValue &meta : metas)
        refs.insert(meta.toObject().value(QLatin1String("phx_ref")).toString());
    return refs;
}

/// The service's metas as the payloads handed to handlers: `phx_ref` becomes `presence_ref`.
QJsonArray presencesOf(const QJsonArray &metas)
{
    QJsonArray out;
    for (const QJsonValue &value : metas) {
        QJsonObject meta = value.toObject();
        // take removes phx_ref, so only presence_ref remains. When phx_ref is absent, an undefined
        // value is inserted, which QJsonObject treats as removing presence_ref.
        const QJsonValue ref = meta.take(QLatin1String("phx_ref"));
        meta.remove(QLatin1String("phx_ref_prev"));
        meta.insert(QStringLiteral("presence_ref"), ref);
        out.append(meta);
    }
    return out;
}

// A missing key yields an empty array.
QJsonArray metasOf(const QJsonObject &map, const QString &key)
{
    return map.value(key).toObject().value(QLatin1String("metas")).toArray();
}
} // namespace

// Parented to the client, so the channel is destroyed with it. A rejoin timer that fires after the
// channel has recovered or while disconnected does nothing; onConnectionOpen handles the
// disconnected case.
RealtimeChannel::RealtimeChannel(RealtimeClient *client, QString name, RealtimeChannelOptions options)
    : QObject(client), m_client(client), m_name(std::move(name)), m_options(std::move(options))
{
    m_joinTimer.setSingleShot(true);
    m_rejoinTimer.setSingleShot(true);
    connect(&m_rejoinTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::Errored && m_client && m_client->isConnected())
            rejoin();
    });
}

// joinPayload reads the bindings at each join, so a binding added after subscribe goes out only
// with a later join. Until the join reply assigns its id, the binding receives no notices. Returns
// the channel for chaining.
RealtimeChannel &RealtimeChannel::onPostgresChanges(const QString &event, const QString &schema, const QString &table,
                                                    const QString &filter, Handler handler)
{
    QJsonObject f{{QStringLiteral("event"), event}, {QStringLiteral("schema"), schema}, {QStringLiteral("table"), table}};
    if (!filter.isEmpty())
        f.insert(QStringLiteral("filter"), filter);
    m_bindings.append(Binding{QStringLiteral("postgres_changes"), event, f, std::move(handler), {}});
    return *this;
}

// The event is matched case-insensitively, and "*" matches any event.
RealtimeChannel &RealtimeChannel::onPresence(const QString &event, Handler handler)
{
    m_bindings.append(Binding{QStringLiteral("presence"), event, {}, std::move(handler), {}});
    return *this;
}

RealtimeChannel &RealtimeChannel::onBroadcast(const QString &event, Handler handler)
{
    m_bindings.append(Binding{QStringLiteral("broadcast"), event, {}, std::move(handler), {}});
    return *this;
}

// Postgres filters are listed in binding order, which onJoinReply relies on to pair the service's
// answer with the bindings. The client's current access token is added when it has one.
QJsonObject RealtimeChannel::joinPayload() const
{
    QJsonArray changes;
    for (const Binding &b : m_bindings) {
        if (b.type == u"postgres_changes")
            changes.append(b.filter);
    }
    QJsonObject config{
        {QStringLiteral("broadcast"),
         QJsonObject{{QStringLiteral("ack"), m_options.broadcastAck}, {QStringLiteral("self"), m_options.broadcastSelf}}},
        {QStringLiteral("presence"), QJsonObject{{QStringLiteral("key"), m_options.presenceKey}}},
        {QStringLiteral("postgres_changes"), changes},
        {QStringLiteral("private"), false}};
    QJsonObject payload{{QStringLiteral("config"), config}};
    if (m_client && m_client->accessToken())
        payload.insert(QStringLiteral("access_token"), *m_client->accessToken());
    return payload;
}

// Works once per channel: a second call only warns. When the client is not connected, the join is
// sent from onConnectionOpen.
void RealtimeChannel::subscribe(StatusCallback status)
{
    if (m_joinedOnce || !m_client) {
        qCWarning(lcRealtime).noquote() << "Channel subscribed twice:" << m_name;
        return;
    }
    m_joinedOnce = true;
    m_status = std::move(status);
    m_state = State::Joining;
    if (m_client->isConnected())
        rejoin();
    else
        m_client->connectSocket(); // joins when the connection opens
}

// Does nothing while leaving or closed. The previous join request is cancelled and a new ref is
// made. Presence is cleared, so the next full state counts every key as a join.
void RealtimeChannel::rejoin()
{
    if (!m_client || m_state == State::Leaving || m_state == State::Closed)
        return;
    if (!m_joinRef.isEmpty())
        m_client->cancelRequest(m_joinRef);
    m_state = State::Joining;
    m_joinRef = m_client->makeRef();
    m_presence.clear();
    // The callback ignores a reply when the channel has been destroyed or a newer join has
    // replaced this ref.
    const QString joinRef = m_joinRef;
    QPointer<RealtimeChannel> guard(this);
    m_client->request(
        topic(), QStringLiteral("phx_join"), joinPayload(), joinRef,
        [guard, joinRef](const QString &status, const QJsonObject &response) {
            if (!guard || guard->m_joinRef != joinRef)
                return;
            if (status == u"timeout")
                guard->onJoinTimeout();
            else
                guard->onJoinReply(status, response);
        },
        joinRef);
}

// Replies outside the Joining state are dropped.
void RealtimeChannel::onJoinReply(const QString &status, const QJsonObject &response)
{
    if (m_state != State::Joining)
        return;
    if (status != u"ok") {
        m_state = State::Errored;
        // The reason joins the string values of the response in key order and drops all others;
        // with none left it is "error". A reply like {"reason": "Invalid token"} yields "Invalid
        // token", which contains "token" and so triggers a join with a fresh token. Other refusals
        // leave the channel errored until the connection opens again.
        QStringList reasons;
        for (const QJsonValue &v : response)
            reasons.append(v.isString() ? v.toString() : QString());
        reasons.removeAll(QString());
        const QString reason =
            reasons.isEmpty() ? QStringLiteral("error") : reasons.join(QStringLiteral(", "));
        setStatus(kChannelError, reason);
        // Refused for its token (expired between refreshes, say): once more with a fresh one.
        if (m_client && reason.contains(QLatin1String("token"), Qt::CaseInsensitive))
            m_client->rejoinWithFreshToken(this);
        return;
    }
    // Row-change subscriptions come back in the order they were asked for, with the ids that
    // notices carry.
    if (response.contains(QLatin1String("postgres_changes"))) {
        // The service's list is matched by position against the postgres bindings only. A missing
        // element reads as an empty object, whose event cannot equal the binding's, so too short a
        // list counts as a mismatch. Filters are compared as strings, so an absent filter equals
        // an empty one.
        const QJsonArray server = response.value(QLatin1String("postgres_changes")).toArray();
        int i = 0;
        for (Binding &b : m_bindings) {
            if (b.type != u"postgres_changes")
                continue;
            const QJsonObject s = server.at(i++).toObject();
            const bool same = s.value(QLatin1String("event")) == b.filter.value(QLatin1String("event"))
                              && s.value(QLatin1String("schema")) == b.filter.value(QLatin1String("schema"))
                              && s.value(QLatin1String("table")) == b.filter.value(QLatin1String("table"))
                              && s.value(QLatin1String("filter")).toString()
                                     == b.filter.value(QLatin1String("filter")).toString();
            if (!same) {
                unsubscribe();
                setStatus(kChannelError,
                          QStringLiteral("mismatch between server and client bindings for postgres changes"));
                return;
            }
            // A numeric id is stored as decimal text to match handle, which compares the ids in
            // notices as strings.
            b.id = s.value(QLatin1String("id")).isString() ? s.value(QLatin1String("id")).toString()
                                                           : QString::number(s.value(QLatin1String("id")).toInteger());
        }
    }
    m_state = State::Joined;
    m_rejoinTries = 0;
    m_rejoinTimer.stop();
    m_serviceMessage.clear();
    // m_wasJoined tells a first join from a rejoin, so channelRejoined fires only for later joins.
    // Buffered pushes go out after the state becomes Joined, using the new join ref.
    const bool again = std::exchange(m_wasJoined, true);
    const auto buffered = std::exchange(m_buffer, {});
    for (const Push &push : buffered)
        sendPush(push);
    setStatus(kSubscribed);
    if (again && m_client)
        emit m_client->channelRejoined(this);
}

// Unlike a refused join, a timed-out join retries with backoff.
void RealtimeChannel::onJoinTimeout()
{
    if (m_state != State::Joining)
        return;
    m_state = State::Errored;
    setStatus(kTimedOut);
    scheduleRejoin();
}

// The delay is picked by try number and stays at the last delay past the end of the list; an empty
// list gives 10 s. With delays [1000, 2000, 5000], tries 1, 2, 3 and 4 wait 1000, 2000, 5000 and
// 5000 ms. A successful join resets the count.
void RealtimeChannel::scheduleRejoin()
{
    if (!m_client)
        return;
    const auto &delays = m_client->options().reconnectDelaysMs;
    ++m_rejoinTries;
    m_rejoinTimer.start(delays.isEmpty() ? 10'000 : delays.value(m_rejoinTries - 1, delays.last()));
}

// A lost connection while leaving counts as closed. A channel never subscribed, or already closed,
// ignores the loss.
void RealtimeChannel::onConnectionLost(const QString &reason)
{
    if (m_state == State::Leaving) {
        m_state = State::Closed;
        setStatus(kClosed);
        return;
    }
    if (m_state == State::Closed || !m_joinedOnce)
        return;
    if (!m_joinRef.isEmpty() && m_client)
        m_client->cancelRequest(m_joinRef);
    // An already errored channel does not report the error again. The rejoin waits for
    // onConnectionOpen.
    const bool wasErrored = m_state == State::Errored;
    m_state = State::Errored;
    m_presence.clear();
    if (!wasErrored)
        setStatus(kChannelError, reason);
}

void RealtimeChannel::onConnectionOpen()
{
    if (m_joinedOnce && (m_state == State::Joining || m_state == State::Errored))
        rejoin();
}

void RealtimeChannel::setStatus(const QString &status, const QString &error)
{
    qCDebug(lcRealtime).noquote() << "Channel" << m_name << status << error;
    if (m_status)
        m_status(status, error);
}

// Routes an incoming message by event name. Close and error messages carrying the join ref of an
// earlier join are ignored; an empty join ref is accepted.
void RealtimeChannel::handle(const QString &event, const QJsonObject &payload, const QString &ref,
                             const QString &joinRef)
{
    Q_UNUSED(ref)
    if (event == u"phx_close" || event == u"phx_error") {
        if (!joinRef.isEmpty() && joinRef != m_joinRef) {
            qCDebug(lcRealtime).noquote() << "Channel" << m_name << event
                                          << "of an earlier join ignored:" << joinRef << m_joinRef;
            return; // about an earlier join
        }
        if (event == u"phx_close") {
            if (m_state == State::Closed)
                return; // already closed by our own leave
            if (m_state == State::Leaving) {
                m_state = State::Closed;
                m_rejoinTimer.stop();
                setStatus(kClosed);
                return;
            }
            // Closed by the service, most often because the token expired: the channel is still
            // wanted, so it joins again with a fresh token.
            m_state = State::Errored;
            m_presence.clear();
            setStatus(kChannelError, m_serviceMessage.isEmpty()
                                         ? QStringLiteral("closed by the service")
                                         : m_serviceMessage);
            if (m_client)
                m_client->rejoinWithFreshToken(this);
        } else if (m_state != State::Leaving && m_state != State::Closed) {
            m_state = State::Errored;
            setStatus(kChannelError, payload.value(QLatin1String("reason")).toString());
            scheduleRejoin();
        }
        return;
    }
    if (m_state == State::Leaving || m_state == State::Closed)
        return; // a removed or unsubscribed channel hears nothing more
    if (event == u"postgres_changes") {
        const QJsonObject data = payload.value(QLatin1String("data")).toObject();
        const QString type = data.value(QLatin1String("type")).toString();
        const QJsonArray ids = payload.value(QLatin1String("ids")).toArray();
        // new and old default to empty objects: INSERT fills new, DELETE fills old, and UPDATE
        // fills both.
        QJsonObject notice{{QStringLiteral("schema"), data.value(QLatin1String("schema"))},
                           {QStringLiteral("table"), data.value(QLatin1String("table"))},
                           {QStringLiteral("commit_timestamp"), data.value(QLatin1String("commit_timestamp"))},
                           {QStringLiteral("eventType"), type},
                           {QStringLiteral("new"), QJsonObject()},
                           {QStringLiteral("old"), QJsonObject()},
                           {QStringLiteral("errors"), data.value(QLatin1String("errors"))}};
        if (type == u"INSERT" || type == u"UPDATE")
            notice.insert(QStringLiteral("new"), data.value(QLatin1String("record")).toObject());
        if (type == u"UPDATE" || type == u"DELETE")
            notice.insert(QStringLiteral("old"), data.value(QLatin1String("old_record")).toObject());
        // Handlers run on a copy, so a handler that adds bindings does not disturb the loop. A
        // binding fires when its id is listed and its event matches. With ids [12, 34] and type
        // "UPDATE", a binding with id "34" and event "update" fires.
        const auto bindings = m_bindings;
        for (const Binding &b : bindings) {
            if (b.type != u"postgres_changes" || b.id.isEmpty())
                continue;
            bool listed = false;
            for (const QJsonValue &id : ids)
                listed = listed || id.toVariant().toString() == b.id;
            if (listed && (b.event == u"*" || b.event.compare(type, Qt::CaseInsensitive) == 0))
                b.handler(notice);
        }
        return;
    }
    // Matched by the payload's own event field; handlers receive the whole payload.
    if (event == u"broadcast") {
        dispatch(QStringLiteral("broadcast"), payload.value(QLatin1String("event")).toString(), payload);
        return;
    }
    if (event == u"presence_state") {
        syncPresenceState(payload);
        return;
    }
    if (event == u"presence_diff") {
        syncPresenceDiff(payload.value(QLatin1String("joins")).toObject(),
                         payload.value(QLatin1String("leaves")).toObject());
        // A single sync event follows the joins and leaves of the diff.
        dispatch(QStringLiteral("presence"), QStringLiteral("sync"), {});
        return;
    }
    if (event == u"system") {
        const QString message = payload.value(QLatin1String("message")).toString();
        qCDebug(lcRealtime).noquote() << "Channel" << m_name << "system message:" << message;
        // Only error messages are kept; they become the reason of the next service close, and a
        // successful join clears them.
        if (payload.value(QLatin1String("status")).toString() == u"error")
            m_serviceMessage = message;
    }
}

void RealtimeChannel::dispatch(const QString &type, const QString &event, const QJsonObject &payload)
{
    // Iterates over a copy so that handlers may add bindings.
    const auto bindings = m_bindings;
    for (const Binding &b : bindings) {
        if (b.type == type && (b.event == u"*" || b.event.compare(event, Qt::CaseInsensitive) == 0))
            b.handler(payload);
    }
}

// Turns a full state into a diff against the current one, by phx_ref, so handlers see join and
// leave events as for a diff. If key "a" holds refs {1,2} and the new state holds {2,3}, the joins
// get a:[3] and the leaves get a:[1]. Keys absent from the new state leave whole.
void RealtimeChannel::syncPresenceState(const QJsonObject &newState)
{
    QJsonObject joins, leaves;
    for (auto it = m_presence.cbegin(); it != m_presence.cend(); ++it) {
        if (!newState.contains(it.key()))
            leaves.insert(it.key(), QJsonObject{{QStringLiteral("metas"), it.value()}});
    }
    for (auto it = newState.begin(); it != newState.end(); ++it) {
        const QJsonArray newMetas = metasOf(newState, it.key());
        if (!m_presence.contains(it.key())) {
            joins.insert(it.key(), QJsonObject{{QStringLiteral("metas"), newMetas}});
            continue;
        }
        const QJsonArray current = m_presence.value(it.key());
        const QSet<QString> newRefs = refsOf(newMetas), currentRefs = refsOf(current);
        QJsonArray joined, left;
        for (const QJsonValue &m : newMetas) {
            if (!currentRefs.contains(m.toObject().value(QLatin1String("phx_ref")).toString()))
                joined.append(m);
        }
        for (const QJsonValue &m : current) {
            if (!newRefs.contains(m.toObject().value(QLatin1String("phx_ref")).toString()))
                left.append(m);
        }
        if (!joined.isEmpty())
            joins.insert(it.key(), QJsonObject{{QStringLiteral("metas"), joined}});
        if (!left.isEmpty())
            leaves.insert(it.key(), QJsonObject{{QStringLiteral("metas"), left}});
    }
    syncPresenceDiff(joins, leaves);
    dispatch(QStringLiteral("presence"), QStringLiteral("sync"), {});
}

// A joined meta replaces any current meta with the same ref and otherwise is appended. The join
// event carries the presences from before the merge.
void RealtimeChannel::syncPresenceDiff(const QJsonObject &joins, const QJsonObject &leaves)
{
    for (auto it = joins.begin(); it != joins.end(); ++it) {
        const QString key = it.key();
        const QJsonArray newMetas = metasOf(joins, key);
        const QJsonArray current = m_presence.value(key);
        const QSet<QString> joinedRefs = refsOf(newMetas);
        QJsonArray merged;
        for (const QJsonValue &m : current) {
            if (!joinedRefs.contains(m.toObject().value(QLatin1String("phx_ref")).toString()))
                merged.append(m);
        }
        for (const QJsonValue &m : newMetas)
            merged.append(m);
        m_presence.insert(key, merged);
        dispatch(QStringLiteral("presence"), QStringLiteral("join"),
                 QJsonObject{{QStringLiteral("event"), QStringLiteral("join")},
                             {QStringLiteral("key"), key},
                             {QStringLiteral("currentPresences"), presencesOf(current)},
                             {QStringLiteral("newPresences"), presencesOf(newMetas)}});
    }
    // Leaves for unknown keys are skipped. A key whose metas are all gone is removed.
    for (auto it = leaves.begin(); it != leaves.end(); ++it) {
        const QString key = it.key();
        if (!m_presence.contains(key))
            continue;
        const QJsonArray leftMetas = metasOf(leaves, key);
        const QSet<QString> leftRefs = refsOf(leftMetas);
        QJsonArray remaining;
        for (const QJsonValue &m : m_presence.value(key)) {
            if (!leftRefs.contains(m.toObject().value(QLatin1String("phx_ref")).toString()))
                remaining.append(m);
        }
        if (remaining.isEmpty())
            m_presence.remove(key);
        else
            m_presence.insert(key, remaining);
        dispatch(QStringLiteral("presence"), QStringLiteral("leave"),
                 QJsonObject{{QStringLiteral("event"), QStringLiteral("leave")},
                             {QStringLiteral("key"), key},
                             {QStringLiteral("currentPresences"), presencesOf(remaining)},
                             {QStringLiteral("leftPresences"), presencesOf(leftMetas)}});
    }
}

// Each key maps to its metas in handler form, with presence_ref in place of phx_ref.
QJsonObject RealtimeChannel::presenceState() const
{
    QJsonObject state;
    for (auto it = m_presence.cbegin(); it != m_presence.cend(); ++it)
        state.insert(it.key(), presencesOf(it.value()));
    return state;
}

// Fails before subscribe. A rate-limited push needs a slot from the client. Unless the channel is
// joined and connected, the push is buffered, and after the client's timeout its reply becomes
// "timed out".
QFuture<QString> RealtimeChannel::push(const QJsonObject &payload, bool rateLimited)
{
    if (!m_joinedOnce || !m_client)
        return readyFuture(QStringLiteral("error"));
    if (rateLimited && !m_client->takeRateSlot())
        return readyFuture(QStringLiteral("rate limited"));
    Push p{payload, Deferred<QString>()};
    if (m_state == State::Joined && m_client->isConnected()) {
        sendPush(p);
    } else {
        // Sent once the channel is joined; answered "timed out" if that takes too long.
        m_buffer.append(p);
        QTimer::singleShot(m_client->options().timeoutMs, this, [p] { p.reply.resolve(QStringLiteral("timed out")); });
    }
    return p.reply.future();
}

// A reply already resolved, such as a buffered push that timed out, is not sent. The payload's
// type field names the event. The client's status maps to "ok", "timed out" or "error".
void RealtimeChannel::sendPush(const Push &push)
{
    if (push.reply.isResolved() || !m_client)
        return;
    const Deferred<QString> reply = push.reply;
    const QString event = push.payload.value(QLatin1String("type")).toString();
    m_client->request(topic(), event, push.payload, m_joinRef, [reply](const QString &status, const QJsonObject &) {
        reply.resolve(status == u"ok" ? QStringLiteral("ok")
                      : status == u"timeout" ? QStringLiteral("timed out")
                                             : QStringLiteral("error"));
    });
}

// Goes through push as a rate-limited presence message.
QFuture<QString> RealtimeChannel::track(const QJsonObject &payload)
{
    return push(QJsonObject{{QStringLiteral("type"), QStringLiteral("presence")},
                            {QStringLiteral("event"), QStringLiteral("track")},
                            {QStringLiteral("payload"), payload}},
                true);
}

QFuture<QString> RealtimeChannel::untrack()
{
    return push(QJsonObject{{QStringLiteral("type"), QStringLiteral("presence")},
                            {QStringLiteral("event"), QStringLiteral("untrack")}},
                true);
}

QFuture<QString> RealtimeChannel::sendBroadcast(const QString &event, const QJsonObject &payload)
{
    return push(QJsonObject{{QStringLiteral("type"), QStringLiteral("broadcast")},
                            {QStringLiteral("event"), event},
                            {QStringLiteral("payload"), payload}},
                true);
}

// Sent only while joined; otherwise the token travels in the payload of the next join.
void RealtimeChannel::pushAccessToken(const QString &token)
{
    if (m_state == State::Joined && m_client)
        m_client->send(topic(), QStringLiteral("access_token"),
                       QJsonObject{{QStringLiteral("access_token"), token}}, m_client->makeRef(), m_joinRef);
}

// A channel that never subscribed or is already closed closes at once, with no status. Otherwise
// the pending join is cancelled. When disconnected, the channel closes immediately; when
// connected, it leaves, and the leave reply or its timeout closes it.
QFuture<QString> RealtimeChannel::unsubscribe()
{
    m_rejoinTimer.stop();
    if (!m_client || m_state == State::Closed || !m_joinedOnce) {
        m_state = State::Closed;
        return readyFuture(QStringLiteral("ok"));
    }
    if (!m_joinRef.isEmpty())
        m_client->cancelRequest(m_joinRef);
    Deferred<QString> result;
    // Reports CLOSED only once, even when a lost connection or a phx_close closes the channel
    // first.
    auto close = [this, result](const QString &answer) {
        if (m_state != State::Closed) {
            m_state = State::Closed;
            setStatus(kClosed);
        }
        result.resolve(answer);
    };
    if (!m_client->isConnected()) {
        close(QStringLiteral("ok"));
        return result.future();
    }
    m_state = State::Leaving;
    QPointer<RealtimeChannel> guard(this);
    m_client->request(topic(), QStringLiteral("phx_leave"), {}, m_joinRef,
                      [guard, close](const QString &status, const QJsonObject &) {
                          if (guard)
                              close(status == u"timeout" ? QStringLiteral("timed out") : QStringLiteral("ok"));
                      });
    return result.future();
}

} // namespace tolvan::client
