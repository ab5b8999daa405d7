// Calls: the state of a call and its message through answer, decline, cancel, end and the ring
// timeout, the events each party hears, busy users, who may act on or listen to a call, the
// signal relay, and calls of a user who lost their connection.

#include "api/callhandler.h"
#include "phoenixclient.h"
#include "testsupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTest>

using namespace testsupport;

// init gives each test three users who are all contacts of one another, plus alice and bob's
// conversation.
class CallsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> ts;
    User alice, bob, carol;
    QString aliceBob; // the conversation of alice and bob

    Client &c() { return *ts->client; }
    // The server's anonKey, which each PhoenixClient needs in order to connect to the realtime
    // socket.
    QString key() { return ts->server->anonKey(); }

    // Posts a call start as `caller`. When `out` is given it receives the whole reply, for status
    // and error checks. The returned "call" object is empty when the start is refused.
    QJsonObject initiate(const User &caller, const QString &conversationId,
                         const QString &type = "voice", Reply *out = nullptr)
    {
        const Reply r =
            c().post("/api/calls/initiate",
                     {{"conversationId", conversationId}, {"callType", type}}, caller.token);
        if (out)
            *out = r;
        return r.data().value("call").toObject();
    }
    // Posts an empty body to /api/calls/<id>/<action>, where action is answer, decline or end.
    Reply act(const User &user, const QString &callId, const QString &action)
    {
        return c().post("/api/calls/" + callId + "/" + action, {}, user.token);
    }
    /// The metadata of the call's message in the conversation, as `viewer` reads it.
    QJsonObject callMessage(const User &viewer, const QString &conversationId,
                            const QString &callId)
    {
        // Reads the conversation's messages with the endpoint's default paging and returns the
        // whole message whose metadata.callId matches, or an empty object when none does.
        const Reply page =
            c().get("/api/conversations/" + conversationId + "/messages", viewer.token);
        for (const auto &value : page.data().value("messages").toArray()) {
            const QJsonObject message = value.toObject();
            if (message.value("metadata").toObject().value("callId").toString() == callId)
                return message;
        }
        return {};
    }

