// SPDX-License-Identifier: GPL-3.0-or-later
// The realtime client against a small in-test Phoenix channels service on 127.0.0.1 that records
// every frame it receives and answers as told.

#include "awaitfuture.h"
#include "realtimechannel.h"
#include "realtimeclient.h"

#include <QtTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace tolvan::client;

namespace {

// Tests the realtime client against FakeHub, a websocket server on a free localhost port. FakeHub
// records the URL of every connection attempt, turns each incoming text frame into a Frame in
// frames, and answers according to public switches that a test may change at any point. Each test
// makes a RealtimeClient for hub.url() with quickOptions(), subscribes channels with a Statuses
// recorder, waits with QTRY macros (which run the shared event loop that carries frames both
// ways), and then compares the recorded frames and statuses. send() pushes frames from the server
// to every open socket, so that notices, presence and closes can be staged.
struct Frame
{
    QString topic, event, ref, joinRef;
    QJsonObject payload;
};

/// Serializer 1.0.0 on one port. Joins are answered as `joinReply` says, with ids for the
/// row-change bindings; heartbeats, leaves (followed by phx_close), presence and access tokens
/// are answered "ok".
class FakeHub : public QObject
{
public:
    // With Silent, joins get no answer at all, so the client's join timeout is what decides the
    // status.
    enum class JoinReply { Ok, Error, Silent };
    JoinReply joinReply = JoinReply::Ok;
    bool answerHeartbeats = true;
    bool acceptConnections = true;
    QList<Frame> frames;
    QList<QUrl> urls;
    // Ids come from one counter for the whole hub, so a rejoin gives the same topic new ids.
    QHash<QString, QList<int>> bindingIds;  // topic → ids of its last join's row-change bindings

    FakeHub() : m_server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
    {
        // Port 0 lets the system pick a free port, and url() reads the one it chose.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *s = m_server.nextPendingConnection()) {
                // Recorded before the accept check, so urls counts refused attempts too.
                urls.append(s->requestUrl());
                if (!acceptConnections) {
                    // A refused socket is aborted at once, which the client sees as a failed
                    // connection.
                    s->abort();
                    s->deleteLater();
                    continue;
                }
                m_sockets.append(s);
                connect(s, &QWebSocket::textMessageReceived, this, [this, s](const QString &t) { onText(s, t); });
                // Only sockets that are still open stay in m_sockets, so connections() and send()
                // skip closed ones.
                connect(s, &QWebSocket::disconnected, this, [this, s] {
                    m_sockets.removeAll(s);
                    s->deleteLater();
                });
            }
        });
    }
    ~FakeHub() override
    {
        // The sockets must not call back into a hub that is half gone.
        const auto sockets = m_server.findChildren<QWebSocket *>() + m_sockets;
        for (QWebSocket *s : sockets)
            s->disconnect(this);
        qDeleteAll(m_sockets);
    }
    // The client is handed this base URL; the connection it opens goes to /realtime/v1/websocket,
    // as joinCarriesConfigAndToken checks.
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int connections() const { return int(m_sockets.size()); }
    QList<Frame> framesOf(const QString &event) const
    {
        QList<Frame> out;
        for (const Frame &f : frames)
            if (f.event == event)
                out.append(f);
        return out;
    }
    void send(const QString &topic, const QString &event, const QJsonObject &payload, const QString &ref = {},
              const QString &joinRef = {})
    {
        // An empty ref or join ref is sent as JSON null, as it is for a push from the server that
        // answers nothing.
        const QJsonObject frame{{"topic", topic}, {"event", event}, {"payload", payload},
                                {"ref", ref.isEmpty() ? QJsonValue() : QJsonValue(ref)},
                                {"join_ref", joinRef.isEmpty() ? QJsonValue() : QJsonValue(joinRef)}};
        // Every open socket receives the frame, and the topic decides which channel, if any, takes
        // it.
        for (QWebSocket *s : std::as_const(m_sockets))
            s->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    }
    void reply(const Frame &to, const QString &status, const QJsonObject &response = {})
    {
        // Echoes the request's ref and join ref, which is how the client matches a reply to its
        // request.
        send(to.topic, "phx_reply", {{"status", status}, {"response", response}}, to.ref, to.joinRef);
    }
    void dropAll()
    {
        // Aborting emits disconnected, and that handler removes and deletes each socket.
        for (QWebSocket *s : m_sockets)
            s->abort();
    }

