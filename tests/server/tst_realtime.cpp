// Realtime hub faults and duties: expired tokens, abrupt disconnects (presence leave and the
// offline rule, which leaves the user's own chosen status alone), a consumer that stops reading,
// frame floods and refused channels.

#include "phoenixclient.h"
#include "realtime/realtimehub.h"
#include "storage/database.h"
#include "testsupport.h"
#include "util/jwt.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

using namespace testsupport;

class RealtimeTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> ts;
    QString key() { return ts->server->anonKey(); }
    /// The status `viewer`'s contact list shows for `otherId`.
    QString contactStatus(const User &viewer, const QString &otherId)
    {
        const Reply contacts = ts->client->get("/api/contacts?status=accepted", viewer.token);
        for (const auto &value : contacts.data().value("contacts").toArray()) {
            const QJsonObject contact = value.toObject();
            if (contact.value("contactUserId").toString() == otherId)
                return contact.value("contactUser").toObject().value("presenceStatus").toString();
        }
        return QStringLiteral("(not a contact)");
    }

private slots:
    void init()
    {
        qputenv("TOLVAN_REALTIME_OFFLINE_DELAY_MS", "300");
        qputenv("TOLVAN_REALTIME_MAX_QUEUE_BYTES", "65536");
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
    }
    void cleanup() { ts.reset(); }

    void joinNeedsAUserTokenAndTheRightChannel()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        PhoenixClient client(ts->server->port(), key());
        client.join("anything", key().toUtf8());
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        client.join("call-events:" + alice.id, bob.token);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        client.join("call-signaling:some-call", alice.token);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        client.join("x", alice.token,
                    {{"postgres_changes", QJsonArray{QJsonObject{{"event", "*"},
                                                                 {"schema", "public"},
                                                                 {"table", "messages"},
                                                                 {"filter", "id=like.x"}}}}});
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        client.join("call-events:" + alice.id, alice.token);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("ok"));
    }

    void expiredTokenEndsTheChannel()
    {
        const User alice = ts->registerUser("alice");
        QFile secretFile(ts->dir.filePath("jwt-secret"));
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        const tolvan::server::Jwt jwt(QByteArray::fromBase64(secretFile.readAll().trimmed()));
        const QByteArray shortLived = jwt.sign({{"sub", alice.id},
                                                {"role", "authenticated"},
                                                {"session_id", "s"},
                                                {"exp", QDateTime::currentSecsSinceEpoch() + 2}});
        PhoenixClient client(ts->server->port(), key());
        client.join("watch", shortLived,
                    {{"postgres_changes",
                      QJsonArray{QJsonObject{
                          {"event", "*"}, {"schema", "public"}, {"table", "messages"}}}}});
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("ok"));
        const QJsonObject system = [&] {
            QJsonObject found;
            (void)QTest::qWaitFor(
                [&] {
                    for (const QJsonObject &f : client.frames)
                        if (f.value("event").toString() == "system" &&
                            f.value("payload").toObject().value("status").toString() == "error") {
                            found = f;
                            return true;
                        }
                    return false;
                },
                6000);
            return found;
        }();
        QVERIFY(system.value("payload").toObject().value("message").toString().contains("expired"));
        QVERIFY(!client.waitFor("phx_close").isEmpty());
        // An expired token cannot join again.
        client.frames.clear();
        client.join("watch", shortLived);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
    }

    void abruptDisconnectLeavesPresenceAndGoesOffline()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        auto aliceClient = std::make_unique<PhoenixClient>(ts->server->port(), key());
        PhoenixClient bobClient(ts->server->port(), key());
        aliceClient->join("presence:online", alice.token,
                          {{"presence", QJsonObject{{"key", alice.id}}}});
        QVERIFY(!aliceClient->waitFor("presence_state").isEmpty());
        aliceClient->push("realtime:presence:online", "presence",
                          {{"type", "presence"},
                           {"event", "track"},
                           {"payload", QJsonObject{{"status", "online"}}}});
        bobClient.join("presence:online", bob.token, {{"presence", QJsonObject{{"key", bob.id}}}});
        const QJsonObject state = bobClient.waitFor("presence_state").value("payload").toObject();
        QCOMPARE(state.value(alice.id)
                     .toObject()
                     .value("metas")
                     .toArray()
                     .first()
                     .toObject()
                     .value("status")
                     .toString(),
                 QString("online"));

        bobClient.frames.clear();
        aliceClient->socket.abort();
        aliceClient.reset();
        const QJsonObject diff = bobClient.waitFor("presence_diff").value("payload").toObject();
        QVERIFY(diff.value("leaves").toObject().contains(alice.id));
        QTRY_COMPARE_WITH_TIMEOUT(contactStatus(bob, alice.id), QString("offline"), 5000);
        // Bob still has a connection and stays as he was.
        QCOMPARE(contactStatus(alice, bob.id), QString("online"));
    }

    void ownChosenStatusOutlivesTheOfflineRule_data()
    {
        QTest::addColumn<bool>("accountFromBefore");
        QTest::addColumn<QString>("ownAfterwards");
        QTest::newRow("chose busy") << false << "busy";
        // An account that has chosen nothing since the service kept the chosen status apart
        // reads what others see, as it always did.
        QTest::newRow("account from before") << true << "offline";
    }

    void ownChosenStatusOutlivesTheOfflineRule()
    {
        QFETCH(bool, accountFromBefore);
        QFETCH(QString, ownAfterwards);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        QCOMPARE(ts->client->put("/api/users/presence", {{"presenceStatus", "busy"}}, alice.token)
                     .status,
                 200);
        if (accountFromBefore)
            ts->server->database().exec(
                "UPDATE users SET chosen_presence_status = NULL WHERE id = ?", {alice.id});
        {
            PhoenixClient gone(ts->server->port(), key());
            gone.join("presence:online", alice.token);
            QVERIFY(!gone.waitFor("phx_reply").isEmpty());
            gone.socket.abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(contactStatus(bob, alice.id), QString("offline"), 5000);
        const QJsonObject me =
            ts->client->get("/api/auth/me", alice.token).data().value("user").toObject();
        QCOMPARE(me.value("presenceStatus").toString(), ownAfterwards);
        QVERIFY(!me.contains("chosenPresenceStatus"));

        // Back before choosing again: a change of the profile reaches alice with her own status
        // and bob with what others see.
        const QJsonObject usersConfig{
            {"postgres_changes",
             QJsonArray{
                 QJsonObject{{"event", "UPDATE"}, {"schema", "public"}, {"table", "users"}}}}};
        PhoenixClient aliceBack(ts->server->port(), key()), bobWatch(ts->server->port(), key());
        aliceBack.join("users", alice.token, usersConfig);
        bobWatch.join("users", bob.token, usersConfig);
        QVERIFY(!aliceBack.waitFor("phx_reply").isEmpty());
        QVERIFY(!bobWatch.waitFor("phx_reply").isEmpty());
        QCOMPARE(ts->client->put("/api/users/profile", {{"personalMessage", "back"}}, alice.token)
                     .status,
                 200);
        const auto record = [](PhoenixClient &client) {
            return client.waitFor("postgres_changes")
                .value("payload")
                .toObject()
                .value("data")
                .toObject()
                .value("record")
                .toObject();
        };
        const QJsonObject own = record(aliceBack), seen = record(bobWatch);
        QCOMPARE(own.value("presence_status").toString(), ownAfterwards);
        QCOMPARE(seen.value("presence_status").toString(), QString("offline"));
        QCOMPARE(seen.value("personal_message").toString(), QString("back"));
        QVERIFY(!own.contains("chosen_presence_status"));
        QVERIFY(!seen.contains("chosen_presence_status"));

        // The client sends its status again: everyone sees it.
        QCOMPARE(
            ts->client->put("/api/users/presence", {{"presenceStatus", ownAfterwards}}, alice.token)
                .status,
            200);
        QCOMPARE(contactStatus(bob, alice.id), ownAfterwards);
    }

    void blockReachesTheBlockedUserLive()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        QCOMPARE(ts->client->put("/api/users/presence", {{"presenceStatus", "busy"}}, alice.token)
                     .status,
                 200);
        QString aliceRowForBob;
        for (const auto &value : ts->client->get("/api/contacts?status=accepted", alice.token)
                                     .data()
                                     .value("contacts")
                                     .toArray())
            if (value.toObject().value("contactUserId").toString() == bob.id)
                aliceRowForBob = value.toObject().value("id").toString();
        QVERIFY(!aliceRowForBob.isEmpty());

        PhoenixClient bobWatch(ts->server->port(), key());
        bobWatch.join("users", bob.token,
                      {{"postgres_changes",
                        QJsonArray{QJsonObject{
                            {"event", "UPDATE"}, {"schema", "public"}, {"table", "users"}}}}});
        QVERIFY(!bobWatch.waitFor("phx_reply").isEmpty());
        // The status of alice in the first change notice bob receives after frame `before`.
        const auto seenAfter = [&](qsizetype before) {
            QString status;
            (void)QTest::qWaitFor(
                [&] {
                    for (qsizetype i = before; i < bobWatch.frames.size(); ++i) {
                        const QJsonObject record = bobWatch.frames[i]
                                                       .value("payload")
                                                       .toObject()
                                                       .value("data")
                                                       .toObject()
                                                       .value("record")
                                                       .toObject();
                        if (record.value("id").toString() == alice.id) {
                            status = record.value("presence_status").toString();
                            return true;
                        }
                    }
                    return false;
                },
                5000);
            return status;
        };

        qsizetype before = bobWatch.frames.size();
        QCOMPARE(
            ts->client->post("/api/contacts/" + aliceRowForBob + "/block", {}, alice.token).status,
            200);
        QCOMPARE(seenAfter(before), QString("offline"));
        before = bobWatch.frames.size();
        QCOMPARE(ts->client->post("/api/contacts/" + aliceRowForBob + "/unblock", {}, alice.token)
                     .status,
                 200);
        QCOMPARE(seenAfter(before), QString("busy"));
    }

    void floodsAndMalformedFramesAreHandled()
    {
        PhoenixClient client(ts->server->port(), key());
        client.socket.sendTextMessage("[not json");
        client.socket.sendBinaryMessage(QByteArray("\x03\x00\x00\x00\x00\x00\x01", 7));
        QTRY_COMPARE_WITH_TIMEOUT(client.frames.size(), 2, 5000);
        for (const QJsonObject &f : client.frames)
            QCOMPARE(f.value("payload").toObject().value("status").toString(), QString("error"));
        QSignalSpy closed(&client.socket, &QWebSocket::disconnected);
        for (int i = 0; i < 1000; ++i)
            client.push("phoenix", "heartbeat", {});
        QVERIFY(closed.wait(5000) || closed.count() > 0);
        QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    }

    void consumerThatStopsReadingIsDropped()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        const QString conversationId = ts->conversation(alice, bob.id);
        // A raw connection that completes the handshake, joins, and then never reads again.
        QTcpSocket raw;
        raw.connectToHost(QHostAddress::LocalHost, ts->server->port());
        QVERIFY(raw.waitForConnected(3000));
        raw.setReadBufferSize(1);
        raw.write(
            QStringLiteral(
                "GET /realtime/v1/websocket?apikey=%1&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                "dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n")
                .arg(key())
                .toUtf8());
        const QByteArray join =
            QJsonDocument(
                QJsonObject{
                    {"topic", "realtime:slow"},
                    {"event", "phx_join"},
                    {"ref", "1"},
                    {"join_ref", "1"},
                    {"payload",
                     QJsonObject{{"access_token", QString::fromUtf8(bob.token)},
                                 {"config",
                                  QJsonObject{{"postgres_changes",
                                               QJsonArray{QJsonObject{{"event", "*"},
                                                                      {"schema", "public"},
                                                                      {"table", "messages"}}}}}}}}})
                .toJson(QJsonDocument::Compact);
        QByteArray frame;
        frame.append(char(0x81));
        frame.append(char(0x80 | 126));
        frame.append(char(join.size() >> 8));
        frame.append(char(join.size() & 0xff));
        frame.append(QByteArray(4, '\0')); // zero mask
        frame.append(join);
        QTest::qWait(200);
        raw.write(frame);
        QTRY_COMPARE_WITH_TIMEOUT(ts->server->realtime().connectionCount(), 1, 3000);
        const QString big(9000, u'x');
        for (int i = 0; i < 2000 && ts->server->realtime().connectionCount() > 0; ++i)
            ts->client->post("/api/messages",
                             {{"conversationId", conversationId}, {"content", big}}, alice.token);
        QTRY_COMPARE_WITH_TIMEOUT(ts->server->realtime().connectionCount(), 0, 5000);
        // The service keeps serving.
        QCOMPARE(ts->client->get("/api/auth/me", alice.token).status, 200);
    }
};

QTEST_GUILESS_MAIN(RealtimeTest)
#include "tst_realtime.moc"
