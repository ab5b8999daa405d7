// Service API integration tests: a real server on a random loopback port, several users, every
// endpoint's main path, its refusals and the access rules.

#include "api/authhandler.h"
#include "api/contacthandler.h"
#include "api/userviews.h"
#include "serviceprotocol.h"
#include "testsupport.h"
#include "util/jwt.h"

#include <QJsonArray>
#include <QTest>

using namespace testsupport;

// Each test slot gets its own TestServer, made in init and destroyed in cleanup, so no users or
// rows carry over from one slot to the next. c() is that server's client. Helpers build contact
// states only through the public endpoints, the same way users would.
class ServerApiTest : public QObject
{
    Q_OBJECT

private:
    // Recreated by init before every slot and released by cleanup after it.
    std::unique_ptr<TestServer> ts;
    // Only valid between init and cleanup, while ts holds a server.
    Client &c() { return *ts->client; }

    /// The id of `owner`'s contact row for `otherId`, of any status (empty when there is none).
    QString contactRow(const User &owner, const QString &otherId)
    {
        // Reads the owner's whole contact list with no status filter, so pending, accepted and
        // blocked rows all count. The first row whose contactUserId matches is returned.
        for (const auto &value :
             c().get("/api/contacts", owner.token).data().value("contacts").toArray())
            if (value.toObject().value("contactUserId").toString() == otherId)
                return value.toObject().value("id").toString();
        // Callers check for non-empty before using the id, because an empty id would build a wrong
        // path.
        return {};
    }
    /// Puts `a` (the sender or viewer) and `b` in `relation`, as the two users' own actions make
    /// it, starting from no relationship.
    void relate(const User &a, const User &b, const QString &relation)
    {
        // A failing QCOMPARE inside this lambda returns only from the lambda. The test is still
        // marked failed, but relate goes on with its next step.
        const auto request = [&](const User &from, const User &to) {
            QCOMPARE(
                c().post("/api/contacts/request", {{"contactEmail", to.email}}, from.token).status,
                201);
        };
        // Blocking acts on an existing row, so the owner must already have one for the other user,
        // whether pending or accepted.
        const auto block = [&](const User &owner, const User &other) {
            const QString row = contactRow(owner, other.id);
            QVERIFY(!row.isEmpty());
            QCOMPARE(c().post("/api/contacts/" + row + "/block", {}, owner.token).status, 200);
        };
        // "none" leaves the two users with no rows at all.
        if (relation == "none") {
        } else if (relation == "pending") {
            request(a, b);
        } else if (relation == "own block on a pending request") {
            request(a, b);
            block(a, b);
        } else if (relation == "accepted") {
            // makeContacts gives an accepted pair. The test only relies on it returning a
            // non-empty id.
            QVERIFY(!ts->makeContacts(a, b).isEmpty());
        } else if (relation == "blocked by the other") {
            QVERIFY(!ts->makeContacts(a, b).isEmpty());
            // b blocks a on an accepted pair. The "blocked the other" branch below is the mirror
            // case.
            block(b, a);
        } else if (relation == "blocked the other") {
            QVERIFY(!ts->makeContacts(a, b).isEmpty());
            block(a, b);
        } else {
            // An unknown name fails the test, so a typo in a data table cannot pass silently as
            // "none".
            QFAIL(qPrintable("unknown relation " + relation));
        }
    }

private slots:
    void init()
    {
        // A fresh server for every slot, so counters such as sign-in failures start from zero.
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
    }
    // Destroys the server and with it the state of this slot.
    void cleanup() { ts.reset(); }

    void clientAddressIsTheForwardedOneOnlyFromATrustedProxy()
    {
        const QList<QHostAddress> trusted{QHostAddress("127.0.0.1")};
        struct Case
        {
            const char *peer;
            QByteArray forwardedFor;
            const char *expected;
        };
        const QList<Case> cases{
            {"127.0.0.1", "203.0.113.7", "203.0.113.7"},
            // The client may send its own header; the proxy appends the real address last.
            {"127.0.0.1", "198.51.100.1, 203.0.113.7", "203.0.113.7"},
            {"127.0.0.1", "", "127.0.0.1"},
            {"127.0.0.1", "not-an-address", "127.0.0.1"},
            // Anyone else cannot choose the address they are counted under.
            {"192.0.2.9", "203.0.113.7", "192.0.2.9"},
        };
        // Calls AuthHandler::clientAddress directly on a hand-built request, so no network round
        // trip is involved.
        for (const Case &c : cases) {
            tolvan::server::HttpRequest request;
            request.remoteAddress = QHostAddress(QString::fromLatin1(c.peer));
            // An empty forwardedFor stands for a request without the header, not one with an empty
            // header.
            if (!c.forwardedFor.isEmpty())
                request.headers.insert("x-forwarded-for", c.forwardedFor);
            QCOMPARE(tolvan::server::AuthHandler::clientAddress(request, trusted),
                     QHostAddress(QString::fromLatin1(c.expected)));
        }
    }