private:
    void onText(QWebSocket *, const QString &text)
    {
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
        // A missing or null ref or join_ref becomes an empty string.
        Frame f{o["topic"].toString(), o["event"].toString(), o["ref"].toString(), o["join_ref"].toString(),
                o["payload"].toObject()};
        frames.append(f);
        if (f.event == "heartbeat") {
            if (answerHeartbeats)
                reply(f, "ok");
        } else if (f.event == "phx_join") {
            if (joinReply == JoinReply::Error) {
                reply(f, "error", {{"reason", "denied"}});
            } else if (joinReply == JoinReply::Ok) {
                QJsonArray changes;
                QList<int> ids;
                // Each row-change binding is echoed with a new id; for example, the first join of
                // a hub with three bindings gets 100, 101 and 102.
                for (const QJsonValue &b : f.payload["config"].toObject()["postgres_changes"].toArray()) {
                    QJsonObject echo = b.toObject();
                    echo["id"] = m_nextId;
                    ids.append(m_nextId++);
                    changes.append(echo);
                }
                bindingIds[f.topic] = ids;
                reply(f, "ok", {{"postgres_changes", changes}});
            }
        } else if (f.event == "phx_leave") {
            reply(f, "ok");
            // After the ok, the hub closes the channel itself and uses the join ref as the close
            // frame's ref too.
            send(f.topic, "phx_close", {}, f.joinRef, f.joinRef);
        } else {
            // Every other event, such as presence, access_token or broadcast, gets a plain ok.
            reply(f, "ok");
        }
    }

    QWebSocketServer m_server;
    QList<QWebSocket *> m_sockets;
    int m_nextId = 100;
};

RealtimeClient::Options quickOptions()
{
    RealtimeClient::Options options;
    // Each reconnect waits 10, 20 and then 30 ms; later attempts keep the last delay, as
    // reconnectBacksOffAndRejoinsEveryChannel shows.
    options.timeoutMs = 2'000;
    options.reconnectDelaysMs = {10, 20, 30};
    return options;
}

/// A channel's statuses as its callback hears them.
struct Statuses
{
    QStringList list;
    QString lastError;
    RealtimeChannel::StatusCallback callback()
    {
        // Captures this, so a Statuses must outlive the channel it listens to; lastError is
        // overwritten on each call, including with an empty string.
        return [this](const QString &status, const QString &error) {
            list.append(status);
            lastError = error;
        };
    }
};

} // namespace

class TestRealtime : public QObject
{
    Q_OBJECT
private slots:
    void joinCarriesConfigAndToken();
    void subscribeStatuses_data();
    void subscribeStatuses();
    void rowChangesByIdAndEvent_data();
    void rowChangesByIdAndEvent();
    void presenceSyncJoinLeave();
    void broadcastByEventAndWildcard();
    void heartbeatsKeepTheConnection();
    void unansweredHeartbeatReconnects();
    void accessTokenReachesJoinedChannels();
    void reconnectBacksOffAndRejoinsEveryChannel();
    void disconnectAndConnectRejoins();
    void removeChannelStopsNotices();
    void sharedChannelJoinsOnceAndLeavesWithItsLastUser();
    void serverCloseAndErrorOfAChannel();
    void clientEventRate();
};

void TestRealtime::joinCarriesConfigAndToken()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "anon-key", quickOptions());
    client.setAuth(QString("token-1"));
    // The option sets the presence key that the join config carries.
    RealtimeChannel *channel = client.channel("room:1", RealtimeChannelOptions{"user-7"});
    channel->onPostgresChanges("*", "public", "messages", "", [](const QJsonObject &) {})
        .onPostgresChanges("UPDATE", "public", "users", "id=eq.7", [](const QJsonObject &) {});
    Statuses statuses;
    channel->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});

    // The first connection's URL carries the anon key and the serializer version.
    const QUrlQuery query(hub.urls.value(0));
    QCOMPARE(hub.urls.value(0).path(), "/realtime/v1/websocket");
    QCOMPARE(query.queryItemValue("apikey"), "anon-key");
    QCOMPARE(query.queryItemValue("vsn"), "1.0.0");
    const Frame join = hub.framesOf("phx_join").value(0);
    // The topic sent to the server is the channel name with "realtime:" in front.
    QCOMPARE(join.topic, "realtime:room:1");
    QVERIFY(!join.ref.isEmpty());
    // A join's join ref is its own ref; later frames on the channel carry it as their join ref.
    QCOMPARE(join.joinRef, join.ref);
    QCOMPARE(join.payload["access_token"].toString(), "token-1");
    const QJsonObject config = join.payload["config"].toObject();
    QCOMPARE(config["presence"].toObject()["key"].toString(), "user-7");
    // Broadcast ack and self default to false.
    QCOMPARE(config["broadcast"].toObject(), (QJsonObject{{"ack", false}, {"self", false}}));
    // The first binding had an empty filter, and it is left out of the config rather than sent
    // empty.
    QCOMPARE(config["postgres_changes"].toArray(),
             (QJsonArray{QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "messages"}},
                         QJsonObject{{"event", "UPDATE"}, {"schema", "public"}, {"table", "users"},
                                     {"filter", "id=eq.7"}}}));

    // Without a user token the join goes without one.
    client.setAuth(std::nullopt);
    client.channel("other")->subscribe();
    QTRY_COMPARE(hub.framesOf("phx_join").size(), 2);
    QVERIFY(!hub.framesOf("phx_join").at(1).payload.contains("access_token"));
}

