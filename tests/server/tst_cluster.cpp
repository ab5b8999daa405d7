// Two tolvan-server processes on one PostgreSQL database behave to their clients as one service:
// row changes, contact requests, presence, server broadcasts and nudges made through one instance
// reach a client of the other live, under the same access rules; sessions, token rotation and the
// rate limits hold whichever instance a request reaches; and when an instance is killed its
// clients carry on at the other one with nothing acknowledged lost.

#include "phoenixclient.h"
#include "serverprocess.h"
#include "testsupport.h"

#include <algorithm>
#include <functional>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QWebSocket>
#include <tuple>

using namespace testsupport;
using tolvan::testsupport::ServerProcess;

namespace {

// Bounds failing waits only; a passing run takes a fraction of it.
constexpr int kWaitMs = 15000;

/// The service tests' Phoenix client with this test's patience.
class ClusterClient : public testsupport::PhoenixClient
{
public:
    ClusterClient(quint16 port, const QString &apiKey)
        : testsupport::PhoenixClient(port, apiKey, kWaitMs)
    {
    }
    /// Joins `channel` and waits for the reply; true when the join was accepted.
    bool join(const QString &channel, const QByteArray &token, const QJsonObject &config = {})
    {
        // Any status other than exactly "ok" makes this return false, so the caller's QVERIFY
        // fails on a refused join.
        return joinStatus(channel, token, config, kWaitMs) == QLatin1String("ok");
    }
    // Callers treat an empty result as "nothing matched within kWaitMs" and check it with
    // isEmpty().
    QJsonObject waitFor(const std::function<bool(const QJsonObject &)> &match)
    {
        return testsupport::PhoenixClient::waitFor(match, kWaitMs);
    }
    // The matcher is given the changed row itself, as in r.value("user_id"). The returned object
    // is the enclosing change, which the caller reads through its "record" key, as the image check
    // does.
    QJsonObject waitForChange(const QString &table,
                              const std::function<bool(const QJsonObject &)> &match)
    {
        return testsupport::PhoenixClient::waitForChange(table, match, kWaitMs);
    }
};

// Builds a join config that subscribes to every event ("*") on each named table in schema public.
// For example, rowChanges({"messages"}) gives
// {"postgres_changes":[{"event":"*","schema":"public","table":"messages"}]}. An empty list gives
// an empty bindings array.
QJsonObject rowChanges(const QStringList &tables)
{
    QJsonArray bindings;
    for (const QString &table : tables)
        bindings.append(QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", table}});
    return {{"postgres_changes", bindings}};
}

// The tests pass the user's id as the presence key, so hasPresenceKey can later find that user's
// entry in presence frames by id.
QJsonObject withPresenceKey(const QString &key)
{
    return {{"presence", QJsonObject{{"key", key}}}};
}

User registerOn(Client &client, const QString &name)
{
    const Reply reply = client.post("/api/auth/register", {{"username", name},
                                                           {"email", name + "@example.test"},
                                                           {"password", "secret-pass"},
                                                           {"displayName", name}});
    const QJsonObject data = reply.data();
    return User{data.value("user").toObject().value("id").toString(), name + "@example.test",
                data.value("token").toString().toUtf8(), data.value("refreshToken").toString()};
}

// Returns an empty string when the reply holds no conversation id; callers QVERIFY that it is
// non-empty.
QString conversationOf(Client &client, const User &user, const QString &otherId)
{
    return client
        .post("/api/conversations",
              {{"type", "one_on_one"}, {"participantIds", QJsonArray{otherId}}}, user.token)
        .data()
        .value("conversation")
        .toObject()
        .value("id")
        .toString();
}

// Only the HTTP status comes back; callers compare it with 201.
int sendText(Client &client, const User &user, const QString &conversationId, const QString &text)
{
    return client
        .post("/api/messages",
              {{"conversationId", conversationId}, {"content", text}, {"messageType", "text"}},
              user.token)
        .status;
}

/// Sends POST requests all at once (one connection each) and waits for every reply: status and
/// body in the order given.
QList<Reply> postAtOnce(const QList<std::tuple<quint16, QString, QJsonObject, QByteArray>> &calls)
{
    // The manager is local, so it lives only until every reply has been read and queued for
    // deletion.
    QNetworkAccessManager network;
    QList<QNetworkReply *> replies;
    // Every request is queued before any waiting begins, so all of them are in flight together
    // once the event loop runs inside qWaitFor.
    for (const auto &[port, path, body, token] : calls) {
        QNetworkRequest request(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path)));
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        replies.append(network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }
    (void)QTest::qWaitFor(
        [&] {
            // The qWaitFor result is discarded. A reply still unfinished after 60000 ms is read as
            // it stands, and its missing status attribute converts to 0.
            return std::all_of(replies.begin(), replies.end(),
                               [](QNetworkReply *r) { return r->isFinished(); });
        },
        60000);
    // Results are appended in the same order as the calls, so results[i] answers calls[i].
    QList<Reply> results;
    for (QNetworkReply *r : std::as_const(replies)) {
        Reply result;
        result.status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.raw = r->readAll();
        // A body that is not a JSON object leaves `body` empty. `raw` keeps the bytes for failure
        // messages.
        result.body = QJsonDocument::fromJson(result.raw).object();
        results.append(result);
        r->deleteLater();
    }
    return results;
}

// Checks the frame's event name first, then looks for `key` either in the payload's `side` object
// ("joins" or "leaves") or, when `side` is null, in the payload itself, as presence_state frames
// are read. For example, a presence_diff frame whose payload.joins holds alice's id matches
// ("presence_diff", "joins", alice.id).
bool hasPresenceKey(const QJsonObject &frame, const char *event, const char *side,
                    const QString &key)
{
    if (frame.value("event").toString() != event)
        return false;
    const QJsonObject payload = frame.value("payload").toObject();
    return (side ? payload.value(side).toObject() : payload).contains(key);
}

} // namespace