private slots:
    void init()
    {
        // The missed-call test needs a short ring; the others one that cannot run out under load.
        const bool shortRing = QByteArray(QTest::currentTestFunction()) == "ringingCallIsMissed";
        qputenv("TOLVAN_CALL_RING_TIMEOUT_MS", shortRing ? "400" : "60000");
        // The 300 ms offline delay keeps the lost-connection test short.
        qputenv("TOLVAN_REALTIME_OFFLINE_DELAY_MS", "300");
        // Only iceServersFromConfiguration gets a STUN entry and a TURN entry. The other tests get
        // an empty value, which noIceServersByDefault expects to yield an empty list.
        qputenv(
            "TOLVAN_ICE_SERVERS",
            QByteArray(QTest::currentTestFunction()) == "iceServersFromConfiguration"
                ? R"([{"urls":"stun:127.0.0.1:3478"},{"urls":["turn:127.0.0.1:3478"],"username":"u","credential":"p"}])"
                : "");
        // The TURN variables are unset so that relay settings from a turnRelayCredentials row do
        // not reach later tests.
        for (const char *name :
             {"TOLVAN_TURN_SECRET", "TOLVAN_TURN_URLS", "TOLVAN_TURN_TTL_SECONDS"})
            qunsetenv(name);
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
        bob = ts->registerUser("bob");
        carol = ts->registerUser("carol");
        // All three pairs become contacts, so carol is a contact of both parties and is still
        // refused as a non-party to their call.
        ts->makeContacts(alice, bob);
        ts->makeContacts(alice, carol);
        ts->makeContacts(bob, carol);
        aliceBob = ts->conversation(alice, bob.id);
        QVERIFY(!aliceBob.isEmpty());
    }
    void cleanup() { ts.reset(); }

    void iceServersFromConfiguration()
    {
        const Reply r = c().get("/api/calls/ice-servers", alice.token);
        QCOMPARE(r.status, 200);
        const QJsonArray servers = r.data().value("iceServers").toArray();
        QCOMPARE(servers.size(), 2);
        QCOMPARE(servers[0].toObject().value("urls").toString(), QString("stun:127.0.0.1:3478"));
        QCOMPARE(servers[1].toObject().value("credential").toString(), QString("p"));
        // The ICE server list requires a token.
        QCOMPARE(c().get("/api/calls/ice-servers").status, 401);
    }

    void noIceServersByDefault()
    {
        const Reply r = c().get("/api/calls/ice-servers", alice.token);
        QCOMPARE(r.status, 200);
        QVERIFY(r.data().value("iceServers").isArray());
        QVERIFY(r.data().value("iceServers").toArray().isEmpty());
    }

    void turnCredentialKnownVector()
    {
        // Computed apart with: printf %s NAME | openssl dgst -sha1 -hmac SECRET -binary | base64
        QCOMPARE(tolvan::server::CallHandler::turnCredential(
                     "north-wind-secret", "1700000000:6f1c2a4e-0000-4000-8000-000000000001"),
                 QString("hGbgYAXEGZfbmFZEXrkHLOuRZaM="));
    }

    void turnRelayCredentials_data()
    {
        // The relay's settings; what a signed-in user is offered: the relay's addresses (none:
        // no relay entry) and how long the credentials last.
        QTest::addColumn<QByteArray>("secret");
        QTest::addColumn<QByteArray>("urls");
        QTest::addColumn<QByteArray>("ttl");
        QTest::addColumn<QStringList>("offered");
        QTest::addColumn<qint64>("lifetime");
        // Addresses are comma-separated, with a space after the comma. The offered list expects
        // them split and trimmed, in the same order.
        const QByteArray both = "turn:127.0.0.1:3478?transport=udp, turns:relay.example:5349";
        const QStringList bothOffered{"turn:127.0.0.1:3478?transport=udp",
                                      "turns:relay.example:5349"};
        // Without TOLVAN_TURN_TTL_SECONDS the credentials last 86400 seconds.
        QTest::newRow("default lifetime")
            << QByteArray("s3cret") << both << QByteArray() << bothOffered << qint64(86400);
        QTest::newRow("own lifetime")
            << QByteArray("s3cret") << both << QByteArray("600") << bothOffered << qint64(600);
        // A lifetime that is no positive number and an address that is no turn:/turns: one are
        // refused at start-up, as every bad setting is (the configuration's own tests).
        QTest::newRow("no secret, no relay")
            << QByteArray() << both << QByteArray() << QStringList{} << qint64(0);
        QTest::newRow("no addresses, no relay")
            << QByteArray("s3cret") << QByteArray() << QByteArray() << QStringList{} << qint64(0);
    }

    void turnRelayCredentials()
    {
        // init has already started a server without relay settings. This function sets its own
        // variables and replaces that server with a new one.
        QFETCH(QByteArray, secret);
        QFETCH(QByteArray, urls);
        QFETCH(QByteArray, ttl);
        QFETCH(QStringList, offered);
        QFETCH(qint64, lifetime);
        // The STUN server configured beside the relay stays in the list.
        qputenv("TOLVAN_ICE_SERVERS", R"([{"urls":"stun:127.0.0.1:3478"}])");
        qputenv("TOLVAN_TURN_SECRET", secret);
        qputenv("TOLVAN_TURN_URLS", urls);
        if (!ttl.isEmpty())
            qputenv("TOLVAN_TURN_TTL_SECONDS", ttl);
        // The handler is a capture-less lambda, so it can convert to the QtMessageHandler function
        // pointer. It can only reach a static list, which is cleared for every row.
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &text) { logged << text; });
        ts = std::make_unique<TestServer>();
        // The guard puts the previous handler back when the function returns, including on an
        // early return or a failed check.
        const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
        bob = ts->registerUser("bob");

        QCOMPARE(c().get("/api/calls/ice-servers").status, 401);
        // The request is bracketed by two clock readings, so the expiry is checked against a
        // window instead of one exact second.
        const qint64 before = QDateTime::currentSecsSinceEpoch();
        const Reply r = c().get("/api/calls/ice-servers", alice.token);
        const qint64 after = QDateTime::currentSecsSinceEpoch();
        QCOMPARE(r.status, 200);
        const QJsonArray servers = r.data().value("iceServers").toArray();
        // One STUN entry, plus a relay entry when addresses are offered.
        QCOMPARE(servers.size(), offered.isEmpty() ? 1 : 2);
        QCOMPARE(servers[0].toObject(), (QJsonObject{{"urls", "stun:127.0.0.1:3478"}}));
        // Whatever is logged about the relay, its secret never is.
        for (const QString &line : std::as_const(logged))
            QVERIFY2(secret.isEmpty() || !line.contains(QString::fromUtf8(secret)),
                     qPrintable(line));
        if (offered.isEmpty())
            return;
        const QJsonObject relay = servers[1].toObject();
        QCOMPARE(relay.value("urls").toArray(), QJsonArray::fromStringList(offered));
        // "<expiry>:<user id>", the expiry `lifetime` seconds from now, and its HMAC.
        const QStringList name = relay.value("username").toString().split(':');
        QCOMPARE(name.size(), 2);
        QCOMPARE(name[1], alice.id);
        const qint64 expiry = name[0].toLongLong();
        // For example, with before = 1000, after = 1001 and lifetime 600, the expiry must lie
        // between 1600 and 1601.
        QVERIFY2(expiry >= before + lifetime && expiry <= after + lifetime, qPrintable(name[0]));
        // The credential must equal turnCredential computed with the same secret over the exact
        // username string.
        QCOMPARE(relay.value("credential").toString(),
                 tolvan::server::CallHandler::turnCredential(secret,
                                                             relay.value("username").toString()));
        // Each user gets their own name (the relay's log and quota go by it).
        const QJsonObject bobs =
            c().get("/api/calls/ice-servers", bob.token).data().value("iceServers")[1].toObject();
        // Bob's username ends with his own id and his credential differs from alice's.
        QVERIFY(bobs.value("username").toString().endsWith(":" + bob.id));
        QVERIFY(bobs.value("credential") != relay.value("credential"));
        // The relay offer is logged exactly once, although two users fetched the ICE servers.
        QCOMPARE(logged.filter("Offering the relay").size(), 1);
    }

    void callStateTransitions_data()
    {
        // Steps: "<who>:<action>" with who a (caller) or b (callee). After the steps the call has
        // `status`, both parties heard `events` in order on their call channels, and the call
        // message carries the same status.
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("byMember"); // payload member naming who acted last
        QTest::addColumn<QString>("byWho");
        QTest::newRow("answered, then ended by the callee")
            << QStringList{"b:answer", "b:end"} << "completed"
            << QStringList{"call_ringing", "call_answered", "call_ended"} << "endedBy"
            << "b";
        QTest::newRow("answered, then ended by the caller")
            << QStringList{"b:answer", "a:end"} << "completed"
            << QStringList{"call_ringing", "call_answered", "call_ended"} << "endedBy"
            << "a";
        QTest::newRow("declined") << QStringList{"b:decline"} << "declined"
                                  << QStringList{"call_ringing", "call_declined"} << "declinedBy"
                                  << "b";
        // A caller ending a ringing call leaves it "missed". Both sides hear call_ended, not
        // call_missed.
        QTest::newRow("cancelled by the caller while ringing")
            << QStringList{"a:end"} << "missed" << QStringList{"call_ringing", "call_ended"}
            << "endedBy"
            << "a";
        // A callee ending a ringing call counts as declined. The event heard is still call_ended,
        // naming the callee in endedBy.
        QTest::newRow("ended by the callee while ringing")
            << QStringList{"b:end"} << "declined" << QStringList{"call_ringing", "call_ended"}
            << "endedBy"
            << "b";
        // Answered and still running: the status is active and there is no durationSeconds.
        QTest::newRow("answered") << QStringList{"b:answer"} << "active"
                                  << QStringList{"call_ringing", "call_answered"} << "answeredBy"
                                  << "b";
    }
    void callStateTransitions()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, status);
        QFETCH(QStringList, events);
        QFETCH(QString, byMember);
        QFETCH(QString, byWho);
        // Both parties subscribe before the call starts, so every event is captured in order from
        // call_ringing on.
        PhoenixClient aliceEvents(ts->server->port(), key()), bobEvents(ts->server->port(), key());
        QCOMPARE(aliceEvents.joinStatus("call-events:" + alice.id, alice.token), QString("ok"));
        QCOMPARE(bobEvents.joinStatus("call-events:" + bob.id, bob.token), QString("ok"));

        Reply started;
        // A successful start answers 201 with the call in the ringing state.
        const QJsonObject call = initiate(alice, aliceBob, "video", &started);
        QCOMPARE(started.status, 201);
        const QString callId = call.value("id").toString();
        QCOMPARE(call.value("conversationId").toString(), aliceBob);
        QCOMPARE(call.value("callType").toString(), QString("video"));
        QCOMPARE(call.value("status").toString(), QString("ringing"));
        // As soon as the call starts, bob sees a system message sent from alice's id, carrying the
        // call's type and the ringing status.
        const QJsonObject ringing = callMessage(bob, aliceBob, callId);
        QCOMPARE(ringing.value("messageType").toString(), QString("system"));
        QCOMPARE(ringing.value("senderId").toString(), alice.id);
        QCOMPARE(ringing.value("metadata").toObject().value("status").toString(),
                 QString("ringing"));
        QCOMPARE(ringing.value("metadata").toObject().value("callType").toString(),
                 QString("video"));

        QJsonObject last;
        for (const QString &step : steps) {
            // A step starting with "a:" acts as alice and any other as bob. mid(2) removes the
            // prefix, leaving the action.
            const User &who = step.startsWith("a:") ? alice : bob;
            const Reply r = act(who, callId, step.mid(2));
            QVERIFY2(r.status == 200, qPrintable(step + ": " + r.raw));
            last = r.data().value("call").toObject();
            QCOMPARE(last.value("id").toString(), callId);
        }
        QCOMPARE(last.value("status").toString(), status);
        const QJsonObject metadata =
            callMessage(alice, aliceBob, callId).value("metadata").toObject();
        QCOMPARE(metadata.value("status").toString(), status);
        QCOMPARE(metadata.value("callId").toString(), callId);
        // durationSeconds appears in the call and in its message only for a completed call.
        QCOMPARE(metadata.contains("durationSeconds"), status == "completed");
        QCOMPARE(last.contains("durationSeconds"), status == "completed");

        for (PhoenixClient *client : {&aliceEvents, &bobEvents}) {
            const QString channel = "call-events:" + (client == &aliceEvents ? alice.id : bob.id);
            // The code first waits for the last expected event and then lets 50 ms pass, so an
            // extra event would show up in the full comparison.
            QVERIFY(!client->waitForBroadcast(channel, events.last()).isEmpty());
            QTest::qWait(50); // nothing more may follow
            QCOMPARE(client->broadcastEvents(channel), events);
            const QList<QJsonObject> heard = client->broadcasts(channel);
            const QJsonObject first = heard.first().value("payload").toObject();
            QCOMPARE(first.value("conversationId").toString(), aliceBob);
            QCOMPARE(first.value("initiatorId").toString(), alice.id);
            QCOMPARE(first.value("callId").toString(), callId);
            const QJsonObject final = heard.last().value("payload").toObject();
            QCOMPARE(final.value("conversationId").toString(), aliceBob);
            // byMember names the payload member that must hold the id of the party who acted last.
            QCOMPARE(final.value(byMember).toString(), byWho == "a" ? alice.id : bob.id);
        }

        // A call that is over cannot be answered or declined again; ending it again is harmless.
        if (status != "active") {
            QCOMPARE(act(bob, callId, "answer").status, 409);
            QCOMPARE(act(bob, callId, "decline").status, 409);
            const Reply again = act(alice, callId, "end");
            QCOMPARE(again.status, 200);
            QCOMPARE(again.data().value("call").toObject().value("status").toString(), status);
        }
    }

    void busyUsersCannotBeCalled()
    {
        const QString bobCarol = ts->conversation(bob, carol.id);
        const QString aliceCarol = ts->conversation(alice, carol.id);
        const QString callId = initiate(alice, aliceBob).value("id").toString();
        QVERIFY(!callId.isEmpty());

        Reply refused;
        initiate(carol, bobCarol, "voice", &refused); // bob is being called
        QCOMPARE(refused.status, 409);
        QCOMPARE(refused.error(), QString("User is currently on another call"));
        initiate(carol, aliceCarol, "voice", &refused); // alice is calling
        QCOMPARE(refused.error(), QString("User is currently on another call"));
        // Answering moves bob from being called to being in the call, and he is still busy.
        QCOMPARE(act(bob, callId, "answer").status, 200);
        initiate(bob, bobCarol, "video", &refused); // bob is in a call
        QCOMPARE(refused.error(), QString("User is currently on another call"));

        // Once the call ends, both parties are free again and carol can call bob.
        QCOMPARE(act(bob, callId, "end").status, 200);
        Reply accepted;
        initiate(carol, bobCarol, "voice", &accepted);
        QCOMPARE(accepted.status, 201);
    }

    // Runs with the 400 ms ring set in init, so the call runs out without anyone acting.
    void ringingCallIsMissed()
    {
        PhoenixClient aliceEvents(ts->server->port(), key()), bobEvents(ts->server->port(), key());
        QCOMPARE(aliceEvents.joinStatus("call-events:" + alice.id, alice.token), QString("ok"));
        QCOMPARE(bobEvents.joinStatus("call-events:" + bob.id, bob.token), QString("ok"));
        const QString callId = initiate(alice, aliceBob).value("id").toString();
        QVERIFY(!callId.isEmpty());

        for (auto [client, id] :
             {std::pair{&aliceEvents, alice.id}, std::pair{&bobEvents, bob.id}}) {
            // Each party first hears call_missed carrying the conversation id, then call_ended.
            const QJsonObject missed = client->waitForBroadcast("call-events:" + id, "call_missed");
            QCOMPARE(missed.value("conversationId").toString(), aliceBob);
            // The caller's window hears that the call is over.
            QVERIFY(!client->waitForBroadcast("call-events:" + id, "call_ended").isEmpty());
        }
        QCOMPARE(callMessage(bob, aliceBob, callId).value("metadata").toObject().value("status"),
                 QJsonValue("missed"));
        // An answer after the ring ran out is refused with 409 and a specific error text.
        const Reply late = act(bob, callId, "answer");
        QCOMPARE(late.status, 409);
        QCOMPARE(late.error(), QString("Call is no longer ringing"));
        // A missed call keeps nobody busy.
        Reply again;
        initiate(bob, aliceBob, "voice", &again);
        QCOMPARE(again.status, 201);
    }

    void onlyThePartiesActOnACall()
    {
        const QString callId = initiate(alice, aliceBob).value("id").toString();
        QVERIFY(!callId.isEmpty());
        // A third user (a contact of both) learns nothing about the call.
        for (const QString &action : {"answer", "decline", "end", "signal"})
            QCOMPARE(c().post("/api/calls/" + callId + "/" + action,
                              {{"type", "signal"},
                               {"data", QJsonObject{{"type", "offer"}, {"sdp", "v=0"}}},
                               {"targetUserId", bob.id}},
                              carol.token)
                         .status,
                     404);
        QCOMPARE(act(alice, callId, "answer").status, 403);  // the caller cannot answer
        QCOMPARE(act(alice, callId, "decline").status, 403); // nor decline (ending is Cancel)
        // An unknown call id gives 404.
        QCOMPARE(act(bob, "not-a-call", "answer").status, 404);
        QCOMPARE(act(bob, callId, "answer").status, 200);

        // Only the parties may listen to the call's signals.
        PhoenixClient carolClient(ts->server->port(), key()), bobClient(ts->server->port(), key());
        // Carol can neither join the call's signaling channel nor bob's call-events channel. Bob,
        // a party, can join the signaling channel.
        QCOMPARE(carolClient.joinStatus("call-signaling:" + callId, carol.token), QString("error"));
        QCOMPARE(bobClient.joinStatus("call-signaling:" + callId, bob.token), QString("ok"));
        QCOMPARE(carolClient.joinStatus("call-events:" + bob.id, carol.token), QString("error"));
    }

    void callsNeedAcceptedContacts()
    {
        const User dave = ts->registerUser("dave");
        // A conversation that outlived the contact: the pair may still write, but not call.
        ts->makeContacts(alice, dave);
        const QString aliceDave = ts->conversation(alice, dave.id);
        // Looks up the contact record for dave among alice's accepted contacts. The result is
        // empty if dave is missing.
        const QString contactId = [&] {
            for (const auto &v : c().get("/api/contacts?status=accepted", alice.token)
                                     .data()
                                     .value("contacts")
                                     .toArray())
                if (v.toObject().value("contactUserId").toString() == dave.id)
                    return v.toObject().value("id").toString();
            return QString();
        }();
        // Deleting the contact leaves the conversation in place, yet calls through it are refused
        // in both directions.
        QCOMPARE(c().del("/api/contacts/" + contactId, alice.token).status, 200);
        Reply refused;
        initiate(alice, aliceDave, "voice", &refused);
        QCOMPARE(refused.status, 403);
        initiate(dave, aliceDave, "voice", &refused);
        QCOMPARE(refused.status, 403);

        // Blocking stops calls both ways.
        QCOMPARE(
            c().post("/api/contacts/" + ts->makeContacts(alice, carol) + "/block", {}, alice.token)
                .status,
            200);
        // makeContacts returns the contact id that alice then blocks. After that, carol cannot
        // call alice.
        initiate(carol, ts->conversation(carol, alice.id), "voice", &refused);
        QCOMPARE(refused.status, 403);

        // Bad input and strangers.
        initiate(alice, aliceBob, "hologram", &refused);
        // An unknown call type is refused with 400.
        QCOMPARE(refused.status, 400);
        initiate(carol, aliceBob, "voice", &refused);
        // Carol is not a member of alice and bob's conversation, so she gets 404.
        QCOMPARE(refused.status, 404);
        // Takes the first bot that /api/bots lists. Calling into a conversation with it is refused
        // with 400.
        const QString bot = c().get("/api/bots", alice.token)
                                .data()
                                .value("bots")
                                .toArray()
                                .first()
                                .toObject()
                                .value("id")
                                .toString();
        initiate(alice, ts->conversation(alice, bot), "voice", &refused);
        QCOMPARE(refused.status, 400);
    }

    void signalsAreRelayedToTheCallChannel()
    {
        const QString callId = initiate(alice, aliceBob).value("id").toString();
        QCOMPARE(act(bob, callId, "answer").status, 200);
        PhoenixClient aliceClient(ts->server->port(), key()), bobClient(ts->server->port(), key());
        const QString channel = "call-signaling:" + callId;
        // Both parties join the signaling channel after the answer.
        QCOMPARE(aliceClient.joinStatus(channel, alice.token), QString("ok"));
        QCOMPARE(bobClient.joinStatus(channel, bob.token), QString("ok"));

        const QJsonObject offer{{"type", "offer"}, {"sdp", "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\n"}};
        const Reply sent =
            c().post("/api/calls/" + callId + "/signal",
                     {{"type", "signal"}, {"data", offer}, {"targetUserId", bob.id}}, alice.token);
        QCOMPARE(sent.status, 200);
        QCOMPARE(sent.data().value("success").toBool(), true);
        // Bob hears the signal with the sender's id, the target and the data object unchanged.
        const QJsonObject received = bobClient.waitForBroadcast(channel, "signal");
        QCOMPARE(received.value("fromUserId").toString(), alice.id);
        QCOMPARE(received.value("targetUserId").toString(), bob.id);
        QCOMPARE(received.value("data").toObject(), offer);
        // The sender's own subscription sees it too; its target filter drops it.
        QCOMPARE(aliceClient.waitForBroadcast(channel, "signal").value("targetUserId").toString(),
                 bob.id);

        // Sends a signal as bob and returns only the HTTP status.
        const auto refused = [&](const QJsonObject &body) {
            return c().post("/api/calls/" + callId + "/signal", body, bob.token).status;
        };
        // The target must be the other party. Carol as target gives 400.
        QCOMPARE(refused({{"type", "signal"}, {"data", offer}, {"targetUserId", carol.id}}), 400);
        // data must be a JSON object. A string gives 400.
        QCOMPARE(refused({{"type", "signal"}, {"data", "offer"}, {"targetUserId", alice.id}}), 400);
        // The body's type must be "signal".
        QCOMPARE(refused({{"type", "chat"}, {"data", offer}, {"targetUserId", alice.id}}), 400);
        // A 70000-character sdp gives 413.
        QCOMPARE(refused({{"type", "signal"},
                          {"data", QJsonObject{{"sdp", QString(70000, u'x')}}},
                          {"targetUserId", alice.id}}),
                 413);
        QCOMPARE(act(alice, callId, "end").status, 200);
        // Once the call has ended, signals are refused with 409.
        QCOMPARE(refused({{"type", "signal"}, {"data", offer}, {"targetUserId", alice.id}}), 409);
        // Bob's channel heard only the one accepted signal. None of the refused ones were
        // broadcast.
        QCOMPARE(bobClient.broadcastEvents(channel), QStringList{"signal"});
    }

    void callOfAUserWhoLostTheirConnectionFails()
    {
        const QString callId = initiate(alice, aliceBob).value("id").toString();
        QCOMPARE(act(bob, callId, "answer").status, 200);
        PhoenixClient aliceEvents(ts->server->port(), key());
        QCOMPARE(aliceEvents.joinStatus("call-events:" + alice.id, alice.token), QString("ok"));
        {
            // Bob's client lives in its own scope. abort drops the socket without a clean leave,
            // and the client is destroyed at the closing brace.
            PhoenixClient bobClient(ts->server->port(), key());
            QCOMPARE(bobClient.joinStatus("call-events:" + bob.id, bob.token), QString("ok"));
            bobClient.socket.abort();
        }
        // After the offline delay, alice hears call_failed for the conversation.
        const QJsonObject failed =
            aliceEvents.waitForBroadcast("call-events:" + alice.id, "call_failed");
        QCOMPARE(failed.value("conversationId").toString(), aliceBob);
        // The call had been answered, so its message ends as "completed".
        QCOMPARE(callMessage(alice, aliceBob, callId).value("metadata").toObject().value("status"),
                 QJsonValue("completed"));
        Reply again;
        // The failed call leaves nobody busy, so alice can start a new call at once.
        initiate(alice, aliceBob, "voice", &again);
        QCOMPARE(again.status, 201);
    }
};

QTEST_MAIN(CallsTest)
#include "tst_calls.moc"