void TestRealtime::subscribeStatuses_data()
{
    QTest::addColumn<int>("joinReply");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("error");
    // Each row lists the statuses in order: the join's outcome, then CLOSED from the unsubscribe.
    QTest::newRow("ok") << int(FakeHub::JoinReply::Ok) << QStringList{"SUBSCRIBED", "CLOSED"} << "";
    QTest::newRow("refused") << int(FakeHub::JoinReply::Error) << QStringList{"CHANNEL_ERROR", "CLOSED"}
                             << "denied";
    QTest::newRow("unanswered") << int(FakeHub::JoinReply::Silent) << QStringList{"TIMED_OUT", "CLOSED"} << "";
}

void TestRealtime::subscribeStatuses()
{
    QFETCH(int, joinReply);
    QFETCH(QStringList, expected);
    QFETCH(QString, error);
    FakeHub hub;
    hub.joinReply = FakeHub::JoinReply(joinReply);
    auto options = quickOptions();
    // Short enough for the Silent row to time out within QTRY's default wait.
    options.timeoutMs = 100;
    options.reconnectDelaysMs = {60'000};  // no rejoin within the test
    RealtimeClient client(hub.url(), "k", options);
    RealtimeChannel *channel = client.channel("c");
    Statuses statuses;
    channel->subscribe(statuses.callback());
    // Only the first status is checked here; the full list is compared after the probe join.
    QTRY_COMPARE(statuses.list.size(), 1);
    QCOMPARE(statuses.list.first(), expected.first());
    if (!error.isEmpty())
        QCOMPARE(statuses.lastError, error);
    // The unsubscribe resolves "ok" even for a channel that was refused or timed out, since the
    // hub answers every leave.
    QCOMPARE(awaitFuture(channel->unsubscribe()), QString("ok"));
    // The service answers the leave and then closes the channel: one "CLOSED". A later join's
    // reply shows that the close frame was read.
    hub.joinReply = FakeHub::JoinReply::Ok;
    Statuses probe;
    client.channel("probe")->subscribe(probe.callback());
    QTRY_COMPARE(probe.list, QStringList{"SUBSCRIBED"});
    // Exactly one CLOSED entry, even though both the leave reply and phx_close arrived.
    QCOMPARE(statuses.list, expected);
}

void TestRealtime::rowChangesByIdAndEvent_data()
{
    // Bindings: 0 = "*" on messages, 1 = "UPDATE" on users with a filter, 2 = "INSERT" on users.
    QTest::addColumn<QList<int>>("listed");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<int>>("heard");
    // Binding 0 is on messages while the data is for users, yet it still hears the change:
    // delivery goes by the listed ids, not by table.
    QTest::newRow("insert to the wildcard") << QList<int>{0} << "INSERT" << QList<int>{0};
    QTest::newRow("update to two") << QList<int>{0, 1} << "UPDATE" << QList<int>{0, 1};
    QTest::newRow("delete to the wildcard") << QList<int>{0} << "DELETE" << QList<int>{0};
    // Bindings 1 and 2 are listed, but their events are UPDATE and INSERT, so a DELETE reaches
    // neither of them.
    QTest::newRow("event of another binding") << QList<int>{1, 2} << "DELETE" << QList<int>{};
    QTest::newRow("insert binding only") << QList<int>{1, 2} << "INSERT" << QList<int>{2};
    // Binding 1 matches UPDATE on users, but with its id not listed it hears nothing.
    QTest::newRow("unlisted") << QList<int>{} << "UPDATE" << QList<int>{};
}

void TestRealtime::rowChangesByIdAndEvent()
{
    QFETCH(QList<int>, listed);
    QFETCH(QString, type);
    QFETCH(QList<int>, heard);
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    RealtimeChannel *channel = client.channel("rows");
    QList<QPair<int, QJsonObject>> notices;
    channel->onPostgresChanges("*", "public", "messages", "", [&](const QJsonObject &n) { notices.append({0, n}); })
        .onPostgresChanges("UPDATE", "public", "users", "id=eq.7", [&](const QJsonObject &n) { notices.append({1, n}); })
        .onPostgresChanges("INSERT", "public", "users", "", [&](const QJsonObject &n) { notices.append({2, n}); })
        .onBroadcast("done", [&](const QJsonObject &) { notices.append({-1, QJsonObject()}); });
    Statuses statuses;
    channel->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});
    // The hub gave out these ids in the order the bindings were declared, so index i of listed
    // means binding i.
    const QList<int> ids = hub.bindingIds.value("realtime:rows");
    QCOMPARE(ids.size(), 3);

    const QJsonObject record{{"id", "7"}, {"presence_status", "busy"}};
    const QJsonObject oldRecord{{"id", "7"}, {"presence_status", "online"}};
    QJsonArray listedIds;
    for (int i : listed)
        listedIds.append(ids.at(i));
    QJsonObject data{{"schema", "public"}, {"table", "users"}, {"type", type}, {"commit_timestamp", "2024-05-01T09:30:00Z"},
                     {"errors", QJsonValue()}};
    // A DELETE carries no new record and an INSERT no old one, and the notice turns each missing
    // record into an empty object.
    if (type != "DELETE")
        data["record"] = record;
    if (type != "INSERT")
        data["old_record"] = oldRecord;
    hub.send("realtime:rows", "postgres_changes", {{"ids", listedIds}, {"data", data}});
    // This marker goes out after the change on the same socket, so once it is heard every row
    // notice before it has been dispatched.
    hub.send("realtime:rows", "broadcast", {{"type", "broadcast"}, {"event", "done"}, {"payload", QJsonObject()}});
    QTRY_VERIFY(!notices.isEmpty() && notices.constLast().first == -1);
    notices.removeLast();

    QList<int> heardBy;
    // Each notice is reshaped: type becomes eventType, record becomes new and old_record becomes
    // old.
    for (const auto &[binding, notice] : std::as_const(notices)) {
        heardBy.append(binding);
        QCOMPARE(notice["eventType"].toString(), type);
        QCOMPARE(notice["table"].toString(), "users");
        QCOMPARE(notice["new"].toObject(), type == "DELETE" ? QJsonObject() : record);
        QCOMPARE(notice["old"].toObject(), type == "INSERT" ? QJsonObject() : oldRecord);
    }
    QCOMPARE(heardBy, heard);
}