// QTest runs the private slots in declaration order on one object, so the two processes and the
// users registered earlier persist from test to test. This is why the kill test must stay last.
class ClusterTest : public QObject
{
    Q_OBJECT

private:
    // Both processes are given this one directory, which is how they come to share the signing
    // secret that anonKey creates.
    QTemporaryDir m_dataDir;
    std::unique_ptr<ServerProcess> m_one, m_two;
    // Plain HTTP clients, each bound to one instance's port.
    std::unique_ptr<Client> m_c1, m_c2;
    // The anon key, sent as the apikey header and used by every websocket client.
    QString m_key;

    /// a (through `ca`) asks b (through `cb`) and b accepts.
    void befriend(Client &ca, const User &a, Client &cb, const User &b)
    {
        // The accepting side looks the request up in b's pending list by the requester's id. If
        // several match, the last one is used.
        QCOMPARE(ca.post("/api/contacts/request", {{"contactEmail", b.email}}, a.token).status,
                 201);
        const Reply pending = cb.get("/api/contacts/pending", b.token);
        QString requestId;
        for (const auto &value : pending.data().value("requests").toArray())
            if (value.toObject().value("userId").toString() == a.id)
                requestId = value.toObject().value("id").toString();
        QVERIFY(!requestId.isEmpty());
        QCOMPARE(cb.post("/api/contacts/accept", {{"requestId", requestId}}, b.token).status, 200);
    }

private slots:
    // These variables are set before either process starts. The heartbeat is 200 ms, and a peer
    // counts as dead after 1500 ms, which keeps the kill test's waits well inside kWaitMs. The
    // nudge interval is 600000 ms, so a second nudge within the test always meets the limit.
    void initTestCase()
    {
        qputenv("TOLVAN_CLUSTER_HEARTBEAT_MS", "200");
        qputenv("TOLVAN_CLUSTER_DEAD_AFTER_MS", "1500");
        qputenv("TOLVAN_NUDGE_INTERVAL_MS", "600000");
        qputenv("TOLVAN_REALTIME_OFFLINE_DELAY_MS", "1000");
        qputenv("TOLVAN_TEST_HOOKS", "1");
        qputenv("QT_LOGGING_RULES", "tolvan.http.info=false");
        // This test exists for PostgreSQL; without it, it fails rather than passing unseen.
        QString reason;
        // An empty URL means no database is available; `reason` then says why.
        const QString url = freshPostgresDatabase(&reason);
        if (url.isEmpty())
            QFAIL(qPrintable("No PostgreSQL for the cluster test: " + reason));
        m_one = std::make_unique<ServerProcess>(m_dataDir.path());
        m_two = std::make_unique<ServerProcess>(m_dataDir.path());
        // The same database URL for both processes is what makes them one service.
        m_one->setDatabaseUrl(url);
        m_two->setDatabaseUrl(url);
        m_key = m_one->anonKey(); // creates the shared signing secret before either starts
        QVERIFY2(!m_key.isEmpty(), qPrintable(m_one->errorString()));
        QVERIFY2(m_one->start(), qPrintable(m_one->errorString()));
        QVERIFY2(m_two->start(), qPrintable(m_two->errorString()));
        m_c1 = std::make_unique<Client>(m_one->port());
        m_c2 = std::make_unique<Client>(m_two->port());
    }
    // Resetting the pointers ends both server processes. The HTTP clients stay until the test
    // object itself is destroyed.
    void cleanupTestCase()
    {
        m_one.reset();
        m_two.reset();
    }

