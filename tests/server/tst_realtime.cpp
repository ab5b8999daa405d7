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

// Drives a running test server through its realtime WebSocket endpoint and its HTTP API to check
// which joins the hub refuses, which caps and rate limits it applies, how presence and user-row
// changes reach each viewer, and how it handles dead or flooding connections. For each test slot,
// init sets two realtime environment variables and then starts a fresh TestServer, and cleanup
// destroys it, so no state carries between slots. The tests speak to the hub through PhoenixClient
// connections, and the private helpers read the frames each client records: presenceKeys replays
// presence frames into the current view, and replies and lastReason read phx_reply frames. The
// helpers relate and contactStatus set up and read contact relationships over HTTP. Frames
// accumulate for the whole life of a client, so tests either clear them before the step whose
// reply they check or compare running totals.
class RealtimeTest : public QObject
{
    Q_OBJECT

private:
    // Owned server fixture, rebuilt in init and released in cleanup; every helper and test reaches
    // the server and its HTTP client through it.
    std::unique_ptr<TestServer> ts;
    // The server's anonymous key, used both as the socket apikey and, in one negative test, as a
    // join token that is not a user token.
    QString key() { return ts->server->anonKey(); }

    /// Puts `a` and `b` in `relation` through the two users' own actions, from no relationship.
    void relate(const User &a, const User &b, const QString &relation)
    {
        // Looks up the id of the contact row that `owner` holds for `otherId` by scanning the
        // owner's full contact list; it returns an empty string when no row matches.
        const auto rowOf = [&](const User &owner, const QString &otherId) {
            for (const auto &value :
                 ts->client->get("/api/contacts", owner.token).data().value("contacts").toArray())
                if (value.toObject().value("contactUserId").toString() == otherId)
                    return value.toObject().value("id").toString();
            return QString();
        };
        // "pending" only sends a request from a to b, so b never answers it. "none" falls through
        // both branches and creates no rows.
        if (relation == "pending") {
            QCOMPARE(ts->client->post("/api/contacts/request", {{"contactEmail", b.email}}, a.token)
                         .status,
                     201);
        } else if (relation != "none") {
            // Both blocked variants start from an accepted contact, because a block is posted
            // against an existing row that the blocking user owns.
            QVERIFY(!ts->makeContacts(a, b).isEmpty());
            if (relation == "blocked by the other" || relation == "blocked the other") {
                // "blocked the other" means a blocks b. Any other blocked value means b blocks a.
                // Each side blocks through its own row and its own token.
                const User &owner = relation == "blocked the other" ? a : b;
                const User &other = relation == "blocked the other" ? b : a;
                QCOMPARE(ts->client
                             ->post("/api/contacts/" + rowOf(owner, other.id) + "/block", {},
                                    owner.token)
                             .status,
                         200);
            }
        }
    }
    /// Joins `topic` with presence keyed by the user's id; returns after the presence state.
    static QJsonObject joinPresence(PhoenixClient &client, const QString &topic, const User &user)
    {
        // Configuring presence with the user's own id as key is the form the hub accepts.
        // presenceIsTrackedOnlyUnderTheOwnId shows that a foreign key is refused.
        client.join(topic, user.token, {{"presence", QJsonObject{{"key", user.id}}}});
        // The presence_state payload maps each visible key to its entry, so callers can test
        // visibility with contains(id).
        return client.waitFor("presence_state").value("payload").toObject();
    }
    static void track(PhoenixClient &client, const QString &topic, const QJsonObject &meta)
    {
        // Topics are addressed with the "realtime:" prefix on the wire; the meta object becomes
        // the tracked entry's payload, e.g. {status, userId}.
        client.push("realtime:" + topic, "presence",
                    {{"type", "presence"}, {"event", "track"}, {"payload", meta}});
    }
    /// The keys `client` holds on its presence channel after the state and every diff so far.
    static QSet<QString> presenceKeys(const PhoenixClient &client)
    {
        // Maps each presence key to the set of phx_ref values still live for it. A key counts as
        // present only while that set is non-empty.
        QHash<QString, QSet<QString>> refs;
        const auto metaRefs = [](const QJsonObject &entry) {
            QSet<QString> out;
            for (const auto &m : entry.value("metas").toArray())
                out.insert(m.toObject().value("phx_ref").toString());
            return out;
        };
        // Frames are replayed in arrival order. Worked example: state {a:[r1]}, then a diff
        // joining a:[r2] and leaving a:[r1], leaves a with {r2}, so a is present. A later diff
        // leaving a:[r2] empties the set, and a drops out.
        for (const QJsonObject &f : client.frames) {
            const QJsonObject payload = f.value("payload").toObject();
            if (f.value("event").toString() == "presence_state") {
                // A presence_state replaces everything known so far, so diffs received before a
                // rejoin no longer count.
                refs.clear();
                for (auto it = payload.begin(); it != payload.end(); ++it)
                    refs[it.key()] = metaRefs(it.value().toObject());
            } else if (f.value("event").toString() == "presence_diff") {
                const QJsonObject joins = payload.value("joins").toObject();
                for (auto it = joins.begin(); it != joins.end(); ++it)
                    refs[it.key()].unite(metaRefs(it.value().toObject()));
                const QJsonObject leaves = payload.value("leaves").toObject();
                for (auto it = leaves.begin(); it != leaves.end(); ++it)
                    refs[it.key()].subtract(metaRefs(it.value().toObject()));
            }
        }
        QSet<QString> keys;
        // Keys whose refs were all removed stay in the hash with an empty set. This filter removes
        // them from the result.
        for (auto it = refs.begin(); it != refs.end(); ++it)
            if (!it.value().isEmpty())
                keys.insert(it.key());
        return keys;
    }
    static int replies(const PhoenixClient &client, const QString &status)
    {
        int count = 0;
        // Counts across every recorded frame, not just recent ones. Callers that need one reply's
        // status clear frames first, or they compare running totals such as full + 1.
        for (const QJsonObject &f : client.frames)
            if (f.value("event").toString() == "phx_reply" &&
                f.value("payload").toObject().value("status").toString() == status)
                ++count;
        return count;
    }
    static QString lastReason(const PhoenixClient &client)
    {
        // Walks backwards so that the newest phx_reply wins. The result is empty both when there
        // is no reply and when the newest reply carries no reason.
        for (qsizetype i = client.frames.size() - 1; i >= 0; --i)
            if (client.frames[i].value("event").toString() == "phx_reply")
                return client.frames[i]
                    .value("payload")
                    .toObject()
                    .value("response")
                    .toObject()
                    .value("reason")
                    .toString();
        return {};
    }
    /// The status `viewer`'s contact list shows for `otherId`.
    QString contactStatus(const User &viewer, const QString &otherId)
    {
        // Only accepted contacts are listed, so a pending or absent relationship falls through to
        // the sentinel.
        const Reply contacts = ts->client->get("/api/contacts?status=accepted", viewer.token);
        for (const auto &value : contacts.data().value("contacts").toArray()) {
            const QJsonObject contact = value.toObject();
            if (contact.value("contactUserId").toString() == otherId)
                return contact.value("contactUser").toObject().value("presenceStatus").toString();
        }
        // A readable sentinel instead of an empty string, so a failed QCOMPARE shows why no status
        // was found.
        return QStringLiteral("(not a contact)");
    }

private slots:
    void init()
    {
        // Set before the TestServer is created in the next lines. The offline-rule tests wait up
        // to 5000 ms for "offline", far beyond this 300 ms value.
        qputenv("TOLVAN_REALTIME_OFFLINE_DELAY_MS", "300");
        // consumerThatStopsReadingIsDropped posts 9000-character messages against this 65536-byte
        // setting. Eight of them already total 72000 characters of content.
        qputenv("TOLVAN_REALTIME_MAX_QUEUE_BYTES", "65536");
        ts = std::make_unique<TestServer>();
        // A macro rather than a call, so that a failed start can abort the slot with a test
        // failure.
        TOLVAN_START_SERVER(*ts);
    }
    void cleanup() { ts.reset(); }