void TestRealtime::presenceSyncJoinLeave()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    RealtimeChannel *channel = client.channel("presence:online", RealtimeChannelOptions{"me"});
    QStringList events;
    for (const char *kind : {"sync", "join", "leave"}) {
        channel->onPresence(kind, [&events, kind](const QJsonObject &p) {
            QString line = kind;
            // A sync payload has no key and is recorded by its kind alone; a join lists
            // newPresences and a leave lists leftPresences.
            if (p.contains("key")) {
                const QJsonArray list = (p["newPresences"].isArray() ? p["newPresences"] : p["leftPresences"]).toArray();
                line += " " + p["key"].toString() + " " + list.at(0).toObject()["status"].toString();
            }
            events.append(line);
        });
    }
    Statuses statuses;
    channel->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});

    const auto metas = [](const QString &ref, const QString &status) {
        return QJsonObject{{"metas", QJsonArray{QJsonObject{{"phx_ref", ref}, {"status", status}}}}};
    };
    // The first full state holds ann with ref 1, which gives one join followed by one sync.
    hub.send("realtime:presence:online", "presence_state", {{"ann", metas("1", "online")}});
    QTRY_COMPARE(events, (QStringList{"join ann online", "sync"}));
    // In this diff ann's meta changes: ref 3 "away" joins and ref 1 "online" leaves, while bob
    // joins.
    hub.send("realtime:presence:online", "presence_diff",
             {{"joins", QJsonObject{{"bob", metas("2", "busy")}, {"ann", metas("3", "away")}}},
              {"leaves", QJsonObject{{"ann", metas("1", "online")}}}});
    QTRY_COMPARE(events.size(), 6);
    // All joins come before the leaves, with one sync at the end; the joins come out in key order.
    QCOMPARE(events.mid(2), (QStringList{"join ann away", "join bob busy", "leave ann online", "sync"}));
    const QJsonObject state = channel->presenceState();
    QCOMPARE(state.keys(), (QStringList{"ann", "bob"}));
    // Only ref 3 remains for ann, and phx_ref is stored as presence_ref.
    QCOMPARE(state["ann"].toArray(), (QJsonArray{QJsonObject{{"presence_ref", "3"}, {"status", "away"}}}));

    // A later full state drops who is gone and keeps who stayed.
    events.clear();
    // A full state without ann makes the client report ann's remaining meta as a leave.
    hub.send("realtime:presence:online", "presence_state", {{"bob", metas("2", "busy")}});
    QTRY_COMPARE(events, (QStringList{"leave ann away", "sync"}));
    QCOMPARE(channel->presenceState().keys(), QStringList{"bob"});

    // Track and untrack are presence frames of the channel.
    QCOMPARE(awaitFuture(channel->track({{"status", "online"}})), QString("ok"));
    const Frame track = hub.framesOf("presence").value(0);
    QCOMPARE(track.topic, "realtime:presence:online");
    QCOMPARE(track.payload, (QJsonObject{{"type", "presence"}, {"event", "track"}, {"payload", QJsonObject{{"status", "online"}}}}));
    // Presence frames carry the join ref of the channel's join.
    QCOMPARE(track.joinRef, hub.framesOf("phx_join").value(0).ref);
}