    void changesBroadcastsAndPresenceReachTheOtherInstance()
    {
        Client &c1 = *m_c1, &c2 = *m_c2;
        // alice lives on instance one, while bob and carol live on two. carol connects to both
        // instances to show that the access rules hold on each.
        const User alice = registerOn(c1, "alice"), bob = registerOn(c2, "bob"),
                   carol = registerOn(c2, "carol");
        const QJsonObject tables = rowChanges({"messages", "contacts", "users"});
        ClusterClient aliceWs(m_one->port(), m_key), bobWs(m_two->port(), m_key);
        ClusterClient carolOnOne(m_one->port(), m_key), carolOnTwo(m_two->port(), m_key);
        QVERIFY(aliceWs.join("db", alice.token, tables));
        QVERIFY(bobWs.join("db", bob.token, tables));
        QVERIFY(carolOnOne.join("db", carol.token, tables));
        QVERIFY(carolOnTwo.join("db", carol.token, tables));

        // A contact request through one, accepted through two.
        QCOMPARE(
            c1.post("/api/contacts/request", {{"contactEmail", bob.email}}, alice.token).status,
            201);
        // The contact row was written through one, but bob's socket is on two.
        QVERIFY(!bobWs
                     .waitForChange("contacts",
                                    [&](const QJsonObject &r) {
                                        return r.value("user_id").toString() == alice.id &&
                                               r.value("status").toString() == "pending";
                                    })
                     .isEmpty());
        const QJsonArray requests =
            c2.get("/api/contacts/pending", bob.token).data().value("requests").toArray();
        // bob is a fresh user, so alice's request must be his only pending one.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(c2.post("/api/contacts/accept",
                         {{"requestId", requests[0].toObject().value("id")}}, bob.token)
                     .status,
                 200);
        QVERIFY(!aliceWs
                     .waitForChange("contacts",
                                    [&](const QJsonObject &r) {
                                        return r.value("user_id").toString() == alice.id &&
                                               r.value("status").toString() == "accepted";
                                    })
                     .isEmpty());

        // Messages, in the order they were sent, including one far over a notification's size.
        const QString conversation = conversationOf(c1, alice, bob.id);
        QVERIFY(!conversation.isEmpty());
        // Sends alternate between instances so the order check below covers merging changes from
        // both.
        QCOMPARE(sendText(c1, alice, conversation, "first from one"), 201);
        QCOMPARE(sendText(c2, bob, conversation, "second from two"), 201);
        QCOMPARE(sendText(c1, alice, conversation, "third from one"), 201);
        // The image content is a short prefix plus 60000 'A' characters, so the row runs to more
        // than 60 KB.
        const QString picture = "data:image/png;base64,iVBORw0KGgo" + QString(60000, u'A');
        QCOMPARE(c1.post("/api/messages",
                         {{"conversationId", conversation},
                          {"messageType", "image"},
                          {"content", "Handwriting"},
                          {"metadata", QJsonObject{{"imageData", picture}}}},
                         alice.token)
                     .status,
                 201);
        // The image was sent last. Once its change has arrived, the three texts sent before it
        // should already be among the received frames.
        for (ClusterClient *ws : {&aliceWs, &bobWs}) {
            const QJsonObject big = ws->waitForChange("messages", [&](const QJsonObject &r) {
                return r.value("message_type").toString() == "image";
            });
            QCOMPARE(big.value("record").toObject().value("metadata").toObject().value("imageData"),
                     QJsonValue(picture));
            QStringList texts;
            // Gathers every text-message change in arrival order. Contact frames have no
            // message_type and are skipped. An exact list match means each text arrived once and
            // in send order.
            for (const QJsonObject &f : std::as_const(ws->frames)) {
                const QJsonObject r = f.value("payload")
                                          .toObject()
                                          .value("data")
                                          .toObject()
                                          .value("record")
                                          .toObject();
                if (r.value("message_type").toString() == "text")
                    texts.append(r.value("content").toString());
            }
            QCOMPARE(texts, QStringList({"first from one", "second from two", "third from one"}));
        }

        // A nudge through one arrives at two; the nudge limit holds across instances.
        QCOMPARE(c1.post(QString("/api/conversations/%1/nudge").arg(conversation), {}, alice.token)
                     .status,
                 201);
        QVERIFY(!bobWs
                     .waitForChange(
                         "messages",
                         [](const QJsonObject &r) {
                             return r.value("metadata").toObject().value("action").toString() ==
                                    "nudge";
                         })
                     .isEmpty());
        // The second nudge uses alice's token through instance two. A 429 here shows the 600000 ms
        // interval is counted across instances, not per process.
        QCOMPARE(c2.post(QString("/api/conversations/%1/nudge").arg(conversation), {}, alice.token)
                     .status,
                 429);

        // A server broadcast sent through one reaches the subscriber on two.
        QVERIFY(bobWs.join("call-events:" + bob.id, bob.token));
        // This request carries no token. The outer frame must be "broadcast", with the server's
        // event and payload nested inside it.
        QCOMPARE(c1.post("/internal/test/broadcast", {{"channel", "call-events:" + bob.id},
                                                      {"event", "incoming_call"},
                                                      {"payload", QJsonObject{{"from", alice.id}}}})
                     .status,
                 200);
        QVERIFY(!bobWs
                     .waitFor([&](const QJsonObject &f) {
                         const QJsonObject p = f.value("payload").toObject();
                         return f.value("event").toString() == "broadcast" &&
                                p.value("event").toString() == "incoming_call" &&
                                p.value("payload").toObject().value("from").toString() == alice.id;
                     })
                     .isEmpty());

        // Typing: presence tracked on one shows on two, and a later join on two sees the union.
        const QString typing = "typing:" + conversation;
        QVERIFY(bobWs.join(typing, bob.token, withPresenceKey(bob.id)));
        // bob tracks on two before alice joins on one, so bob's presence already exists when
        // alice's arrives.
        bobWs.push("realtime:" + typing, "presence",
                   {{"type", "presence"},
                    {"event", "track"},
                    {"payload", QJsonObject{{"typing", false}}}});
        QVERIFY(aliceWs.join(typing, alice.token, withPresenceKey(alice.id)));
        aliceWs.push(
            "realtime:" + typing, "presence",
            {{"type", "presence"}, {"event", "track"}, {"payload", QJsonObject{{"typing", true}}}});
        const QJsonObject joined = bobWs.waitFor([&](const QJsonObject &f) {
            return hasPresenceKey(f, "presence_diff", "joins", alice.id);
        });
        // Digs out metas[0].typing for alice's key. true shows that alice's tracked payload, not
        // just her key, crossed to instance two.
        QCOMPARE(joined.value("payload")
                     .toObject()
                     .value("joins")
                     .toObject()
                     .value(alice.id)
                     .toObject()
                     .value("metas")
                     .toArray()
                     .first()
                     .toObject()
                     .value("typing"),
                 QJsonValue(true));
        // A connection on two joined after both tracks. Its presence_state must list alice
        // (tracked on one) and bob (tracked on two by bobWs).
        ClusterClient bobAgain(m_two->port(), m_key);
        QVERIFY(bobAgain.join(typing, bob.token, withPresenceKey(bob.id)));
        const QJsonObject state = bobAgain.waitFor(
            [](const QJsonObject &f) { return f.value("event").toString() == "presence_state"; });
        QVERIFY2(hasPresenceKey(state, "presence_state", nullptr, alice.id) &&
                     hasPresenceKey(state, "presence_state", nullptr, bob.id),
                 QJsonDocument(state).toJson());
        // Untracking on one must show up on two as a leave for alice's key.
        aliceWs.push("realtime:" + typing, "presence",
                     {{"type", "presence"}, {"event", "untrack"}});
        QVERIFY(!bobWs
                     .waitFor([&](const QJsonObject &f) {
                         return hasPresenceKey(f, "presence_diff", "leaves", alice.id);
                     })
                     .isEmpty());

        // The third user: once carol's own change (committed after all of the above) has reached
        // both of her connections, everything before it has too, and none of it was hers to see.
        QCOMPARE(c1.put("/api/users/profile", {{"personalMessage", "just me"}}, carol.token).status,
                 200);
        for (ClusterClient *ws : {&carolOnOne, &carolOnTwo}) {
            QVERIFY(!ws->waitForChange("users", [](const QJsonObject &r) {
                           return r.value("personal_message").toString() == "just me";
                       }).isEmpty());
            // Every row change carol received must be her own users row. Any message or contact
            // change from alice and bob fails the comparisons.
            for (const QJsonObject &f : std::as_const(ws->frames)) {
                if (f.value("event").toString() != "postgres_changes")
                    continue;
                const QJsonObject data = f.value("payload").toObject().value("data").toObject();
                QCOMPARE(data.value("table").toString(), QString("users"));
                QCOMPARE(data.value("record").toObject().value("id").toString(), carol.id);
            }
        }
    }

    void sessionsAndLimitsHoldOnEveryInstance()
    {
        Client &c1 = *m_c1, &c2 = *m_c2;
        const User dora = registerOn(c1, "dora");
        // The apikey header is required by the /auth/v1 endpoints below.
        const QList<QPair<QByteArray, QByteArray>> apikey{{"apikey", m_key.toUtf8()}};
        // Sends no bearer token, only the apikey header.
        const auto refresh = [&](Client &c, const QString &token) {
            return c.send("POST", "/auth/v1/token?grant_type=refresh_token",
                          QJsonDocument(QJsonObject{{"refresh_token", token}}).toJson(), {},
                          apikey);
        };

        // Rotation through two; the rotated token shown to one ends the session everywhere.
        const Reply rotated = refresh(c2, dora.refreshToken);
        QCOMPARE(rotated.status, 200);
        const QString next = rotated.body.value("refresh_token").toString();
        const QByteArray access = rotated.body.value("access_token").toString().toUtf8();
        // Reusing the original refresh token, now rotated, through one is refused as already used.
        QCOMPARE(refresh(c1, dora.refreshToken).body.value("error_code").toString(),
                 QString("refresh_token_already_used"));
        // After that reuse, even the freshly rotated token is refused, which shows the whole
        // session ended.
        QCOMPARE(refresh(c2, next).status, 400);
        // QTRY retries until kWaitMs, so revocation reaching an instance may lag behind the
        // refusal above.
        QTRY_COMPARE_WITH_TIMEOUT(c2.get("/api/auth/me", access).status, 401, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(c1.get("/api/auth/me", access).status, 401, kWaitMs);

        // Sign-out through one; the token stops working on two.
        const Reply login =
            c2.post("/api/auth/login", {{"email", dora.email}, {"password", "secret-pass"}});
        const QByteArray token = login.data().value("token").toString().toUtf8();
        QCOMPARE(c2.get("/api/auth/me", token).status, 200);
        // The sign-out goes through one, while the login was through two.
        QCOMPARE(c1.send("POST", "/auth/v1/logout", "{}", token, apikey).status, 204);
        QTRY_COMPARE_WITH_TIMEOUT(c2.get("/api/auth/me", token).status, 401, kWaitMs);

        // Failed sign-ins count together whichever instance they reach.
        for (int i = 0; i < 5; ++i)
            QCOMPARE(
                (i % 2 ? c2 : c1)
                    .post("/api/auth/login", {{"email", dora.email}, {"password", "wrong-pass"}})
                    .status,
                401);
        // The correct password is now refused on both instances. This can only happen if the
        // failure counts are shared.
        for (Client *c : {&c1, &c2}) {
            const Reply limited =
                c->post("/api/auth/login", {{"email", dora.email}, {"password", "secret-pass"}});
            QCOMPARE(limited.status, 429);
            QVERIFY(limited.error().startsWith("Too many failed sign-in attempts"));
        }
    }

    void racingWritesOnTwoInstancesEndAsOneServiceWould()
    {
        // The same account signed up through both at once: one gets it, the other a 409.
        const QJsonObject signUp{
            {"username", "twin"}, {"email", "twin@example.test"}, {"password", "secret-pass"}};
        const QList<Reply> signUps =
            postAtOnce({{m_one->port(), "/api/auth/register", signUp, {}},
                        {m_two->port(), "/api/auth/register", signUp, {}}});
        // Sorting makes the check independent of which instance won the race.
        QList<int> statuses{signUps[0].status, signUps[1].status};
        std::sort(statuses.begin(), statuses.end());
        QCOMPARE(statuses, QList<int>({201, 409}));

        // Both users of a pair open their conversation through different instances at once: one
        // conversation, the same for both.
        const User gus = registerOn(*m_c1, "gus"), hal = registerOn(*m_c2, "hal");
        befriend(*m_c1, gus, *m_c2, hal);
        // Builds the one_on_one request body naming the other participant.
        const auto open = [](const User &who, const QString &otherId) {
            return QJsonObject{{"type", "one_on_one"}, {"participantIds", QJsonArray{otherId}}};
        };
        // Each user opens the conversation through a different instance with their own token, all
        // at once.
        const QList<Reply> opened =
            postAtOnce({{m_one->port(), "/api/conversations", open(gus, hal.id), gus.token},
                        {m_two->port(), "/api/conversations", open(hal, gus.id), hal.token}});
        // Both 200 and 201 pass, so the check does not depend on which request created the
        // conversation.
        for (const Reply &reply : opened)
            QVERIFY2(reply.status == 200 || reply.status == 201, reply.raw);
        const QString id = opened[0].data().value("conversation").toObject().value("id").toString();
        QVERIFY(!id.isEmpty());
        // Both replies must name the same conversation, so the race produced only one.
        QCOMPARE(opened[1].data().value("conversation").toObject().value("id").toString(), id);
    }

    // Last: it ends instance two.
    void killedInstanceLosesNothingAcknowledged()
    {
        Client &c1 = *m_c1, &c2 = *m_c2;
        const User dan = registerOn(c1, "dan"), erin = registerOn(c2, "erin"),
                   fay = registerOn(c2, "fay");
        // dan befriends both users, so his contact list carries their presence status.
        befriend(c1, dan, c2, erin);
        befriend(c1, dan, c2, fay);
        // Fay is connected to two only, and does not come back.
        ClusterClient fayWs(m_two->port(), m_key);
        QVERIFY(fayWs.join("db", fay.token, rowChanges({"messages"})));
        // Always reads through instance one, the one that survives. It returns the
        // contactUser.presenceStatus of the entry whose contactUserId is otherId. The sentinel
        // text makes a missing contact fail the comparison visibly.
        const auto statusOf = [&](const User &viewer, const QString &otherId) {
            for (const auto &value : c1.get("/api/contacts?status=accepted", viewer.token)
                                         .data()
                                         .value("contacts")
                                         .toArray())
                if (value.toObject().value("contactUserId").toString() == otherId)
                    return value.toObject()
                        .value("contactUser")
                        .toObject()
                        .value("presenceStatus")
                        .toString();
            return QString("(not a contact)");
        };
        // fay counts as online only because of her socket on instance two.
        QCOMPARE(statusOf(dan, fay.id), QString("online"));
        const QString conversation = conversationOf(c1, dan, erin.id);
        QVERIFY(!conversation.isEmpty());

        const QString room = "room:" + conversation;
        // Held by pointer so it can be replaced with a connection to one after the kill.
        auto erinWs = std::make_unique<ClusterClient>(m_two->port(), m_key);
        QVERIFY(erinWs->join(room, erin.token, withPresenceKey(erin.id)));
        erinWs->push(
            "realtime:" + room, "presence",
            {{"type", "presence"}, {"event", "track"}, {"payload", QJsonObject{{"here", true}}}});
        ClusterClient danWs(m_one->port(), m_key);
        QVERIFY(danWs.join(room, dan.token, withPresenceKey(dan.id)));
        // erin's key may reach dan in the initial presence_state or in a later diff, depending on
        // whether her track reached one before dan joined. Either one is accepted.
        QVERIFY(!danWs
                     .waitFor([&](const QJsonObject &f) {
                         return hasPresenceKey(f, "presence_state", nullptr, erin.id) ||
                                hasPresenceKey(f, "presence_diff", "joins", erin.id);
                     })
                     .isEmpty());

        // Only texts whose send returned 201 are recorded, so this list is exactly what the
        // service acknowledged before the kill.
        QStringList acknowledged;
        for (int i = 0; i < 5; ++i) {
            const QString text = QString("before the crash %1").arg(i);
            QCOMPARE(sendText(c2, erin, conversation, text), 201);
            acknowledged.append(text);
        }
        m_two->kill();
        // erin's socket closing confirms that instance two is gone before the checks that depend
        // on it.
        QTRY_COMPARE_WITH_TIMEOUT(erinWs->socket.state(), QAbstractSocket::UnconnectedState,
                                  kWaitMs);

        // The killed instance's member leaves the channel on the surviving one.
        QVERIFY(!danWs
                     .waitFor([&](const QJsonObject &f) {
                         return hasPresenceKey(f, "presence_diff", "leaves", erin.id);
                     })
                     .isEmpty());

        // The surviving instance applies the offline rule to the users the dead one had.
        QTRY_COMPARE_WITH_TIMEOUT(statusOf(dan, fay.id), QString("offline"), kWaitMs);

        // Erin reconnects to one: everything acknowledged is there, and the conversation goes on.
        erinWs = std::make_unique<ClusterClient>(m_one->port(), m_key);
        QVERIFY(erinWs->join("db", erin.token, rowChanges({"messages"})));
        // A limit of 100 is more than the five messages in the conversation, so one page holds
        // them all.
        const Reply page = c1.get(
            QString("/api/conversations/%1/messages?limit=100").arg(conversation), erin.token);
        QCOMPARE(page.status, 200);
        QStringList stored;
        // Prepending reverses the page. The comparison with send order therefore requires the page
        // to list the newest message first.
        for (const auto &value : page.data().value("messages").toArray())
            stored.prepend(value.toObject().value("content").toString());
        // Exact equality means nothing acknowledged was lost and nothing extra was stored.
        QCOMPARE(stored, acknowledged);
        QCOMPARE(sendText(c1, dan, conversation, "after the crash"), 201);
        // erin's new socket on one receives dan's message, showing the conversation carries on at
        // the survivor.
        QVERIFY(!erinWs
                     ->waitForChange("messages",
                                     [](const QJsonObject &r) {
                                         return r.value("content").toString() == "after the crash";
                                     })
                     .isEmpty());
    }
};

// Builds a main with a non-GUI application object, which supplies the event loop that the sockets
// and network replies rely on.
QTEST_GUILESS_MAIN(ClusterTest)
#include "tst_cluster.moc"