    void joinNeedsAUserTokenAndTheRightChannel()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        PhoenixClient client(ts->server->port(), key());
        // The anonymous key as access token, on an arbitrary topic, must be refused: joining needs
        // a user token.
        client.join("anything", key().toUtf8());
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        // Clearing the recorded frames keeps each following check to the reply of its own join.
        client.frames.clear();
        // bob asks for alice's call-events topic; only the named user may join it.
        client.join("call-events:" + alice.id, bob.token);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        // A call-signaling topic for a call id that does not appear in any setup here must be
        // refused even for a registered user.
        client.join("call-signaling:some-call", alice.token);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        // The filter uses a "like" operator on messages; this join must fail, while equality
        // filters such as content=eq.N are accepted in perUserCapsRefuseJoins.
        client.join("x", alice.token,
                    {{"postgres_changes", QJsonArray{QJsonObject{{"event", "*"},
                                                                 {"schema", "public"},
                                                                 {"table", "messages"},
                                                                 {"filter", "id=like.x"}}}}});
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
        client.frames.clear();
        // The positive control: the owner joining her own call-events topic succeeds, so the
        // earlier errors are not caused by the connection itself.
        client.join("call-events:" + alice.id, alice.token);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("ok"));
    }

    void expiredTokenEndsTheChannel()
    {
        const User alice = ts->registerUser("alice");
        // The server's signing secret is read from its data directory, base64-decoded, and used to
        // mint a token the server will accept.
        QFile secretFile(ts->dir.filePath("jwt-secret"));
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        const tolvan::server::Jwt jwt(QByteArray::fromBase64(secretFile.readAll().trimmed()));
        // A valid token whose exp lies two seconds ahead, so the join succeeds and the expiry is
        // reached while the channel is open.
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
        // Polls all recorded frames for up to 6000 ms, enough to pass the two-second expiry, for a
        // "system" frame whose status is error. It returns an empty object if none arrives, which
        // then fails the "expired" check.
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
        // After reporting the expiry the hub must close the channel, not just warn about it.
        QVERIFY(!client.waitFor("phx_close").isEmpty());
        // An expired token cannot join again.
        client.frames.clear();
        // The same token, now past its exp, is refused at join time too.
        client.join("watch", shortLived);
        QCOMPARE(client.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
                 QString("error"));
    }

    void abruptDisconnectLeavesPresenceAndGoesOffline()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        // Held in a unique_ptr so the client can be destroyed mid-test right after its socket is
        // aborted.
        auto aliceClient = std::make_unique<PhoenixClient>(ts->server->port(), key());
        PhoenixClient bobClient(ts->server->port(), key());
        aliceClient->join("presence:online", alice.token,
                          {{"presence", QJsonObject{{"key", alice.id}}}});
        QVERIFY(!aliceClient->waitFor("presence_state").isEmpty());
        // Alice tracks an "online" meta before bob joins, so bob's first presence_state already
        // includes her entry.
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

        // Cleared so that the waitFor below can only match the leave caused by the abort, not
        // frames from bob's own join.
        bobClient.frames.clear();
        // abort() drops the TCP connection without a WebSocket close handshake. This is the abrupt
        // case the hub must notice by itself.
        aliceClient->socket.abort();
        aliceClient.reset();
        // The presence leave reaches bob at once, while the offline status in the contact list
        // arrives later and is polled for.
        const QJsonObject diff = bobClient.waitFor("presence_diff").value("payload").toObject();
        QVERIFY(diff.value("leaves").toObject().contains(alice.id));
        QTRY_COMPARE_WITH_TIMEOUT(contactStatus(bob, alice.id), QString("offline"), 5000);
        // Bob still has a connection and stays as he was.
        QCOMPARE(contactStatus(alice, bob.id), QString("online"));
    }

    void signingOutGoesOffline()
    {
        // The app leaves every channel when its user signs out and closes the socket after: the
        // closed connection still counts as gone for its user.
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        {
            // Scoped so the client is destroyed when the block ends. The state check before it
            // ensures the close completed while the client still existed.
            PhoenixClient leaving(ts->server->port(), key());
            QCOMPARE(leaving.joinStatus("presence:online", alice.token,
                                        {{"presence", QJsonObject{{"key", alice.id}}}}),
                     QString("ok"));
            // While she is connected, bob's contact list shows alice online before she signs out.
            QCOMPARE(contactStatus(bob, alice.id), QString("online"));
            leaving.frames.clear();
            // An explicit channel leave with an empty payload, answered by a phx_reply, then a
            // normal close. The test checks that this clean path reaches the same offline result
            // as an abort.
            leaving.push("realtime:presence:online", "phx_leave", {});
            QVERIFY(!leaving.waitFor("phx_reply").isEmpty());
            leaving.socket.close();
            QTRY_COMPARE(leaving.socket.state(), QAbstractSocket::UnconnectedState);
        }
        QTRY_COMPARE_WITH_TIMEOUT(contactStatus(bob, alice.id), QString("offline"), 5000);
    }

    void ownChosenStatusOutlivesTheOfflineRule_data()
    {
        // True rows simulate an older account by nulling the stored chosen status directly in the
        // database after it was set.
        QTest::addColumn<bool>("accountFromBefore");
        QTest::addColumn<QString>("ownAfterwards");
        QTest::newRow("chose busy") << false << "busy";
        // An account that has chosen nothing since the service kept the chosen status apart
        // reads what others see, as it always did.
        QTest::newRow("account from before") << true << "offline";
    }

    void ownChosenStatusOutlivesTheOfflineRule()
    {
        // Two rows: with a chosen status stored, alice's own view keeps "busy" after going
        // offline; with that column nulled, her own view shows "offline" like everyone else's.
        QFETCH(bool, accountFromBefore);
        QFETCH(QString, ownAfterwards);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        // Alice chooses busy first, and that is the status the offline rule must leave alone in
        // her own view.
        QCOMPARE(ts->client->put("/api/users/presence", {{"presenceStatus", "busy"}}, alice.token)
                     .status,
                 200);
        // Writes straight to the database, around the API, so that only the stored chosen status
        // is cleared and nothing else changes.
        if (accountFromBefore)
            ts->server->database().exec(
                "UPDATE users SET chosen_presence_status = NULL WHERE id = ?", {alice.id});
        {
            PhoenixClient gone(ts->server->port(), key());
            // Joining any channel makes alice a realtime user; aborting without leaving then
            // triggers the offline rule for her.
            gone.join("presence:online", alice.token);
            QVERIFY(!gone.waitFor("phx_reply").isEmpty());
            gone.socket.abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(contactStatus(bob, alice.id), QString("offline"), 5000);
        // Alice's own profile: presenceStatus is her chosen status when one is stored, and the
        // chosen status itself is never exposed under its own key.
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
        // Both clients subscribe to users UPDATE changes so that one profile write produces one
        // notice for alice and one for bob.
        PhoenixClient aliceBack(ts->server->port(), key()), bobWatch(ts->server->port(), key());
        aliceBack.join("users", alice.token, usersConfig);
        bobWatch.join("users", bob.token, usersConfig);
        QVERIFY(!aliceBack.waitFor("phx_reply").isEmpty());
        QVERIFY(!bobWatch.waitFor("phx_reply").isEmpty());
        // Changing only the personal message still produces a full users row in each subscriber's
        // change notice.
        QCOMPARE(ts->client->put("/api/users/profile", {{"personalMessage", "back"}}, alice.token)
                     .status,
                 200);
        // Digs the row out of the first postgres_changes frame the client has received.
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
        // Each subscriber gets its own view of the same row: alice her own status, and bob the
        // offline that others see.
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
        // Re-sending the chosen status through the API is what ends the offline view for contacts.
        QCOMPARE(contactStatus(bob, alice.id), ownAfterwards);
    }

    void blockReachesTheBlockedUserLive()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        // Alice is busy beforehand, so the unblock case can tell a restored status apart from a
        // plain "online".
        QCOMPARE(ts->client->put("/api/users/presence", {{"presenceStatus", "busy"}}, alice.token)
                     .status,
                 200);
        QString aliceRowForBob;
        // Alice's row for bob is needed because a block is posted against the blocker's own
        // contact row.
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
                        // Other users' rows may arrive in the same stream; only a record with
                        // alice's id counts.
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
        // Once alice blocks him, bob's view of her turns offline at once, without waiting for any
        // disconnect.
        QCOMPARE(seenAfter(before), QString("offline"));
        before = bobWatch.frames.size();
        QCOMPARE(ts->client->post("/api/contacts/" + aliceRowForBob + "/unblock", {}, alice.token)
                     .status,
                 200);
        // After the unblock bob sees her chosen "busy" again, not a generic online.
        QCOMPARE(seenAfter(before), QString("busy"));
    }

    // Whose entries a subscriber of presence:online receives, by the relationship of the viewer
    // (alice) to the tracking user (bob); a third user (eve) never sees either.
    void presenceReachesOnlyThoseTheUserSharesWith_data()
    {
        // The relationship passed to relate, the status bob sets for himself, and whether alice
        // should see bob's entry.
        QTest::addColumn<QString>("relation");
        QTest::addColumn<QString>("bobStatus");
        QTest::addColumn<bool>("visible");
        QTest::newRow("stranger") << "none"
                                  << "busy" << false;
        QTest::newRow("alice asked bob") << "pending"
                                         << "busy" << false;
        QTest::newRow("accepted") << "accepted"
                                  << "busy" << true;
        // Accepted contacts, but bob appears offline, so his entry must stay hidden from alice.
        QTest::newRow("accepted, appears offline") << "accepted"
                                                   << "appear_offline" << false;
        QTest::newRow("bob blocked alice") << "blocked by the other"
                                           << "busy" << false;
        // Blocking is one-sided: when alice blocks bob, she still sees him, while he stops seeing
        // her.
        QTest::newRow("alice blocked bob") << "blocked the other"
                                           << "busy" << true;
    }
    void presenceReachesOnlyThoseTheUserSharesWith()
    {
        QFETCH(QString, relation);
        QFETCH(QString, bobStatus);
        QFETCH(bool, visible);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob"),
                   eve = ts->registerUser("eve");
        // Sets up the relationship through the users' own API calls before any socket connects.
        relate(alice, bob, relation);
        // Bob's stored status is set over HTTP before he joins, matching the status he then
        // tracks.
        QCOMPARE(ts->client->put("/api/users/presence", {{"presenceStatus", bobStatus}}, bob.token)
                     .status,
                 200);
        PhoenixClient bobClient(ts->server->port(), key()), aliceClient(ts->server->port(), key()),
            eveClient(ts->server->port(), key());
        joinPresence(bobClient, "presence:online", bob);
        track(bobClient, "presence:online", {{"status", bobStatus}, {"userId", bob.id}});
        // Waits until bob's own view holds his entry, so the hub has recorded his track before
        // alice and eve join.
        QTRY_VERIFY_WITH_TIMEOUT(presenceKeys(bobClient).contains(bob.id), 5000);

        // The state on join, then a live track and a disconnect.
        const QJsonObject state = joinPresence(aliceClient, "presence:online", alice);
        // The state sent on join already follows the sharing rule, before any live diff arrives.
        QCOMPARE(state.contains(bob.id), visible);
        // eve has no relationship with bob in any row, so bob's key is never in her join state.
        QVERIFY(!joinPresence(eveClient, "presence:online", eve).contains(bob.id));
        track(aliceClient, "presence:online", {{"status", "online"}, {"userId", alice.id}});
        // Bob tracks again after alice has joined, so the live diff path is tested in addition to
        // the join state.
        track(bobClient, "presence:online", {{"status", bobStatus}, {"userId", bob.id}});
        // Bob sees alice exactly when she shares with him (his relation to her).
        const bool aliceShares = relation == "accepted" || relation == "blocked by the other";
        QTRY_COMPARE_WITH_TIMEOUT(presenceKeys(bobClient).contains(alice.id), aliceShares, 5000);
        // The following checks are negative as well as positive, so a fixed wait gives late diffs
        // time to arrive before absence is asserted.
        QTest::qWait(200);
        QCOMPARE(presenceKeys(aliceClient).contains(bob.id), visible);
        // A user always sees her own tracked entry, whatever the relationship.
        QCOMPARE(presenceKeys(aliceClient).contains(alice.id), true);
        QVERIFY(presenceKeys(eveClient).isEmpty());
        // Stronger than the key check: when bob is invisible, not one byte of any frame alice
        // received may contain his id.
        for (const QJsonObject &f : aliceClient.frames)
            if (!visible)
                QVERIFY2(!QJsonDocument(f).toJson().contains(bob.id.toUtf8()),
                         "nothing of bob reaches alice");
    }

    void presenceFollowsBlocksAndAppearingOffline()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        relate(alice, bob, "accepted");
        PhoenixClient bobClient(ts->server->port(), key()), aliceClient(ts->server->port(), key());
        joinPresence(bobClient, "presence:online", bob);
        track(bobClient, "presence:online", {{"status", "online"}, {"userId", bob.id}});
        joinPresence(aliceClient, "presence:online", alice);
        // Alice sees bob before any change, so each later disappearance is caused by the change
        // that precedes it.
        QTRY_VERIFY_WITH_TIMEOUT(presenceKeys(aliceClient).contains(bob.id), 5000);

        // Bob appears offline without tracking again: his entry leaves alice's view, and comes
        // back when he is online again.
        QCOMPARE(ts->client
                     ->put("/api/users/presence", {{"presenceStatus", "appear_offline"}}, bob.token)
                     .status,
                 200);
        // Only the stored status changed; bob did not re-track, yet his entry must leave alice's
        // view.
        QTRY_VERIFY_WITH_TIMEOUT(!presenceKeys(aliceClient).contains(bob.id), 5000);
        // Bob's own view still holds his entry while he appears offline to others.
        QVERIFY(presenceKeys(bobClient).contains(bob.id));
        QCOMPARE(ts->client->put("/api/users/presence", {{"presenceStatus", "online"}}, bob.token)
                     .status,
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(presenceKeys(aliceClient).contains(bob.id), 5000);

        // Bob blocks alice: gone from her view at once; unblocked: back.
        QString bobRow;
        // Bob's only contact is alice, so the last row seen is hers.
        for (const auto &value :
             ts->client->get("/api/contacts", bob.token).data().value("contacts").toArray())
            bobRow = value.toObject().value("id").toString();
        QCOMPARE(ts->client->post("/api/contacts/" + bobRow + "/block", {}, bob.token).status, 200);
        // The block removes bob from alice's existing view without her rejoining.
        QTRY_VERIFY_WITH_TIMEOUT(!presenceKeys(aliceClient).contains(bob.id), 5000);
        QCOMPARE(ts->client->post("/api/contacts/" + bobRow + "/unblock", {}, bob.token).status,
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(presenceKeys(aliceClient).contains(bob.id), 5000);
    }

    void presenceIsTrackedOnlyUnderTheOwnId()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        relate(alice, bob, "accepted");
        PhoenixClient bobClient(ts->server->port(), key()), aliceClient(ts->server->port(), key());
        joinPresence(bobClient, "presence:online", bob);
        // Joining under someone else's key is refused.
        aliceClient.join("presence:online", alice.token,
                         {{"presence", QJsonObject{{"key", bob.id}}}});
        QCOMPARE(
            aliceClient.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
            QString("error"));
        aliceClient.frames.clear();
        // Without a key, the entry is keyed by the user's id; a payload naming another user is
        // refused.
        aliceClient.join("presence:online", alice.token,
                         {{"presence", QJsonObject{{"enabled", true}}}});
        QVERIFY(!aliceClient.waitFor("presence_state").isEmpty());
        // A track payload naming another user's id is answered with an error reply. This is the
        // only error expected on this client since the frames were cleared.
        track(aliceClient, "presence:online", {{"status", "online"}, {"userId", bob.id}});
        QTRY_COMPARE_WITH_TIMEOUT(replies(aliceClient, "error"), 1, 5000);
        track(aliceClient, "presence:online", {{"status", "online"}, {"userId", alice.id}});
        QTRY_VERIFY_WITH_TIMEOUT(presenceKeys(bobClient).contains(alice.id), 5000);
        // Bob never tracked himself, so the only key in his view is alice's; the refused track
        // added no entry for bob either.
        QCOMPARE(presenceKeys(bobClient), (QSet<QString>{alice.id}));
    }

    void typingTopicOnlyForParticipants()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob"),
                   eve = ts->registerUser("eve");
        relate(alice, bob, "accepted");
        // Creates a conversation between alice and bob whose id forms the per-conversation topic.
        const QString conversationId = ts->conversation(alice, bob.id);
        QVERIFY(!conversationId.isEmpty());
        const QString topic = "conversation:" + conversationId;
        PhoenixClient aliceClient(ts->server->port(), key()), eveClient(ts->server->port(), key());
        joinPresence(aliceClient, topic, alice);
        // Exactly one ok reply: joinPresence returned after the state, and only one join was sent
        // on this client.
        QCOMPARE(replies(aliceClient, "ok"), 1);
        // eve is not a participant in alice and bob's conversation.
        eveClient.join(topic, eve.token, {{"presence", QJsonObject{{"key", eve.id}}}});
        QCOMPARE(
            eveClient.waitFor("phx_reply").value("payload").toObject().value("status").toString(),
            QString("error"));
        // With a 300 ms timeout, an empty result confirms eve received no presence state after
        // being refused.
        QVERIFY(eveClient.waitFor("presence_state", 300).isEmpty());
    }

    // Realtime users rows: live details only to those the user shares them with.
    void usersRowsCarryLiveDetailsOnlyToAcceptedContacts_data()
    {
        QTest::addColumn<QString>("relation");
        QTest::addColumn<bool>("shown");
        QTest::newRow("alice asked bob") << "pending" << false;
        QTest::newRow("accepted") << "accepted" << true;
        QTest::newRow("bob blocked alice") << "blocked by the other" << false;
    }
    void usersRowsCarryLiveDetailsOnlyToAcceptedContacts()
    {
        QFETCH(QString, relation);
        QFETCH(bool, shown);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        relate(alice, bob, relation);
        PhoenixClient aliceWatch(ts->server->port(), key());
        aliceWatch.join("users", alice.token,
                        {{"postgres_changes",
                          QJsonArray{QJsonObject{
                              {"event", "UPDATE"}, {"schema", "public"}, {"table", "users"}}}}});
        QVERIFY(!aliceWatch.waitFor("phx_reply").isEmpty());
        // A profile write by bob produces a users UPDATE notice that alice receives in every row,
        // with contents that depend on the relationship.
        QCOMPARE(
            ts->client->put("/api/users/profile", {{"personalMessage", "gone fishing"}}, bob.token)
                .status,
            200);
        const QJsonObject record = aliceWatch.waitFor("postgres_changes")
                                       .value("payload")
                                       .toObject()
                                       .value("data")
                                       .toObject()
                                       .value("record")
                                       .toObject();
        QCOMPARE(record.value("id").toString(), bob.id);
        // Without an accepted relationship the live fields are blanked: an empty message, a null
        // last_seen and "offline".
        QCOMPARE(record.value("personal_message").toString(), QString(shown ? "gone fishing" : ""));
        QCOMPARE(record.value("last_seen").isNull(), !shown);
        QCOMPARE(record.value("presence_status").toString(), QString(shown ? "online" : "offline"));
    }

    // One user cannot make every delivery cost more without bound: sockets per user, channels
    // and bindings per user and per channel are capped, with error replies.
    void perUserCapsRefuseJoins()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        const tolvan::server::RealtimeHub::Limits limits;
        // One channel's worth of bindings at the per-channel limit. The distinct content=eq.N
        // filters give each binding a different filter.
        QJsonArray bindings;
        for (int i = 0; i < limits.maxBindings; ++i)
            bindings.append(QJsonObject{{"event", "INSERT"},
                                        {"schema", "public"},
                                        {"table", "messages"},
                                        {"filter", QString("content=eq.%1").arg(i)}});
        // Bindings over all of a user's channels.
        PhoenixClient many(ts->server->port(), key());
        // Integer division: for instance, with 50 bindings per user and 10 per channel, five full
        // channels reach the per-user total exactly.
        const int full = limits.maxBindingsPerUser / limits.maxBindings;
        for (int i = 0; i < full; ++i)
            many.join(QString("b%1").arg(i), alice.token, {{"postgres_changes", bindings}});
        QTRY_COMPARE_WITH_TIMEOUT(replies(many, "ok"), full, 10000);
        // Even a single extra binding goes over the per-user total and is refused with a "Too
        // many" reason.
        many.join("one-more", alice.token, {{"postgres_changes", QJsonArray{bindings.first()}}});
        QTRY_COMPARE_WITH_TIMEOUT(replies(many, "error"), 1, 5000);
        QVERIFY(lastReason(many).contains("Too many"));
        // Another user is not affected.
        many.join("bob", bob.token, {{"postgres_changes", bindings}});
        QTRY_COMPARE_WITH_TIMEOUT(replies(many, "ok"), full + 1, 5000);
        // Bindings per channel.
        many.join("too-wide", bob.token,
                  {{"postgres_changes", QJsonArray(bindings) << bindings.first()}});
        QTRY_COMPARE_WITH_TIMEOUT(replies(many, "error"), 2, 5000);

        // Sockets per user.
        std::vector<std::unique_ptr<PhoenixClient>> sockets;
        // `many` already holds one socket that joined as alice, so these maxSocketsPerUser - 1
        // sockets bring her to the cap.
        for (int i = 0; i < limits.maxSocketsPerUser - 1; ++i) {
            sockets.push_back(std::make_unique<PhoenixClient>(ts->server->port(), key()));
            sockets.back()->join("s", alice.token);
        }
        for (const auto &socket : sockets)
            QTRY_COMPARE_WITH_TIMEOUT(replies(*socket, "ok"), 1, 5000);
        PhoenixClient extra(ts->server->port(), key());
        // A further socket joining as alice is refused with "Too many connections".
        extra.join("s", alice.token);
        QTRY_COMPARE_WITH_TIMEOUT(replies(extra, "error"), 1, 5000);
        QVERIFY(lastReason(extra).contains("Too many connections"));
        extra.frames.clear();
        // The same refused socket can still join as bob, so the connection cap is counted per user
        // at join time.
        extra.join("s", bob.token);
        QTRY_COMPARE_WITH_TIMEOUT(replies(extra, "ok"), 1, 5000);
        // A closed socket frees its place.
        sockets.back()->socket.close();
        sockets.pop_back();
        // The remaining socket list, plus `many` and `extra`, is the expected count once the hub
        // has dropped the closed connection.
        QTRY_COMPARE_WITH_TIMEOUT(ts->server->realtime().connectionCount(), int(sockets.size()) + 2,
                                  5000);
        extra.frames.clear();
        // With one of her sockets gone, alice's join on `extra` now succeeds.
        extra.join("t", alice.token);
        QTRY_COMPARE_WITH_TIMEOUT(replies(extra, "ok"), 1, 5000);
    }

    void presenceTracksAreRateLimited()
    {
        const User alice = ts->registerUser("alice");
        const tolvan::server::RealtimeHub::Limits limits;
        PhoenixClient client(ts->server->port(), key());
        joinPresence(client, "presence:online", alice);
        client.frames.clear();
        // Twenty tracks beyond the allowed burst, sent back to back.
        const int sent = limits.presenceTrackBurst + 20;
        for (int i = 0; i < sent; ++i)
            track(client, "presence:online", {{"status", "online"}, {"n", i}});
        // Every track gets a reply, either ok or error, so nothing is silently dropped.
        QTRY_COMPARE_WITH_TIMEOUT(replies(client, "ok") + replies(client, "error"), sent, 5000);
        // At least ten of the twenty extra tracks are refused; the margin tolerates tokens
        // refilled while the burst is sent.
        QVERIFY(replies(client, "error") >= 10);
        QVERIFY(lastReason(client).contains("presence"));
        // Rate-limited tracks are answered with errors, and the connection itself stays open.
        QCOMPARE(client.socket.state(), QAbstractSocket::ConnectedState);
    }

    // A burst of joins is answered, or, beyond the frame rate, ends with the policy code after
    // the joins before it were answered; never an abnormal close.
    void burstOfJoinsIsAnsweredOrRefusedWithPolicyCode()
    {
        const User alice = ts->registerUser("alice");
        const tolvan::server::RealtimeHub::Limits limits;
        PhoenixClient client(ts->server->port(), key());
        // Records the disconnect signal so the check below can tell a close by the hub from a
        // burst that was fully answered.
        QSignalSpy closed(&client.socket, &QWebSocket::disconnected);
        const int sent = limits.frameBurst + 100;
        // Only ten distinct topics are used, c0 to c9, and each is joined again and again.
        for (int i = 0; i < sent; ++i)
            client.join(QString("c%1").arg(i % 10), alice.token,
                        {{"presence", QJsonObject{{"key", alice.id}}}});
        // Either outcome ends the wait: every join answered ok, or the socket closed.
        QTRY_VERIFY_WITH_TIMEOUT(closed.count() > 0 || replies(client, "ok") == sent, 10000);
        if (closed.count() > 0) {
            // When the hub cuts the burst short it must use the policy-violation close code, not
            // an abnormal close.
            QCOMPARE(client.socket.closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
            // Joins sent before the limit was crossed were still answered before the close.
            QVERIFY(replies(client, "ok") >= limits.frameBurst - 1);
        }
    }

    void floodsAndMalformedFramesAreHandled()
    {
        PhoenixClient client(ts->server->port(), key());
        // Text that is not valid JSON must be answered with an error frame, not a close.
        client.socket.sendTextMessage("[not json");
        // A binary message must also be answered with an error frame.
        client.socket.sendBinaryMessage(QByteArray("\x03\x00\x00\x00\x00\x00\x01", 7));
        // Both malformed messages get a reply each, and both replies carry error status.
        QTRY_COMPARE_WITH_TIMEOUT(client.frames.size(), 2, 5000);
        for (const QJsonObject &f : client.frames)
            QCOMPARE(f.value("payload").toObject().value("status").toString(), QString("error"));
        QSignalSpy closed(&client.socket, &QWebSocket::disconnected);
        // A thousand heartbeats sent at once exceed the frame rate.
        for (int i = 0; i < 1000; ++i)
            client.push("phoenix", "heartbeat", {});
        // The count check covers a disconnect already signalled before wait() started.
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
        // With a one-byte read buffer, Qt stops pulling data from the OS once a byte is buffered
        // and nothing reads it. The server's writes then back up on its side.
        raw.setReadBufferSize(1);
        // A hand-written WebSocket upgrade request carrying the anonymous key as apikey.
        raw.write(
            QStringLiteral(
                "GET /realtime/v1/websocket?apikey=%1&vsn=1.0.0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                "dGhlIHNhbXBsZSBub25jZQ==\r\n"
                "Sec-WebSocket-Version: 13\r\n\r\n")
                .arg(key())
                .toUtf8());
        // A phx_join frame for topic "slow" with bob's token and a messages subscription, so each
        // message alice posts produces a notice for this connection.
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
        // Per the WebSocket framing rules: a final text frame, then a masked payload whose length
        // follows in two bytes. A 300-byte join would give 0x01 and 0x2C there.
        frame.append(char(0x81));
        frame.append(char(0x80 | 126));
        frame.append(char(join.size() >> 8));
        frame.append(char(join.size() & 0xff));
        frame.append(QByteArray(4, '\0')); // zero mask
        // Under an all-zero mask the payload bytes go out unchanged, so the JSON can be appended
        // as is.
        frame.append(join);
        // Lets the upgrade complete before the join frame arrives; the handshake response is never
        // read.
        QTest::qWait(200);
        raw.write(frame);
        // The raw socket is the only realtime connection in this test.
        QTRY_COMPARE_WITH_TIMEOUT(ts->server->realtime().connectionCount(), 1, 3000);
        const QString big(9000, u'x');
        // Posts up to 2000 large messages, and stops as soon as the hub has dropped the connection
        // that does not read.
        for (int i = 0; i < 2000 && ts->server->realtime().connectionCount() > 0; ++i)
            ts->client->post("/api/messages",
                             {{"conversationId", conversationId}, {"content", big}}, alice.token);
        // The hub drops the stalled consumer instead of buffering for it without bound.
        QTRY_COMPARE_WITH_TIMEOUT(ts->server->realtime().connectionCount(), 0, 5000);
        // The service keeps serving.
        QCOMPARE(ts->client->get("/api/auth/me", alice.token).status, 200);
    }
};

// Runs the tests without a GUI application, since only sockets and an event loop are needed.
QTEST_GUILESS_MAIN(RealtimeTest)
#include "tst_realtime.moc"