void TestRealtime::broadcastByEventAndWildcard()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    RealtimeChannel *channel = client.channel("call-events:7");
    QStringList ring, any;
    // A handler receives the whole broadcast message, with the sender's data under "payload".
    channel->onBroadcast("ring", [&ring](const QJsonObject &m) { ring.append(m["payload"].toObject()["from"].toString()); })
        .onBroadcast("*", [&any](const QJsonObject &m) { any.append(m["event"].toString()); });
    Statuses statuses;
    channel->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});
    hub.send("realtime:call-events:7", "broadcast", {{"type", "broadcast"}, {"event", "ring"}, {"payload", QJsonObject{{"from", "ann"}}}});
    hub.send("realtime:call-events:7", "broadcast", {{"type", "broadcast"}, {"event", "hangup"}, {"payload", QJsonObject()}});
    // Same event, other topic: this channel ignores it.
    hub.send("realtime:elsewhere", "broadcast", {{"type", "broadcast"}, {"event", "ring"}, {"payload", QJsonObject{{"from", "x"}}}});
    // The wildcard handler receives both events of this channel, in the order they were sent.
    QTRY_COMPARE(any, (QStringList{"ring", "hangup"}));
    QCOMPARE(ring, QStringList{"ann"});
}

void TestRealtime::heartbeatsKeepTheConnection()
{
    FakeHub hub;
    auto options = quickOptions();
    // A 20 ms interval makes four heartbeats appear quickly.
    options.heartbeatIntervalMs = 20;
    RealtimeClient client(hub.url(), "k", options);
    QSignalSpy closed(&client, &RealtimeClient::connectionClosed);
    client.channel("c")->subscribe();
    QTRY_VERIFY(hub.framesOf("heartbeat").size() >= 4);
    for (const Frame &f : hub.framesOf("heartbeat")) {
        // Heartbeats go to the "phoenix" topic, not to a channel, and each carries a ref of its
        // own.
        QCOMPARE(f.topic, "phoenix");
        QVERIFY(!f.ref.isEmpty());
    }
    QCOMPARE(closed.size(), 0);
    // With every heartbeat answered, the first connection is the only one.
    QCOMPARE(hub.urls.size(), 1);
}

void TestRealtime::unansweredHeartbeatReconnects()
{
    FakeHub hub;
    hub.answerHeartbeats = false;
    auto options = quickOptions();
    options.heartbeatIntervalMs = 20;
    RealtimeClient client(hub.url(), "k", options);
    Statuses statuses;
    client.channel("c")->subscribe(statuses.callback());
    // The first heartbeat goes unanswered; at the second the client gives the connection up,
    // opens a new one and joins again.
    QTRY_VERIFY(hub.urls.size() >= 2);
    // The three statuses are a join, a loss and a join again on the new connection.
    QTRY_VERIFY(statuses.list.size() >= 3);
    QCOMPARE(statuses.list.mid(0, 3), (QStringList{"SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"}));
}

void TestRealtime::accessTokenReachesJoinedChannels()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    client.setAuth(QString("old"));
    RealtimeChannel *joined = client.channel("joined");
    Statuses statuses;
    joined->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});
    // The second channel's join goes unanswered, so it stays joining.
    hub.joinReply = FakeHub::JoinReply::Silent;
    client.channel("joining")->subscribe();
    QTRY_COMPARE(hub.framesOf("phx_join").size(), 2);

    client.setAuth(QString("new"));
    // Only the joined channel receives the new token; the channel still joining does not.
    QTRY_COMPARE(hub.framesOf("access_token").size(), 1);
    const Frame pushed = hub.framesOf("access_token").first();
    QCOMPARE(pushed.topic, "realtime:joined");
    QCOMPARE(pushed.payload, (QJsonObject{{"access_token", "new"}}));
    // The pushed token carries the joined channel's join ref.
    QCOMPARE(pushed.joinRef, hub.framesOf("phx_join").first().ref);

    // A join after the refresh carries the new token.
    hub.joinReply = FakeHub::JoinReply::Ok;
    client.channel("later")->subscribe();
    QTRY_COMPARE(hub.framesOf("phx_join").size(), 3);
    QCOMPARE(hub.framesOf("phx_join").last().payload["access_token"].toString(), "new");
}