    // Each row breaks exactly one rule while the other fields are valid. The test then checks the
    // exact error text the server returns.
    void registrationEnforcesTheRules_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        const QString ok = QStringLiteral("secret1");
        // A name of only spaces is reported as missing, not as too short.
        QTest::newRow("empty name") << "  "
                                    << "a@b.io" << ok << "Username is required";
        QTest::newRow("short name") << "ab"
                                    << "a@b.io" << ok << "Username must be at least 3 characters";
        // 21 characters is one over the 20-character name that registrationAndSignIn registers
        // successfully.
        QTest::newRow("long name")
            << QString(21, u'a') << "a@b.io" << ok << "Username must be less than 20 characters";
        QTest::newRow("space in name")
            << "ab cd"
            << "a@b.io" << ok
            << "Username can only contain letters, numbers, hyphens, and underscores";
        QTest::newRow("no email") << "abc"
                                  << "" << ok << "Email is required";
        // "a@b" has no dot, so it is refused as an address.
        QTest::newRow("no dot") << "abc"
                                << "a@b" << ok << "Please enter a valid email address";
        QTest::newRow("no password") << "abc"
                                     << "a@b.io"
                                     << ""
                                     << "Password is required";
        // 5 characters is one under the six in "secret1". The 51-character row is one over the
        // 50-character password accepted in registrationAndSignIn.
        QTest::newRow("short password") << "abc"
                                        << "a@b.io"
                                        << "12345"
                                        << "Password must be at least 6 characters";
        QTest::newRow("long password")
            << "abc"
            << "a@b.io" << QString(51, u'x') << "Password must be less than 50 characters";
    }
    void registrationEnforcesTheRules()
    {
        QFETCH(QString, username);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        const Reply r =
            c().post("/api/auth/register",
                     {{"username", username}, {"email", email}, {"password", password}});
        // Every rule break answers 400 with success false, not another error status.
        QCOMPARE(r.status, 400);
        QCOMPARE(r.success(), false);
        QCOMPARE(r.error(), error);
    }

    void registrationAndSignIn()
    {
        // Registers at the upper bounds: a 20-character name and a 50-character password. A
        // mixed-case email is used to check the stored form.
        const Reply r = c().post("/api/auth/register", {{"username", QString(20, u'z')},
                                                        {"email", "Zed@Example.test"},
                                                        {"password", QString(50, u'p')},
                                                        {"displayName", "Zed"}});
        QCOMPARE(r.status, 201);
        const QJsonObject user = r.data().value("user").toObject();
        QVERIFY(!r.data().value("token").toString().isEmpty());
        QVERIFY(!r.data().value("refreshToken").toString().isEmpty());
        // The email comes back lowercased, so later lookups can ignore case.
        QCOMPARE(user.value("email").toString(), QString("zed@example.test"));
        QCOMPARE(user.value("displayName").toString(), QString("Zed"));
        QVERIFY(!user.contains("passwordHash"));
        // Neither a hash field nor the text "argon2" appears anywhere in the raw reply body.
        QVERIFY(!r.raw.contains("argon2"));

        // The same email in a different case is a conflict.
        QCOMPARE(c().post("/api/auth/register", {{"username", "other"},
                                                 {"email", "zed@example.test"},
                                                 {"password", "secret1"}})
                     .status,
                 409);
        // A username differing only in case from the 20 'z' name is also 409, so username
        // uniqueness ignores case too.
        QCOMPARE(c().post("/api/auth/register", {{"username", QString(20, u'Z')},
                                                 {"email", "z2@example.test"},
                                                 {"password", "secret1"}})
                     .status,
                 409);

        // Sign-in accepts the email in uppercase and sets the presence status given with it.
        const Reply login = c().post("/api/auth/login", {{"email", "ZED@example.test"},
                                                         {"password", QString(50, u'p')},
                                                         {"presenceStatus", "busy"}});
        QCOMPARE(login.status, 200);
        QCOMPARE(login.data().value("user").toObject().value("presenceStatus").toString(),
                 QString("busy"));
        const QByteArray token = login.data().value("token").toString().toUtf8();
        const Reply me = c().get("/api/auth/me", token);
        QCOMPARE(me.data().value("user").toObject().value("id"), user.value("id"));
        // Neither a missing token nor a malformed one reaches a user.
        QCOMPARE(c().get("/api/auth/me").status, 401);
        QCOMPARE(c().get("/api/auth/me", "not.a.token").status, 401);
        // The password here is wrong for this account, yet the answer is 400, not 401. The
        // presence status is therefore checked before the credentials.
        QCOMPARE(c().post("/api/auth/login", {{"email", "zed@example.test"},
                                              {"password", "secret1"},
                                              {"presenceStatus", "sleeping"}})
                     .status,
                 400);
    }

    void signInFailuresAreVagueAndRateLimited()
    {
        const User alice = ts->registerUser("alice");
        // Unknown email and wrong password get the same status and the same message, so the reply
        // does not tell whether the account exists.
        const Reply unknown = c().post(
            "/api/auth/login", {{"email", "nobody@example.test"}, {"password", "secret-pass"}});
        const Reply wrong =
            c().post("/api/auth/login", {{"email", alice.email}, {"password", "wrong-pass"}});
        QCOMPARE(unknown.status, 401);
        QCOMPARE(wrong.status, 401);
        QCOMPARE(unknown.error(), QString("Invalid email or password"));
        QCOMPARE(wrong.error(), QString("Invalid email or password"));
        // Starts at 1 because the `wrong` attempt above already counted as one failure. For
        // example, with kMaxFailures 5 this loop adds 4, reaching 5 failures.
        for (int i = 1; i < tolvan::server::AuthHandler::kMaxFailures; ++i)
            c().post("/api/auth/login", {{"email", alice.email}, {"password", "wrong-pass"}});
        // At the limit, even the correct password is refused with 429.
        const Reply limited =
            c().post("/api/auth/login", {{"email", alice.email}, {"password", "secret-pass"}});
        QCOMPARE(limited.status, 429);
        QVERIFY(limited.error().startsWith("Too many failed sign-in attempts"));
    }

    void serviceInfoTellsProtocolAndKey()
    {
        // Answered without a token; the key it gives is the one the session endpoints accept.
        const Reply info = c().get(tolvan::protocol::ServiceInfoPath);
        QCOMPARE(info.status, 200);
        QVERIFY(info.success());
        // A missing or non-numeric field reads as -1 here, not 0.
        QCOMPARE(info.data().value("protocolVersion").toInt(-1), tolvan::protocol::Version);
        QCOMPARE(info.data().value("service").toString(), QString("tolvan-server"));
        QVERIFY(!info.data().value("version").toString().isEmpty());
        const QByteArray key = info.data().value("anonKey").toString().toUtf8();
        QVERIFY(!key.isEmpty());

        const User alice = ts->registerUser("alice");
        const QByteArray body =
            QJsonDocument(QJsonObject{{"refresh_token", alice.refreshToken}}).toJson();
        // The key from the info reply is accepted, and any altered key is refused with 401.
        QCOMPARE(
            c().send("POST", "/auth/v1/token?grant_type=refresh_token", body, {}, {{"apikey", key}})
                .status,
            200);
        QCOMPARE(c().send("POST", "/auth/v1/token?grant_type=refresh_token", body, {},
                          {{"apikey", key + "x"}})
                     .status,
                 401);
    }

    void hostedSessionEndpoints()
    {
        const User alice = ts->registerUser("alice");
        const QByteArray key = ts->server->anonKey().toUtf8();
        const QByteArray body =
            QJsonDocument(QJsonObject{{"refresh_token", alice.refreshToken}}).toJson();
        // Without an apikey header the refresh is refused before the token is even looked at.
        QCOMPARE(c().send("POST", "/auth/v1/token?grant_type=refresh_token", body).status, 401);

        const Reply refreshed = c().send("POST", "/auth/v1/token?grant_type=refresh_token", body,
                                         {}, {{"apikey", key}});
        QCOMPARE(refreshed.status, 200);
        // Checks that each member name is present in the body; the values are not checked here.
        for (const char *member :
             {"access_token", "refresh_token", "expires_in", "expires_at", "token_type", "user"})
            QVERIFY2(refreshed.body.contains(member), member);
        QCOMPARE(refreshed.body.value("user").toObject().value("id").toString(), alice.id);
        const QString next = refreshed.body.value("refresh_token").toString();
        // Each refresh rotates the token, so the old one must not come back.
        QVERIFY(next != alice.refreshToken);

        const Reply user =
            c().send("GET", "/auth/v1/user", {},
                     refreshed.body.value("access_token").toString().toUtf8(), {{"apikey", key}});
        QCOMPARE(user.status, 200);
        QCOMPARE(user.body.value("email").toString(), alice.email);
        QCOMPARE(user.body.value("aud").toString(), QString("authenticated"));

        // Reusing the rotated token ends the whole session: the newest token stops working too.
        const Reply reused = c().send("POST", "/auth/v1/token?grant_type=refresh_token", body, {},
                                      {{"apikey", key}});
        QCOMPARE(reused.status, 400);
        // The reply names the cause as an error_code in the body.
        QCOMPARE(reused.body.value("error_code").toString(), QString("refresh_token_already_used"));
        const QByteArray nextBody = QJsonDocument(QJsonObject{{"refresh_token", next}}).toJson();
        // The newest token from the same session is refused as well.
        QCOMPARE(c().send("POST", "/auth/v1/token?grant_type=refresh_token", nextBody, {},
                          {{"apikey", key}})
                     .status,
                 400);
        // The access token from registration belongs to the ended session and is refused too.
        QCOMPARE(c().get("/api/auth/me", alice.token).status, 401);

        // Sign-out revokes the session's access token.
        const Reply login =
            c().post("/api/auth/login", {{"email", alice.email}, {"password", "secret-pass"}});
        const QByteArray token = login.data().value("token").toString().toUtf8();
        // Sign-out answers 204 with no content.
        QCOMPARE(
            c().send("POST", "/auth/v1/logout", QByteArray("{}"), token, {{"apikey", key}}).status,
            204);
        QCOMPARE(c().get("/api/auth/me", token).status, 401);
        const QByteArray loginRefresh =
            QJsonDocument(QJsonObject{{"refresh_token", login.data().value("refreshToken")}})
                .toJson();
        // After sign-out, the new session's refresh token is refused as well.
        QCOMPARE(c().send("POST", "/auth/v1/token?grant_type=refresh_token", loginRefresh, {},
                          {{"apikey", key}})
                     .status,
                 400);
    }

    void presenceAndProfile()
    {
        const User alice = ts->registerUser("alice");
        // Every value listed by presenceStatuses() is accepted.
        for (const QString &status : tolvan::server::presenceStatuses())
            QCOMPARE(
                c().put("/api/users/presence", {{"presenceStatus", status}}, alice.token).status,
                200);
        QCOMPARE(
            c().put("/api/users/presence", {{"presenceStatus", "sleeping"}}, alice.token).status,
            400);
        // A number is refused even as a presence status, not only unknown strings.
        QCOMPARE(c().put("/api/users/presence", {{"presenceStatus", 3}}, alice.token).status, 400);

        // The display name is trimmed. The message with quotes, a semicolon and a dash pair is
        // stored exactly as sent.
        const Reply updated = c().put(
            "/api/users/profile",
            {{"displayName", "  Alice A.  "}, {"personalMessage", "Hi 'all'; --"}}, alice.token);
        QCOMPARE(updated.status, 200);
        QCOMPARE(updated.data().value("user").toObject().value("displayName").toString(),
                 QString("Alice A."));
        QCOMPARE(updated.data().value("user").toObject().value("personalMessage").toString(),
                 QString("Hi 'all'; --"));
        // 51 characters is over the display-name limit, and 151 over the personal-message limit.
        QCOMPARE(
            c().put("/api/users/profile", {{"displayName", QString(51, u'x')}}, alice.token).status,
            400);
        QCOMPARE(
            c().put("/api/users/profile", {{"personalMessage", QString(151, u'x')}}, alice.token)
                .status,
            400);
        // A javascript: URL is refused as a picture, while a path under /default-profile-pictures/
        // is kept as given.
        QCOMPARE(c().put("/api/users/profile", {{"displayPictureUrl", "javascript:alert(1)"}},
                         alice.token)
                     .status,
                 400);
        const Reply picture = c().put(
            "/api/users/profile",
            {{"displayPictureUrl", "/default-profile-pictures/chess_pieces.png"}}, alice.token);
        QCOMPARE(picture.data().value("user").toObject().value("displayPictureUrl").toString(),
                 QString("/default-profile-pictures/chess_pieces.png"));
    }

    void contactRequestsAndRelationships()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob"),
                   eve = ts->registerUser("eve");
        // An unknown address gets a specific error text, not only a status.
        QCOMPARE(
            c().post("/api/contacts/request", {{"contactEmail", "ghost@example.test"}}, alice.token)
                .error(),
            QString("User with this email not found"));
        // A user cannot send a request to themself.
        QCOMPARE(
            c().post("/api/contacts/request", {{"contactEmail", alice.email}}, alice.token).status,
            400);
        QCOMPARE(
            c().post("/api/contacts/request", {{"contactEmail", bob.email}}, alice.token).status,
            201);
        // A repeated request to the same user is a conflict, not a second row.
        const Reply again =
            c().post("/api/contacts/request", {{"contactEmail", bob.email}}, alice.token);
        QCOMPARE(again.status, 409);
        QCOMPARE(again.error(), QString("Contact already exists"));

        // The request id found here is what accept and decline take as requestId.
        const QJsonArray requests =
            c().get("/api/contacts/pending", bob.token).data().value("requests").toArray();
        QCOMPARE(requests.size(), 1);
        const QString requestId = requests.first().toObject().value("id").toString();
        QCOMPARE(
            requests.first().toObject().value("contactUser").toObject().value("email").toString(),
            alice.email);
        QVERIFY(c().get("/api/contacts/pending", eve.token)
                    .data()
                    .value("requests")
                    .toArray()
                    .isEmpty());
        // Only the addressee can answer a request.
        QCOMPARE(c().post("/api/contacts/accept", {{"requestId", requestId}}, eve.token).status,
                 404);
        // The requester cannot accept their own request. The answer is 404, the same as for a
        // stranger.
        QCOMPARE(c().post("/api/contacts/accept", {{"requestId", requestId}}, alice.token).status,
                 404);
        QCOMPARE(c().post("/api/contacts/accept", {{"requestId", requestId}}, bob.token).status,
                 200);

        // Acceptance gives each side its own accepted row.
        const QJsonArray aliceContacts = c().get("/api/contacts?status=accepted", alice.token)
                                             .data()
                                             .value("contacts")
                                             .toArray();
        const QJsonArray bobContacts =
            c().get("/api/contacts?status=accepted", bob.token).data().value("contacts").toArray();
        QCOMPARE(aliceContacts.size(), 1);
        QCOMPARE(bobContacts.size(), 1);
        QCOMPARE(
            aliceContacts.first().toObject().value("contactUser").toObject().value("id").toString(),
            bob.id);
        QVERIFY(c().get("/api/contacts", eve.token).data().value("contacts").toArray().isEmpty());
        // An unknown status filter is refused, not ignored.
        QCOMPARE(c().get("/api/contacts?status=weird", alice.token).status, 400);

        // Blocking: the blocker shows as offline to the blocked user; strangers cannot touch the
        // row.
        const QString aliceContactId = aliceContacts.first().toObject().value("id").toString();
        // A stranger's block on someone else's row answers as if the row did not exist.
        QCOMPARE(
            c().post(QString("/api/contacts/%1/block").arg(aliceContactId), {}, eve.token).status,
            404);
        QCOMPARE(
            c().post(QString("/api/contacts/%1/block").arg(aliceContactId), {}, alice.token).status,
            200);
        // The blocker's row moves to the blocked list.
        QCOMPARE(c().get("/api/contacts?status=blocked", alice.token)
                     .data()
                     .value("contacts")
                     .toArray()
                     .size(),
                 1);
        // Bob's own row stays accepted, but alice's live status in it is hidden as offline.
        const QJsonObject seenByBob = c().get("/api/contacts?status=accepted", bob.token)
                                          .data()
                                          .value("contacts")
                                          .toArray()
                                          .first()
                                          .toObject();
        QCOMPARE(seenByBob.value("contactUser").toObject().value("presenceStatus").toString(),
                 QString("offline"));
        // Unblocking returns alice's row to the accepted list.
        QCOMPARE(c().post(QString("/api/contacts/%1/unblock").arg(aliceContactId), {}, alice.token)
                     .status,
                 200);
        QCOMPARE(c().get("/api/contacts?status=accepted", alice.token)
                     .data()
                     .value("contacts")
                     .toArray()
                     .size(),
                 1);

        // Removal ends the relationship on both sides.
        QCOMPARE(c().del(QString("/api/contacts/%1").arg(aliceContactId), eve.token).status, 404);
        // Alice's deletion removes bob's row as well.
        QCOMPARE(c().del(QString("/api/contacts/%1").arg(aliceContactId), alice.token).status, 200);
        QVERIFY(c().get("/api/contacts", alice.token).data().value("contacts").toArray().isEmpty());
        QVERIFY(c().get("/api/contacts", bob.token).data().value("contacts").toArray().isEmpty());

        // Declining removes the request.
        c().post("/api/contacts/request", {{"contactEmail", alice.email}}, eve.token);
        // Alice's earlier request was already answered, so her first pending request is eve's.
        const QString eveRequest = c().get("/api/contacts/pending", alice.token)
                                       .data()
                                       .value("requests")
                                       .toArray()
                                       .first()
                                       .toObject()
                                       .value("id")
                                       .toString();
        // Declining leaves eve with no row at all, not a declined one.
        QCOMPARE(c().post("/api/contacts/decline", {{"requestId", eveRequest}}, alice.token).status,
                 200);
        QVERIFY(c().get("/api/contacts/pending", alice.token)
                    .data()
                    .value("requests")
                    .toArray()
                    .isEmpty());
        QVERIFY(c().get("/api/contacts", eve.token).data().value("contacts").toArray().isEmpty());
    }

    void contactGroups()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob"),
                   eve = ts->registerUser("eve");
        const QString contactId = ts->makeContacts(alice, bob);
        QVERIFY(!contactId.isEmpty());
        // A whitespace-only name, a 51-character name and a non-string name are each refused.
        QCOMPARE(c().post("/api/contact-groups", {{"name", "   "}}, alice.token).status, 400);
        QCOMPARE(c().post("/api/contact-groups", {{"name", QString(51, u'g')}}, alice.token).status,
                 400);
        QCOMPARE(c().post("/api/contact-groups", {{"name", 5}}, alice.token).status, 400);
        // The stored name is trimmed, as the check below shows.
        const QJsonObject work =
            c().post("/api/contact-groups", {{"name", "  Work  "}}, alice.token)
                .data()
                .value("group")
                .toObject();
        const QJsonObject family =
            c().post("/api/contact-groups", {{"name", "Family"}}, alice.token)
                .data()
                .value("group")
                .toObject();
        QCOMPARE(work.value("name").toString(), QString("Work"));
        // A group created later gets a higher displayOrder than earlier ones.
        QVERIFY(family.value("displayOrder").toInt() > work.value("displayOrder").toInt());

        const QString workId = work.value("id").toString(),
                      familyId = family.value("id").toString();
        QCOMPARE(c().put("/api/contact-groups/" + workId, {{"name", "Office"}}, alice.token)
                     .data()
                     .value("group")
                     .toObject()
                     .value("name")
                     .toString(),
                 QString("Office"));
        // Another user's group answers 404 as if missing.
        QCOMPARE(c().put("/api/contact-groups/" + workId, {{"name", "Mine now"}}, eve.token).status,
                 404);
        // The reply lists groups by their new order, so family comes first.
        const QJsonArray reordered =
            c().put("/api/contact-groups/reorder",
                    {{"groupOrders",
                      QJsonArray{QJsonObject{{"groupId", familyId}, {"displayOrder", 0}},
                                 QJsonObject{{"groupId", workId}, {"displayOrder", 1}}}}},
                    alice.token)
                .data()
                .value("groups")
                .toArray();
        QCOMPARE(reordered.first().toObject().value("id").toString(), familyId);
        // One foreign group id in the list refuses the whole reorder with 404.
        QCOMPARE(c().put("/api/contact-groups/reorder",
                         {{"groupOrders",
                           QJsonArray{QJsonObject{{"groupId", workId}, {"displayOrder", 0}}}}},
                         eve.token)
                     .status,
                 404);

        // Sets the contact's groups to exactly this list, giving two memberships.
        const Reply set = c().put(
            "/api/contact-groups/contacts/bulk-update",
            {{"contactId", contactId}, {"groupIds", QJsonArray{workId, familyId}}}, alice.token);
        QCOMPARE(set.data().value("memberships").toArray().size(), 2);
        // Eve cannot change alice's contact, even to an empty list.
        QCOMPARE(c().put("/api/contact-groups/contacts/bulk-update",
                         {{"contactId", contactId}, {"groupIds", QJsonArray{}}}, eve.token)
                     .status,
                 404);
        QCOMPARE(c().get("/api/contact-groups/memberships", alice.token)
                     .data()
                     .value("memberships")
                     .toArray()
                     .size(),
                 2);
        QVERIFY(c().get("/api/contact-groups/memberships", eve.token)
                    .data()
                    .value("memberships")
                    .toArray()
                    .isEmpty());
        QVERIFY(
            c().get("/api/contact-groups", eve.token).data().value("groups").toArray().isEmpty());
        // Replacing the list with family alone removes the work membership.
        c().put("/api/contact-groups/contacts/bulk-update",
                {{"contactId", contactId}, {"groupIds", QJsonArray{familyId}}}, alice.token);
        const QJsonArray left = c().get("/api/contact-groups/memberships", alice.token)
                                    .data()
                                    .value("memberships")
                                    .toArray();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first().toObject().value("groupId").toString(), familyId);

        QCOMPARE(c().del("/api/contact-groups/" + familyId, eve.token).status, 404);
        // Deleting a group removes its memberships. Only the renamed Office group is left.
        QCOMPARE(c().del("/api/contact-groups/" + familyId, alice.token).status, 200);
        QVERIFY(c().get("/api/contact-groups/memberships", alice.token)
                    .data()
                    .value("memberships")
                    .toArray()
                    .isEmpty());
        QCOMPARE(
            c().get("/api/contact-groups", alice.token).data().value("groups").toArray().size(), 1);
    }

    void conversationsAndMessages()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob"),
                   eve = ts->registerUser("eve");
        const QString contactId = ts->makeContacts(alice, bob);
        // The bob entry in participants carries the contact row id that makeContacts returned, and
        // isAiBot false.
        const Reply created =
            c().post("/api/conversations",
                     {{"type", "one_on_one"}, {"participantIds", QJsonArray{bob.id}}}, alice.token);
        QCOMPARE(created.status, 201);
        const QJsonObject conversation = created.data().value("conversation").toObject();
        const QString id = conversation.value("id").toString();
        QCOMPARE(conversation.value("type").toString(), QString("one_on_one"));
        QCOMPARE(conversation.value("participants").toArray().size(), 2);
        bool sawContact = false;
        for (const auto &p : conversation.value("participants").toArray())
            if (p.toObject().value("id").toString() == bob.id) {
                sawContact = true;
                QCOMPARE(p.toObject().value("contactId").toString(), contactId);
                QCOMPARE(p.toObject().value("isAiBot").toBool(), false);
            }
        QVERIFY(sawContact);
        // Bob's lookup of the pair gives the same conversation, not a second one.
        QCOMPARE(ts->conversation(bob, alice.id), id);
        // Eve is not alice's contact, so she may not open a conversation with her.
        QCOMPARE(
            c().post("/api/conversations", {{"participantIds", QJsonArray{alice.id}}}, eve.token)
                .status,
            403);
        // Listing two other participants is refused.
        QCOMPARE(c().post("/api/conversations", {{"participantIds", QJsonArray{alice.id, bob.id}}},
                          alice.token)
                     .status,
                 400);

        // The sender is the token's user, whatever the body says.
        const Reply sent = c().post("/api/messages",
                                    {{"conversationId", id},
                                     {"content", "Robert'); DROP TABLE messages;--"},
                                     {"senderId", bob.id}},
                                    alice.token);
        QCOMPARE(sent.status, 201);
        QCOMPARE(sent.data().value("message").toObject().value("senderId").toString(), alice.id);
        QCOMPARE(sent.data().value("message").toObject().value("content").toString(),
                 QString("Robert'); DROP TABLE messages;--"));
        // Together with the message above, this makes 55: the SQL-like text first, then m0 to m53.
        for (int i = 0; i < 54; ++i)
            QCOMPARE(c().post("/api/messages",
                              {{"conversationId", id}, {"content", QString("m%1").arg(i)}},
                              alice.token)
                         .status,
                     201);

        // Pages come newest first. Fifty messages run from m53 down to m4, so the cursor is m4's
        // id.
        const QJsonArray page =
            c().get(QString("/api/conversations/%1/messages?limit=50").arg(id), bob.token)
                .data()
                .value("messages")
                .toArray();
        QCOMPARE(page.size(), 50);
        QCOMPARE(page.first().toObject().value("content").toString(), QString("m53"));
        const QString cursor = page.last().toObject().value("id").toString();
        // Before m4 come m3 to m0 and the first message, which is 5 in all. The oldest, the
        // SQL-like text, is last.
        const QJsonArray older =
            c().get(QString("/api/conversations/%1/messages?limit=50&beforeMessageId=%2")
                        .arg(id, cursor),
                    bob.token)
                .data()
                .value("messages")
                .toArray();
        QCOMPARE(older.size(), 5);
        // The first page says more follows, because 5 older messages remain.
        QCOMPARE(c().get(QString("/api/conversations/%1/messages?limit=50").arg(id), bob.token)
                     .data()
                     .value("hasMore")
                     .toBool(),
                 true);
        // A limit that exactly fits the 5 remaining messages reports no more.
        QCOMPARE(c().get(QString("/api/conversations/%1/messages?limit=5&beforeMessageId=%2")
                             .arg(id, cursor),
                         bob.token)
                     .data()
                     .value("hasMore")
                     .toBool(),
                 false);
        QCOMPARE(older.last().toObject().value("content").toString(),
                 QString("Robert'); DROP TABLE messages;--"));
        // A limit of 1000 returns all 55.
        QCOMPARE(c().get(QString("/api/conversations/%1/messages?limit=1000").arg(id), bob.token)
                     .data()
                     .value("messages")
                     .toArray()
                     .size(),
                 55);

        // What came after a message: newest first, from the oldest on when there is more than
        // asked (so the next request after the newest returned leaves no gap), with `hasMore`.
        const auto after = [&](const QString &cursor, int limit) {
            return c().get(QString("/api/conversations/%1/messages?limit=%2&afterMessageId=%3")
                               .arg(id)
                               .arg(limit)
                               .arg(cursor),
                           bob.token);
        };
        const auto contents = [](const Reply &r) {
            QStringList out;
            for (const auto &m : r.data().value("messages").toArray())
                out << m.toObject().value("content").toString();
            return out;
        };
        // Index 4 of the first page is m49 (m53, m52, m51, m50, m49).
        const QString m49 = page.at(4).toObject().value("id").toString();
        // Four messages follow m49. The oldest three come back in newest-first order, and hasMore
        // says m53 remains.
        const Reply first = after(m49, 3);
        QCOMPARE(contents(first), QStringList({"m52", "m51", "m50"}));
        QCOMPARE(first.data().value("hasMore").toBool(), true);
        // The next cursor is m52, the newest returned, so only m53 follows.
        const Reply rest =
            after(first.data().value("messages").toArray().first().toObject().value("id").toString(), 3);
        QCOMPARE(contents(rest), QStringList({"m53"}));
        QCOMPARE(rest.data().value("hasMore").toBool(), false);
        // Nothing follows the newest message, so the page is empty with hasMore false.
        const Reply none = after(page.first().toObject().value("id").toString(), 50);
        QCOMPARE(contents(none), QStringList());
        QCOMPARE(none.data().value("hasMore").toBool(), false);
        // The cursor is a message of this conversation, given one way only.
        QCOMPARE(after("' OR 1=1 --", 3).status, 400);
        QCOMPARE(after(QUuid::createUuid().toString(QUuid::WithoutBraces), 3).status, 400);
        // Giving both cursors at once is refused.
        QCOMPARE(c().get(QString("/api/conversations/%1/messages?afterMessageId=%2&"
                                 "beforeMessageId=%2")
                             .arg(id, m49),
                         bob.token)
                     .status,
                 400);

        // Counts are keyed by sender id. All 55 of alice's messages are unread for bob.
        QCOMPARE(c().get("/api/conversations/unread-counts", bob.token)
                     .data()
                     .value("counts")
                     .toObject()
                     .value(alice.id)
                     .toInt(),
                 55);
        // A user's own messages never count as unread for them.
        QVERIFY(c().get("/api/conversations/unread-counts", alice.token)
                    .data()
                    .value("counts")
                    .toObject()
                    .isEmpty());
        // The first mark-read reports 55. A repeat reports 0, since nothing is left unread.
        QCOMPARE(c().put(QString("/api/conversations/%1/read").arg(id), {}, bob.token)
                     .data()
                     .value("markedCount")
                     .toInt(),
                 55);
        QCOMPARE(c().put(QString("/api/conversations/%1/read").arg(id), {}, bob.token)
                     .data()
                     .value("markedCount")
                     .toInt(),
                 0);
        QVERIFY(c().get("/api/conversations/unread-counts", bob.token)
                    .data()
                    .value("counts")
                    .toObject()
                    .isEmpty());

        // A third user reads and changes nothing of the pair's conversation.
        QCOMPARE(c().get(QString("/api/conversations/%1/messages").arg(id), eve.token).status, 404);
        QCOMPARE(c().post("/api/messages", {{"conversationId", id}, {"content", "hi"}}, eve.token)
                     .status,
                 404);
        QCOMPARE(c().put(QString("/api/conversations/%1/read").arg(id), {}, eve.token).status, 404);
        QCOMPARE(c().post(QString("/api/conversations/%1/nudge").arg(id), {}, eve.token).status,
                 404);

        // A nudge is stored as a message whose metadata action is "nudge", with non-empty content.
        const Reply nudge = c().post(QString("/api/conversations/%1/nudge").arg(id), {}, bob.token);
        QCOMPARE(nudge.status, 201);
        QCOMPARE(nudge.data()
                     .value("message")
                     .toObject()
                     .value("metadata")
                     .toObject()
                     .value("action")
                     .toString(),
                 QString("nudge"));
        QVERIFY(!nudge.data().value("message").toObject().value("content").toString().isEmpty());
        // A second nudge right after the first is rate limited.
        QCOMPARE(c().post(QString("/api/conversations/%1/nudge").arg(id), {}, bob.token).status,
                 429);
    }

    void messageValidation()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        const QString id = ts->conversation(alice, bob.id);
        // Merges extra over the default body, so each check changes only the field it names.
        const auto send = [&](const QJsonObject &extra) {
            QJsonObject body{{"conversationId", id}, {"content", "x"}};
            for (auto it = extra.begin(); it != extra.end(); ++it)
                body.insert(it.key(), it.value());
            return c().post("/api/messages", body, alice.token).status;
        };
        // Whitespace-only content and non-string content are both refused.
        QCOMPARE(send({{"content", "   "}}), 400);
        QCOMPARE(send({{"content", 42}}), 400);
        // 10000 characters is the largest content accepted, and one more answers 413.
        QCOMPARE(send({{"content", QString(10001, u'a')}}), 413);
        QCOMPARE(send({{"content", QString(10000, u'a')}}), 201);
        // Clients cannot send system messages.
        QCOMPARE(send({{"messageType", "system"}}), 400);
        // Metadata must be an object.
        QCOMPARE(send({{"metadata", "nope"}}), 400);
        // Metadata claiming the nudge action is refused; nudges come only from the nudge endpoint.
        QCOMPARE(send({{"metadata", QJsonObject{{"action", "nudge"}}}}), 400);
        // An image message with a PNG data URL is accepted.
        QCOMPARE(
            send({{"messageType", "image"},
                  {"content", "Handwriting"},
                  {"metadata", QJsonObject{{"imageData", "data:image/png;base64,iVBORw0KGgo="}}}}),
            201);
        // A data URL of a non-image type is refused.
        QCOMPARE(send({{"messageType", "image"},
                       {"metadata", QJsonObject{{"imageData", "data:text/html,<b>"}}}}),
                 400);
        // About 1 MiB of base64 image data is over the size limit.
        QCOMPARE(send({{"messageType", "image"},
                       {"metadata", QJsonObject{{"imageData", "data:image/png;base64," +
                                                                  QString(1024 * 1024, u'A')}}}}),
                 413);
        // A wink with an https URL is accepted, while a javascript: URL is refused.
        QCOMPARE(send({{"messageType", "wink"},
                       {"content", "Sent a gif"},
                       {"metadata", QJsonObject{{"winkUrl", "https://media.example.test/a.gif"},
                                                {"winkType", "gif"}}}}),
                 201);
        QCOMPARE(
            send({{"messageType", "wink"}, {"metadata", QJsonObject{{"winkUrl", "javascript:x"}}}}),
            400);
        // A conversation id that is no id answers 404, not 400.
        QCOMPARE(send({{"conversationId", "' OR 1=1 --"}}), 404);

        // Truncated JSON and a JSON array instead of an object are both 400. A 5 MiB raw body is
        // 413 before any parsing result matters.
        QCOMPARE(c().send("POST", "/api/messages", "{\"conversationId\":", alice.token).status,
                 400);
        QCOMPARE(c().send("POST", "/api/messages", "[1,2]", alice.token).status, 400);
        QCOMPARE(
            c().send("POST", "/api/messages", QByteArray(5 * 1024 * 1024, 'x'), alice.token).status,
            413);
        // A path holding quote characters is just an unknown conversation.
        QCOMPARE(c().get("/api/conversations/' OR '1'='1/messages", alice.token).status, 404);
        QCOMPARE(c().get("/api/nothing-here", alice.token).status, 404);
    }

    void blockedSendersAreHeldBack()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        const QString aliceContact = ts->makeContacts(alice, bob);
        const QString id = ts->conversation(alice, bob.id);
        // Alice blocks bob; the reply is not checked.
        c().post(QString("/api/contacts/%1/block").arg(aliceContact), {}, alice.token);
        // Bob's send still answers 201, so the sender is not told of the block.
        QCOMPARE(
            c().post("/api/messages", {{"conversationId", id}, {"content", "let me in"}}, bob.token)
                .status,
            201);
        // Alice sees neither the message nor an unread count for it.
        QVERIFY(c().get(QString("/api/conversations/%1/messages").arg(id), alice.token)
                    .data()
                    .value("messages")
                    .toArray()
                    .isEmpty());
        QVERIFY(c().get("/api/conversations/unread-counts", alice.token)
                    .data()
                    .value("counts")
                    .toObject()
                    .isEmpty());
        // Bob, the sender, still sees his own message.
        QCOMPARE(c().get(QString("/api/conversations/%1/messages").arg(id), bob.token)
                     .data()
                     .value("messages")
                     .toArray()
                     .size(),
                 1);
    }

    // Who may open a conversation, and send messages and nudges into one, by the two users'
    // relationship; what is refused or withheld never reaches the recipient's pages or counts.
    void conversationsAndMessagesNeedTheRecipientsAcceptance_data()
    {
        QTest::addColumn<bool>("talkedBefore"); // contacts with a conversation, then `relation`
        QTest::addColumn<QString>("relation");
        QTest::addColumn<bool>("removedFirst"); // the recipient removed the sender before
        QTest::addColumn<int>("expected");      // the create (new) or send and nudge (before)
        QTest::addColumn<bool>("delivered");
        // Rows without talkedBefore test the create itself. The create must answer `expected`, and
        // the send and nudge follow only when it is 201.
        QTest::newRow("stranger") << false << "none" << false << 403 << false;
        QTest::newRow("pending request") << false << "pending" << false << 403 << false;
        QTest::newRow("own block on a pending request")
            << false << "own block on a pending request" << false << 403 << false;
        QTest::newRow("accepted") << false << "accepted" << false << 201 << true;
        // Removed rows start as contacts with a conversation. Bob then deletes alice and the
        // relation is built again from nothing.
        QTest::newRow("removed") << true << "none" << true << 403 << false;
        QTest::newRow("removed, asked again") << true << "pending" << true << 403 << false;
        QTest::newRow("removed, own block on a new request")
            << true << "own block on a pending request" << true << 403 << false;
        // The send is accepted but held back from bob, as in blockedSendersAreHeldBack.
        QTest::newRow("blocked by the recipient")
            << true << "blocked by the other" << false << 201 << false;
        // A sender who blocked the recipient still has messages delivered.
        QTest::newRow("sender blocked the recipient")
            << true << "blocked the other" << false << 201 << true;
    }
    void conversationsAndMessagesNeedTheRecipientsAcceptance()
    {
        QFETCH(bool, talkedBefore);
        QFETCH(QString, relation);
        QFETCH(bool, removedFirst);
        QFETCH(int, expected);
        QFETCH(bool, delivered);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob"),
                   eve = ts->registerUser("eve");
        QString id;
        if (talkedBefore) {
            QVERIFY(!ts->makeContacts(alice, bob).isEmpty());
            id = ts->conversation(alice, bob.id);
            QVERIFY(!id.isEmpty());
            // Bob's removal ends both rows, as shown in contactRequestsAndRelationships, so relate
            // below starts from no relationship.
            if (removedFirst)
                QCOMPARE(c().del("/api/contacts/" + contactRow(bob, alice.id), bob.token).status,
                         200);
            // These two relations keep the accepted pair from makeContacts and only add a block.
            // relate would call makeContacts a second time.
            if (relation == "blocked by the other" || relation == "blocked the other") {
                const User &owner = relation == "blocked the other" ? alice : bob;
                const User &other = relation == "blocked the other" ? bob : alice;
                QCOMPARE(c().post("/api/contacts/" + contactRow(owner, other.id) + "/block", {},
                                  owner.token)
                             .status,
                         200);
            } else {
                relate(alice, bob, relation);
            }
        } else {
            relate(alice, bob, relation);
            const Reply created = c().post("/api/conversations",
                                           {{"participantIds", QJsonArray{bob.id}}}, alice.token);
            // The create must answer `expected`. A refused create has no id, so the slot ends
            // there.
            QCOMPARE(created.status, expected);
            id = created.data().value("conversation").toObject().value("id").toString();
            if (expected != 201)
                return;
        }
        const Reply sent =
            c().post("/api/messages", {{"conversationId", id}, {"content", "hi"}}, alice.token);
        // The send and the nudge answer the same status.
        QCOMPARE(sent.status, expected);
        QCOMPARE(c().post("/api/conversations/" + id + "/nudge", {}, alice.token).status, expected);
        const auto bobMessages = c().get("/api/conversations/" + id + "/messages", bob.token)
                                     .data()
                                     .value("messages")
                                     .toArray();
        // Delivery means both the message and the nudge reach bob's page and unread count;
        // otherwise neither does.
        QCOMPARE(bobMessages.size(), delivered ? 2 : 0);
        QCOMPARE(c().get("/api/conversations/unread-counts", bob.token)
                     .data()
                     .value("counts")
                     .toObject()
                     .value(alice.id)
                     .toInt(),
                 delivered ? 2 : 0);
        // A third user never gets in.
        QCOMPARE(
            c().post("/api/messages", {{"conversationId", id}, {"content", "x"}}, eve.token).status,
            404);
    }

    // What a user sees of another user's live details (status, last_seen, personal message)
    // in the contact list, the pending list and a conversation's participants.
    void liveDetailsOnlyForAcceptedContacts_data()
    {
        QTest::addColumn<QString>("relation"); // alice's relationship to bob
        QTest::addColumn<bool>("shown");
        QTest::newRow("pending request") << "pending" << false;
        QTest::newRow("own block on a pending request")
            << "own block on a pending request" << false;
        QTest::newRow("accepted") << "accepted" << true;
        QTest::newRow("blocked by the other") << "blocked by the other" << false;
        QTest::newRow("blocked the other") << "blocked the other" << true;
    }
    void liveDetailsOnlyForAcceptedContacts()
    {
        QFETCH(QString, relation);
        QFETCH(bool, shown);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        // Bob sets live details before any relationship exists, so only the relation decides
        // whether alice sees them.
        QCOMPARE(c().put("/api/users/presence", {{"presenceStatus", "busy"}}, bob.token).status,
                 200);
        QCOMPARE(
            c().put("/api/users/profile", {{"personalMessage", "at the lake"}}, bob.token).status,
            200);
        relate(alice, bob, relation);
        QJsonObject seen;
        // Reads alice's unfiltered list, so bob is found whatever the row's status.
        for (const auto &value :
             c().get("/api/contacts", alice.token).data().value("contacts").toArray())
            if (value.toObject().value("contactUserId").toString() == bob.id)
                seen = value.toObject().value("contactUser").toObject();
        QCOMPARE(seen.value("id").toString(), bob.id);
        QCOMPARE(seen.value("displayName").toString(), QString("bob"));
        QCOMPARE(seen.value("presenceStatus").toString(), QString(shown ? "busy" : "offline"));
        // toString of a null or missing value is also empty, so this check allows either form.
        QCOMPARE(seen.value("personalMessage").toString(), QString(shown ? "at the lake" : ""));
        QCOMPARE(seen.value("lastSeen").isNull(), !shown);

        // The other way round: a request shows its requester without live details.
        if (relation == "pending") {
            // Alice sets a message so there is something to hide from bob.
            QCOMPARE(
                c().put("/api/users/profile", {{"personalMessage", "asking"}}, alice.token).status,
                200);
            const QJsonObject requester = c().get("/api/contacts/pending", bob.token)
                                              .data()
                                              .value("requests")
                                              .toArray()
                                              .first()
                                              .toObject()
                                              .value("contactUser")
                                              .toObject();
            QCOMPARE(requester.value("id").toString(), alice.id);
            QCOMPARE(requester.value("presenceStatus").toString(), QString("offline"));
            // Here the hidden message must be null, not merely empty.
            QVERIFY(requester.value("personalMessage").isNull());
            QVERIFY(requester.value("lastSeen").isNull());
        }
        if (relation.startsWith("blocked")) {
            // Participants of the conversation they had before follow the same rule.
            const Reply conversation = c().post(
                "/api/conversations", {{"participantIds", QJsonArray{bob.id}}}, alice.token);
            QCOMPARE(conversation.status, 201);
            for (const auto &p : conversation.data()
                                     .value("conversation")
                                     .toObject()
                                     .value("participants")
                                     .toArray())
                if (p.toObject().value("id").toString() == bob.id)
                    QCOMPARE(p.toObject().value("personalMessage").toString(),
                             QString(shown ? "at the lake" : ""));
        }
    }

    void askingAgainAfterADeclineWaitsForTheWindow()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        const auto ask = [&] {
            return c().post("/api/contacts/request", {{"contactEmail", bob.email}}, alice.token);
        };
        const auto declineAll = [&] {
            for (const auto &value :
                 c().get("/api/contacts/pending", bob.token).data().value("requests").toArray())
                QCOMPARE(c().post("/api/contacts/decline",
                                  {{"requestId", value.toObject().value("id")}}, bob.token)
                             .status,
                         200);
        };
        // After a decline, a new request is refused with 429 and an error mentioning the decline.
        // No pending request is created.
        QCOMPARE(ask().status, 201);
        declineAll();
        const Reply refused = ask();
        QCOMPARE(refused.status, 429);
        QVERIFY(refused.error().contains("declined"));
        QVERIFY(c().get("/api/contacts/pending", bob.token)
                    .data()
                    .value("requests")
                    .toArray()
                    .isEmpty());
        // Once the window has passed, alice may ask again.
        const QString longAgo =
            QDateTime::currentDateTimeUtc()
                .addSecs(-tolvan::server::ContactHandler::kRequestAfterDeclineSecs - 60)
                .toString(Qt::ISODateWithMs);
        ts->server->database().exec(
            "UPDATE contact_request_declines SET declined_at = ? WHERE user_id = ?",
            {longAgo, alice.id});
        QCOMPARE(ask().status, 201);
        // A second decline starts a new window.
        declineAll();
        QCOMPARE(ask().status, 429);
        // When bob asks alice in the meantime, her request accepts his.
        QCOMPARE(
            c().post("/api/contacts/request", {{"contactEmail", alice.email}}, bob.token).status,
            201);
        // Alice's request then accepts bob's instead of being refused, leaving one accepted
        // contact.
        QCOMPARE(ask().status, 201);
        QCOMPARE(c().get("/api/contacts?status=accepted", alice.token)
                     .data()
                     .value("contacts")
                     .toArray()
                     .size(),
                 1);
    }

    // The per-address limit keeps guessing slow, but never locks out a correct password of an
    // account that has not reached its own limit.
    void signInLockOutSparesCorrectPasswords()
    {
        const User alice = ts->registerUser("alice");
        // Each attempt uses a different unknown address. All of these are answered 401 and the
        // next one 429, so the per-address limit is this count.
        for (int i = 0; i < tolvan::server::AuthHandler::kMaxFailures * 10; ++i)
            QCOMPARE(c().post("/api/auth/login", {{"email", QString("guess%1@example.test").arg(i)},
                                                  {"password", "wrong-pass"}})
                         .status,
                     401);
        const Reply guess = c().post(
            "/api/auth/login", {{"email", "one-more@example.test"}, {"password", "wrong-pass"}});
        QCOMPARE(guess.status, 429);
        QVERIFY(guess.error().startsWith("Too many failed sign-in attempts"));
        // The address is now limited, but alice's correct password still signs in.
        QCOMPARE(c().post("/api/auth/login", {{"email", alice.email}, {"password", "secret-pass"}})
                     .status,
                 200);
        // The account's own limit still holds.
        for (int i = 0; i < tolvan::server::AuthHandler::kMaxFailures; ++i)
            QCOMPARE(
                c().post("/api/auth/login", {{"email", alice.email}, {"password", "wrong-pass"}})
                    .status,
                429);
        // After kMaxFailures such guesses, her correct password is refused as well.
        QCOMPARE(c().post("/api/auth/login", {{"email", alice.email}, {"password", "secret-pass"}})
                     .status,
                 429);
    }

    void dataFilesAreTheOwnersAlone()
    {
        const User alice = ts->registerUser("alice");
        QCOMPARE(
            c().put("/api/users/profile", {{"personalMessage", "private"}}, alice.token).status,
            200);
        // All group and other permission bits. None may be set on the data directory or its files.
        const auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                            QFileDevice::WriteOther | QFileDevice::ExeOther;
        const auto dir = QFile::permissions(ts->dir.path());
        // The owner must still be able to enter the directory.
        QVERIFY(dir & QFileDevice::ExeOwner);
        QCOMPARE(dir & others, QFileDevice::Permissions());
        QStringList files{"jwt-secret"};
        // The database files exist in this directory only when Postgres is not used.
        if (!testsupport::wantsPostgres())
            files << "tolvan.db"
                  << "tolvan.db-wal"
                  << "tolvan.db-shm";
        for (const QString &name : files) {
            const QString path = ts->dir.filePath(name);
            QVERIFY2(QFile::exists(path), qPrintable(path));
            QCOMPARE(QFile::permissions(path) & others, QFileDevice::Permissions());
        }
    }

    // Limits on what a message may carry, for every message type, and on JSON nesting.
    void messageSizeAndNestingLimits_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<int>("extraBytes");
        QTest::addColumn<int>("nesting");
        QTest::addColumn<int>("status");
        // 15000 extra bytes of metadata pass, and 17000 exceed the limit, for every type.
        QTest::newRow("text within") << "text" << 15000 << 0 << 201;
        QTest::newRow("text metadata over") << "text" << 17000 << 0 << 413;
        QTest::newRow("image metadata over") << "image" << 17000 << 0 << 413;
        // The 100000-character image data added for images does not count against the limit that
        // 17000 extra bytes exceed.
        QTest::newRow("image within") << "image" << 15000 << 0 << 201;
        QTest::newRow("wink metadata over") << "wink" << 17000 << 0 << 413;
        // Sixty nested arrays pass, and 70 are refused with 400.
        QTest::newRow("nested 60") << "text" << 0 << 60 << 201;
        QTest::newRow("nested 70") << "text" << 0 << 70 << 400;
        QTest::newRow("nested 1021") << "text" << 0 << 1021 << 400;
    }
    void messageSizeAndNestingLimits()
    {
        QFETCH(QString, type);
        QFETCH(int, extraBytes);
        QFETCH(int, nesting);
        QFETCH(int, status);
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        const QString id = ts->conversation(alice, bob.id);
        // `extra` is the string whose length the data row sets.
        QJsonObject metadata{{"extra", QString(extraBytes, u'x')}};
        if (type == "image")
            metadata.insert("imageData", "data:image/png;base64," + QString(100000, u'A'));
        if (type == "wink")
            metadata.insert("winkUrl", "/media/gifs/wave.gif");
        // QJsonObject writes keys in sorted order, so "metadata" comes last. The compact text
        // therefore ends with the metadata object's brace and then the body's.
        QByteArray body = QJsonDocument(QJsonObject{{"conversationId", id},
                                                    {"content", "hi"},
                                                    {"messageType", type},
                                                    {"metadata", metadata}})
                              .toJson(QJsonDocument::Compact);
        if (nesting > 0) {
            body.chop(2); // "}}": the metadata object and the body
            // The arrays go inside metadata, so the whole body nests two levels deeper than
            // `nesting`. For example, 60 arrays give a depth of 62.
            body += ",\"deep\":" + QByteArray(nesting, '[') + QByteArray(nesting, ']') + "}}";
        }
        QCOMPARE(c().send("POST", "/api/messages", body, alice.token).status, status);
        const QJsonArray page = c().get("/api/conversations/" + id + "/messages", bob.token)
                                    .data()
                                    .value("messages")
                                    .toArray();
        // A refused body leaves no message for bob.
        QCOMPARE(page.size(), status == 201 ? 1 : 0);
    }

    void pagesHaveABoundedSize()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        const QString id = ts->conversation(alice, bob.id);
        const int sent = 10;
        // Each picture is about a million characters. Ten of them are about 10 MB, more than one
        // page may carry, so the server has to cut pages short.
        const QString picture = "data:image/png;base64," + QString(1000 * 1000, u'A');
        for (int i = 0; i < sent; ++i)
            QCOMPARE(c().post("/api/messages",
                              {{"conversationId", id},
                               {"content", QString::number(i)},
                               {"messageType", "image"},
                               {"metadata", QJsonObject{{"imageData", picture}}}},
                              alice.token)
                         .status,
                     201);
        // Every page stays within its budget; paging on from the oldest reaches every message.
        QStringList seen;
        QString before;
        // At most `sent` rounds, which stops the loop even if pages never advance.
        for (int round = 0; round < sent && seen.size() < sent; ++round) {
            const Reply page = c().get("/api/conversations/" + id + "/messages?limit=100" +
                                           (before.isEmpty() ? "" : "&beforeMessageId=" + before),
                                       bob.token);
            // A page's raw body stays within 5 MiB.
            QVERIFY(page.raw.size() <= 5 * 1024 * 1024);
            const QJsonArray messages = page.data().value("messages").toArray();
            QVERIFY(!messages.isEmpty());
            // limit=100 would allow all 10 messages, so this shows the size budget, not the limit,
            // ended the page.
            QVERIFY(messages.size() < sent);
            for (const auto &m : messages)
                seen.append(m.toObject().value("content").toString());
            // A page ended early by its budget still says that older messages follow.
            QCOMPARE(page.data().value("hasMore").toBool(), seen.size() < sent);
            before = messages.last().toObject().value("id").toString();
        }
        QCOMPARE(seen.size(), sent);
        // Newest first: the first seen is "9" and the last "0".
        QCOMPARE(seen.first(), QString::number(sent - 1));
        QCOMPARE(seen.last(), QString("0"));
    }

    // Tokens of users that do not exist, and tokens spelled with padding, are refused as tokens.
    void tokensOfNoUserOrWithPaddingAreRefused()
    {
        const User alice = ts->registerUser("alice"), bob = ts->registerUser("bob");
        ts->makeContacts(alice, bob);
        const QString id = ts->conversation(alice, bob.id);
        QFile secretFile(ts->dir.filePath("jwt-secret"));
        QVERIFY(secretFile.open(QIODevice::ReadOnly));
        // The signing key is read from the data directory as base64. Tokens signed with it carry a
        // valid signature.
        const tolvan::server::Jwt jwt(QByteArray::fromBase64(secretFile.readAll().trimmed()));
        // A correctly signed, unexpired token for a random user id that has no account.
        const QByteArray nobody =
            jwt.sign({{"sub", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"role", "authenticated"},
                      {"session_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"exp", QDateTime::currentSecsSinceEpoch() + 600}});
        // Appending "=" or "==" to a valid token is refused, not stripped.
        for (const QByteArray &token : {nobody, alice.token + "==", alice.token + "="}) {
            QCOMPARE(c().get("/api/auth/me", token).status, 401);
            QCOMPARE(
                c().post("/api/messages", {{"conversationId", id}, {"content", "x"}}, token).status,
                401);
            QCOMPARE(c().put("/api/users/presence", {{"presenceStatus", "busy"}}, token).status,
                     401);
            QCOMPARE(c().post("/api/conversations", {{"participantIds", QJsonArray{bob.id}}}, token)
                         .status,
                     401);
        }
        // The unpadded token still works, so the refusals came from the changes.
        QCOMPARE(c().get("/api/auth/me", alice.token).status, 200);
    }

    void botsAnswer()
    {
        const User alice = ts->registerUser("alice");
        const QJsonArray bots = c().get("/api/bots", alice.token).data().value("bots").toArray();
        // At least three bots. The first must be an AI bot shown online with a picture.
        QVERIFY(bots.size() >= 3);
        const QJsonObject bot = bots.first().toObject();
        QVERIFY(bot.value("isAiBot").toBool());
        QCOMPARE(bot.value("presenceStatus").toString(), QString("online"));
        QVERIFY(!bot.value("displayPictureUrl").toString().isEmpty());
        QCOMPARE(c().get("/api/bots").status, 401);
        // A bot's email cannot be used to sign in.
        QCOMPARE(
            c().post("/api/auth/login", {{"email", bot.value("email")}, {"password", "anything"}})
                .status,
            401);

        const QString id = ts->conversation(alice, bot.value("id").toString());
        QVERIFY(!id.isEmpty());
        QCOMPARE(c().post("/api/messages",
                          {{"conversationId", id}, {"content", "Hello there! What is 6 * 7?"}},
                          alice.token)
                     .status,
                 201);
        QJsonArray messages;
        // Polls for up to 8000 ms until two messages exist: alice's and the bot's reply.
        QTRY_VERIFY_WITH_TIMEOUT(
            (messages = c().get(QString("/api/conversations/%1/messages").arg(id), alice.token)
                            .data()
                            .value("messages")
                            .toArray())
                    .size() == 2,
            8000);
        // Pages come newest first, so the first message is the bot's answer.
        const QJsonObject answer = messages.first().toObject();
        QCOMPARE(answer.value("senderId").toString(), bot.value("id").toString());
        QVERIFY(answer.value("content").toString().contains("42"));
    }
};

QTEST_GUILESS_MAIN(ServerApiTest)
#include "tst_serverapi.moc"