void TestRealtime::reconnectBacksOffAndRejoinsEveryChannel()
{
    FakeHub hub;
    auto options = quickOptions();
    options.reconnectDelaysMs = {10, 20, 30};
    RealtimeClient client(hub.url(), "k", options);
    QList<int> delays;
    // Each planned reconnect reports its delay, which is how the backoff can be seen.
    connect(&client, &RealtimeClient::reconnectScheduled, this, [&delays](int ms) { delays.append(ms); });
    Statuses a, b;
    client.channel("a")->subscribe(a.callback());
    client.channel("b")->subscribe(b.callback());
    QTRY_COMPARE(a.list, QStringList{"SUBSCRIBED"});
    QTRY_COMPARE(b.list, QStringList{"SUBSCRIBED"});

    // The service goes away and refuses four attempts: 10, 20, 30, then 30 ms apart.
    hub.acceptConnections = false;
    // With acceptConnections off, every reconnect attempt is refused until it is turned back on.
    hub.dropAll();
    QTRY_VERIFY(delays.size() >= 5);
    // After 10, 20 and 30 the last delay repeats.
    QCOMPARE(delays.mid(0, 5), (QList<int>{10, 20, 30, 30, 30}));
    // The refused attempts add no status: each channel reports CHANNEL_ERROR once per lost
    // connection.
    QCOMPARE(a.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR"}));
    hub.acceptConnections = true;
    QTRY_COMPARE(a.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"}));
    QTRY_COMPARE(b.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"}));
    QStringList rejoined;
    // The first two joins are the original ones, so the joins after them are the rejoins.
    for (const Frame &f : hub.framesOf("phx_join").mid(2))
        rejoined.append(f.topic);
    // Sorted because the two channels may rejoin in either order.
    rejoined.sort();
    QCOMPARE(rejoined, (QStringList{"realtime:a", "realtime:b"}));

    // An open connection starts the backoff again.
    delays.clear();
    hub.dropAll();
    QTRY_VERIFY(!delays.isEmpty());
    // After a connection has been open, the delays start again from the first value.
    QCOMPARE(delays.first(), 10);
}

void TestRealtime::disconnectAndConnectRejoins()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    Statuses statuses;
    client.channel("c")->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});
    client.disconnectSocket();
    // disconnectSocket really closes the socket, and the hub sees it go.
    QTRY_COMPARE(hub.connections(), 0);
    client.connectSocket();
    // Reconnecting joins the channel again, and a manual disconnect also reports CHANNEL_ERROR
    // first.
    QTRY_COMPARE(statuses.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"}));
    // Exactly one rejoin, no duplicate.
    QCOMPARE(hub.framesOf("phx_join").size(), 2);
}

void TestRealtime::removeChannelStopsNotices()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    RealtimeChannel *kept = client.channel("kept");
    RealtimeChannel *removed = client.channel("removed");
    QStringList heard;
    kept->onBroadcast("*", [&heard](const QJsonObject &m) { heard.append("kept " + m["event"].toString()); });
    removed->onBroadcast("*", [&heard](const QJsonObject &m) { heard.append("removed " + m["event"].toString()); });
    Statuses keptStatus, removedStatus;
    kept->subscribe(keptStatus.callback());
    removed->subscribe(removedStatus.callback());
    QTRY_COMPARE(keptStatus.list, QStringList{"SUBSCRIBED"});
    QTRY_COMPARE(removedStatus.list, QStringList{"SUBSCRIBED"});

    // The future is awaited only after the late broadcast is sent, so that broadcast arrives while
    // the leave is pending.
    QFuture<QString> done = client.removeChannel(removed);
    // A notice that is on its way while the channel leaves is not delivered.
    hub.send("realtime:removed", "broadcast", {{"type", "broadcast"}, {"event", "late"}, {"payload", QJsonObject()}});
    QCOMPARE(awaitFuture(done), QString("ok"));
    QCOMPARE(hub.framesOf("phx_leave").value(0).topic, "realtime:removed");
    // The channel ends CLOSED once, even though both the leave reply and phx_close arrived.
    QCOMPARE(removedStatus.list, (QStringList{"SUBSCRIBED", "CLOSED"}));
    // The removed channel is gone from channels() by the time its future resolves.
    QCOMPARE(client.channels(), QList<RealtimeChannel *>{kept});
    hub.send("realtime:removed", "broadcast", {{"type", "broadcast"}, {"event", "after"}, {"payload", QJsonObject()}});
    hub.send("realtime:kept", "broadcast", {{"type", "broadcast"}, {"event", "still"}, {"payload", QJsonObject()}});
    // Only the kept channel's broadcast is heard; both broadcasts to the removed topic are
    // dropped.
    QTRY_COMPARE(heard, QStringList{"kept still"});

    // The connection closes with the last channel.
    QCOMPARE(awaitFuture(client.removeChannel(kept)), QString("ok"));
    // The client reports itself disconnected as soon as the last channel's removal resolves, while
    // the hub may need longer to see it.
    QVERIFY(!client.isConnected());
    QTRY_COMPARE(hub.connections(), 0);
}

void TestRealtime::sharedChannelJoinsOnceAndLeavesWithItsLastUser()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    int setups = 0;
    QStringList heard;
    Statuses status;
    // Counts how often sharedChannel really builds a channel; a reuse does not call setup again.
    auto setup = [&](RealtimeChannel *channel) {
        ++setups;
        channel->onBroadcast("*", [&heard](const QJsonObject &m) { heard.append(m["event"].toString()); });
        channel->subscribe(status.callback());
    };
    RealtimeChannel *first = client.sharedChannel("contacts", "user-1", setup);
    // Same name and same key: the same channel, with its share count raised.
    RealtimeChannel *second = client.sharedChannel("contacts", "user-1", setup);
    // Another user's bindings are another channel, even under the same name.
    RealtimeChannel *other = client.sharedChannel("contacts", "user-2", setup);
    QCOMPARE(first, second);
    QVERIFY(other != first);
    // Two builds, one each for user-1 and user-2.
    QCOMPARE(setups, 2);
    QCOMPARE(client.shareCount(first), 2);
    QTRY_COMPARE(status.list, (QStringList{"SUBSCRIBED", "SUBSCRIBED"}));
    // Both channels join the topic realtime:contacts, one join each.
    QCOMPARE(hub.framesOf("phx_join").size(), 2);
    // The user-2 channel had only one user, so its removal sends a leave.
    QCOMPARE(awaitFuture(client.removeChannel(other)), QString("ok"));
    QCOMPARE(hub.framesOf("phx_leave").size(), 1);

    // One view gives it back: still joined, still heard, nothing sent.
    QCOMPARE(awaitFuture(client.removeChannel(first)), QString("ok"));
    QCOMPARE(client.shareCount(second), 1);
    QCOMPARE(hub.framesOf("phx_leave").size(), 1);
    // Only the user-1 channel is still on this topic, so the broadcast can reach only it.
    hub.send("realtime:contacts", "broadcast", {{"type", "broadcast"}, {"event", "still"}, {"payload", QJsonObject()}});
    QTRY_VERIFY(heard.contains("still"));

    // The last one leaves.
    QCOMPARE(awaitFuture(client.removeChannel(second)), QString("ok"));
    // The last share removed sends the only leave for the user-1 channel.
    QCOMPARE(hub.framesOf("phx_leave").size(), 2);
    QVERIFY(client.channels().isEmpty());
    // Asked for again, it is made and joined anew.
    RealtimeChannel *again = client.sharedChannel("contacts", "user-1", setup);
    QCOMPARE(setups, 3);
    QCOMPARE(client.shareCount(again), 1);
    QTRY_COMPARE(hub.framesOf("phx_join").size(), 3);
}

void TestRealtime::serverCloseAndErrorOfAChannel()
{
    FakeHub hub;
    RealtimeClient client(hub.url(), "k", quickOptions());
    RealtimeChannel *closed = client.channel("closed");
    RealtimeChannel *errored = client.channel("errored");
    Statuses closedStatus, erroredStatus;
    closed->subscribe(closedStatus.callback());
    errored->subscribe(erroredStatus.callback());
    QTRY_COMPARE(closedStatus.list, QStringList{"SUBSCRIBED"});
    QTRY_COMPARE(erroredStatus.list, QStringList{"SUBSCRIBED"});
    // The refs of the first joins, taken in subscription order, are used to address each channel's
    // frames.
    const QString closedRef = hub.framesOf("phx_join").at(0).ref;
    const QString erroredRef = hub.framesOf("phx_join").at(1).ref;

    // phx_error: joined again with the token there is.
    QSignalSpy rejoined(&client, &RealtimeClient::channelRejoined);
    // A phx_error for a joined channel makes it rejoin without calling the refresher.
    hub.send("realtime:errored", "phx_error", {{"reason", "crashed"}}, erroredRef, erroredRef);
    QTRY_COMPARE(erroredStatus.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"}));
    QCOMPARE(hub.framesOf("phx_join").size(), 3);
    QCOMPARE(rejoined.size(), 1);
    // The signal's first argument is the channel that joined again.
    QCOMPARE(rejoined.first().first().value<RealtimeChannel *>(), errored);

    // Closed by the service because the token expired: one refresh for every channel so closed,
    // and each joins again with the fresh token.
    int refreshes = 0;
    // Stays pending until resolved, which keeps both closed channels waiting for a token.
    Deferred<std::optional<QString>> fresh;
    client.setTokenRefresher([&] {
        ++refreshes;
        return fresh.future();
    });
    // The errored channel joined again above, so its frames now need the ref of its third join.
    const QString erroredRef2 = hub.framesOf("phx_join").at(2).ref;
    for (const auto &[topic, ref] : {std::pair{QString("realtime:closed"), closedRef},
                                     std::pair{QString("realtime:errored"), erroredRef2}}) {
        // "realtime:closed".mid(9) drops the nine characters of "realtime:" and leaves "closed";
        // each close comes after a system message saying the token expired.
        hub.send(topic, "system",
                 {{"channel", topic.mid(9)},
                  {"extension", "system"},
                  {"message", "Token has expired"},
                  {"status", "error"}},
                 {}, ref);
        hub.send(topic, "phx_close", {}, ref, ref);
    }
    QTRY_COMPARE(closedStatus.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR"}));
    // The errored channel now has four statuses: SUBSCRIBED, CHANNEL_ERROR, SUBSCRIBED,
    // CHANNEL_ERROR.
    QTRY_COMPARE(erroredStatus.list.size(), 4);
    QCOMPARE(closedStatus.lastError, QString("Token has expired"));
    // Two channels were closed for their token, but only one refresh was requested.
    QCOMPARE(refreshes, 1);
    QTest::qWait(50);
    // After 50 ms the count is still 3, so neither channel rejoined before the token came.
    QCOMPARE(hub.framesOf("phx_join").size(), 3); // nothing before the fresh token
    fresh.resolve(QString("token-2"));
    QTRY_COMPARE(closedStatus.list, (QStringList{"SUBSCRIBED", "CHANNEL_ERROR", "SUBSCRIBED"}));
    QTRY_COMPARE(erroredStatus.list.size(), 5);
    // Each channel rejoins exactly once, and both carry the new token.
    QCOMPARE(hub.framesOf("phx_join").size(), 5);
    for (int i : {3, 4})
        QCOMPARE(hub.framesOf("phx_join").at(i).payload["access_token"].toString(),
                 QString("token-2"));
    // Three rejoins in all: one after phx_error and one for each channel after the refresh.
    QCOMPARE(rejoined.size(), 3);
    QCOMPARE(closed->state(), RealtimeChannel::State::Joined);

    // No fresh token (the session is over): closed for its token, it stays away.
    Deferred<std::optional<QString>> none;
    client.setTokenRefresher([&] { return none.future(); });
    // The two rejoins may arrive in either order, so the closed channel's join ref is found by
    // topic.
    const QString closedRef2 = hub.framesOf("phx_join").at(3).topic == "realtime:closed"
                                   ? hub.framesOf("phx_join").at(3).ref
                                   : hub.framesOf("phx_join").at(4).ref;
    // This close has no system message before it; the status check and the refresher's empty
    // answer below decide what follows.
    hub.send("realtime:closed", "phx_close", {}, closedRef2, closedRef2);
    QTRY_COMPARE(closedStatus.list.size(), 4);
    // An empty refresh result means there is no token, and the channel must not join.
    none.resolve(std::nullopt);
    QTest::qWait(100);
    // The 100 ms wait shows that no new join was sent.
    QCOMPARE(hub.framesOf("phx_join").size(), 5);
    QCOMPARE(closed->state(), RealtimeChannel::State::Errored);
}

void TestRealtime::clientEventRate()
{
    FakeHub hub;
    auto options = quickOptions();
    qint64 now = 1'000;
    // A settable clock lets the test move time by exact milliseconds without waiting.
    options.clock = [&now] { return now; };
    RealtimeClient client(hub.url(), "k", options);  // 10 events per second
    RealtimeChannel *channel = client.channel("p", RealtimeChannelOptions{"me"});
    Statuses statuses;
    channel->subscribe(statuses.callback());
    QTRY_COMPARE(statuses.list, QStringList{"SUBSCRIBED"});

    // At t=1000 the first event is sent.
    QCOMPARE(awaitFuture(channel->track({{"n", 1}})), QString("ok"));
    now += 99;
    // At t=1099, 99 ms after the first event, another track is refused without being sent.
    QCOMPARE(awaitFuture(channel->track({{"n", 2}})), QString("rate limited"));
    // An untrack counts toward the same limit.
    QCOMPARE(awaitFuture(channel->untrack()), QString("rate limited"));
    now += 1;
    // At t=1100, 100 ms after the first event, the gap is long enough for 10 events a second, so
    // the track is sent.
    QCOMPARE(awaitFuture(channel->track({{"n", 3}})), QString("ok"));
    QStringList sent;
    for (const Frame &f : hub.framesOf("presence"))
        sent.append(QString::number(f.payload["payload"].toObject()["n"].toInt()));
    // Only the events that were allowed reached the hub.
    QCOMPARE(sent, (QStringList{"1", "3"}));
}

QTEST_GUILESS_MAIN(TestRealtime)
#include "tst_net_realtime.moc"
