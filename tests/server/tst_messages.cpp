// What the parties do with messages already sent: replies, edits and deletions within their
// window, hiding for oneself, reactions, read receipts and search, with who may do each, the
// stored bytes a deletion removes and the row changes each one sends.

#include "api/conversationhandler.h"
#include "api/messagehandler.h"
#include "phoenixclient.h"
#include "storage/database.h"
#include "storage/directory.h"
#include "testsupport.h"

#include <algorithm>
#include <array>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTest>
#include <QUrl>

using namespace testsupport;

namespace {

// One second of 8 kHz mono silence as WAV.
QByteArray wavClip()
{
    // Builds a canonical PCM WAV by hand: the RIFF header, a 16-byte fmt chunk and a data chunk,
    // with every integer written little-endian as the format requires.
    QByteArray out = "RIFF";
    // Appends a 32-bit value lowest byte first.
    const auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    // Appends a 16-bit value lowest byte first.
    const auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xff));
        out.append(char(v >> 8));
    };
    // RIFF chunk size: 4 bytes of "WAVE", 24 of the fmt chunk and 8 of the data header give 36,
    // plus 16000 bytes of samples.
    u32(36 + 16000);
    out += "WAVEfmt ";
    // fmt chunk body length 16, format tag 1 for PCM, then one channel.
    u32(16);
    u16(1);
    u16(1);
    // 8000 samples per second; the byte rate of 16000 is 8000 samples × 1 channel × 2 bytes.
    u32(8000);
    u32(16000);
    // Block alignment of 2 bytes per frame and 16 bits per sample.
    u16(2);
    u16(16);
    out += "data";
    u32(16000);
    // 16000 zero bytes are 8000 silent 16-bit samples, one second at 8 kHz.
    out.append(QByteArray(16000, '\0'));
    return out;
}

// Percent-encodes all but unreserved characters, so emoticons such as ":(" or "(Y)" travel as a
// single path segment and "banana apple" as one q value.
QString enc(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// Each slot starts on a fresh server with three users, where alice and bob are contacts and eve is
// not, a conversation between alice and bob, one between alice and a bot, and one text message in
// each direction plus one from the bot.
class MessagesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestServer> ts;
    Client &c() { return *ts->client; }
    // eve is never made a contact of alice or bob and so plays the stranger to their conversation.
    User alice, bob, eve;
    QString pair;    // alice and bob
    QString botChat; // alice and a bot
    QString botId;
    QString aliceText; // alice's text message to bob
    QString bobText;   // bob's text message to alice
    QString botText;   // the bot's message to alice

    // Posts a message, copying any extra keys into the body (an extra conversationId or content
    // would overwrite the given one); on any status but 201 it only warns and returns an empty id,
    // so callers must check the id themselves.
    QString send(const User &from, const QString &conversation, const QString &content,
                 const QJsonObject &extra = {})
    {
        QJsonObject body{{"conversationId", conversation}, {"content", content}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body.insert(it.key(), it.value());
        const Reply r = c().post("/api/messages", body, from.token);
        if (r.status != 201)
            qWarning() << "send failed" << r.status << r.error();
        return r.data().value("message").toObject().value("id").toString();
    }
    // Reads the viewer's default page of the conversation; a message the viewer hid for themselves
    // is absent from it, which the "delete me" checks depend on.
    QJsonArray page(const User &viewer, const QString &conversation)
    {
        return c()
            .get(QString("/api/conversations/%1/messages").arg(conversation), viewer.token)
            .data()
            .value("messages")
            .toArray();
    }
    // Returns an empty object when the id is not on the viewer's page, so isEmpty() is how absence
    // is tested.
    QJsonObject inPage(const User &viewer, const QString &conversation, const QString &id)
    {
        for (const auto &value : page(viewer, conversation))
            if (value.toObject().value("id").toString() == id)
                return value.toObject();
        return {};
    }
    // Sends PATCH through the generic send with a compact JSON body.
    Reply patch(const QString &path, const QJsonObject &body, const User &user)
    {
        return c().send("PATCH", path, QJsonDocument(body).toJson(QJsonDocument::Compact),
                        user.token);
    }
    Reply search(const User &user, const QString &query)
    {
        return c().get("/api/search/messages?" + query, user.token);
    }
    // Each search result nests the message under "message", so the ids are taken from there in
    // result order.
    QStringList resultIds(const Reply &reply)
    {
        QStringList ids;
        for (const auto &value : reply.data().value("results").toArray())
            ids.append(value.toObject().value("message").toObject().value("id").toString());
        return ids;
    }

private slots:
    void init()
    {
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
        bob = ts->registerUser("bob");
        eve = ts->registerUser("eve");
        QVERIFY(!ts->makeContacts(alice, bob).isEmpty());
        pair = ts->conversation(alice, bob.id);
        // Takes the first bot the listing returns; alice's chat with it gives a conversation where
        // she is a party but not the sender of the other side's messages.
        botId = c().get("/api/bots", alice.token)
                    .data()
                    .value("bots")
                    .toArray()
                    .first()
                    .toObject()
                    .value("id")
                    .toString();
        botChat = ts->conversation(alice, botId);
        QVERIFY(!pair.isEmpty() && !botChat.isEmpty());
        aliceText = send(alice, pair, "Lunch at noon by the fountain?");
        bobText = send(bob, pair, "Sounds good");
        // The bot's message is written as the bot service writes its answers.
        tolvan::server::Database &db = ts->server->database();
        tolvan::server::Directory directory(db);
        // Written through the handler with the bot as sender, so botText is a message alice
        // receives but did not send, and it also mentions the fountain.
        botText = tolvan::server::ConversationHandler::insertMessage(
                      db, directory, botChat, botId, "Beep, the fountain is closed", "text", {})
                      .value("id")
                      .toString();
        // An empty id means a send failed in setup, which would make every later check
        // meaningless.
        QVERIFY(!aliceText.isEmpty() && !bobText.isEmpty() && !botText.isEmpty());
    }
    void cleanup() { ts.reset(); }

    // Each action on a message by its sender, its recipient, a stranger, and alice on a bot's
    // message: the status, and on success what the actor's own page shows afterwards.
    void actionsByRole_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("actor");
        QTest::addColumn<int>("status");
        // Columns follow the actors list below; for example "edit by recipient" expects 403
        // because only the sender may edit, and every stranger action expects 404 because eve is
        // not a party to the conversation.
        const QList<std::pair<const char *, QList<int>>> table{
            // sender, recipient, stranger, bot
            {"reply", {201, 201, 404, 201}},           {"edit", {200, 403, 404, 403}},
            {"delete everyone", {200, 403, 404, 403}}, {"delete me", {200, 200, 404, 200}},
            {"react", {200, 200, 404, 200}},           {"read", {200, 200, 404, 200}},
            {"search", {200, 200, 404, 200}},
        };
        const QStringList actors{"sender", "recipient", "stranger", "bot"};
        for (const auto &[action, statuses] : table)
            for (int i = 0; i < actors.size(); ++i)
                QTest::addRow("%s by %s", action, qPrintable(actors[i]))
                    << QString(action) << actors[i] << statuses[i];
    }
    void actionsByRole()
    {
        QFETCH(QString, action);
        QFETCH(QString, actor);
        QFETCH(int, status);
        // sender and bot rows both act as alice; for bot only the message and conversation change,
        // to the bot's message in botChat.
        const User &user = actor == "recipient" ? bob : actor == "stranger" ? eve : alice;
        const QString message = actor == "bot" ? botText : aliceText;
        const QString conversation = actor == "bot" ? botChat : pair;
        const QString path = "/api/messages/" + message;

        Reply r;
        if (action == "reply")
            r = c().post("/api/messages",
                         {{"conversationId", conversation},
                          {"content", "Yes!"},
                          {"replyToMessageId", message}},
                         user.token);
        else if (action == "edit")
            r = patch(path, {{"content", "Lunch at one by the fountain?"}}, user);
        else if (action == "delete everyone")
            r = c().del(path + "?scope=everyone", user.token);
        else if (action == "delete me")
            r = c().del(path + "?scope=me", user.token);
        else if (action == "react")
            r = c().put(path + "/reactions/" + enc("(Y)"), {}, user.token);
        else if (action == "read")
            r = c().put(QString("/api/conversations/%1/read").arg(conversation), {}, user.token);
        else if (action == "search")
            r = search(user, "q=fountain&conversationId=" + conversation);
        QCOMPARE(r.status, status);
        // On a refusal the check reads alice's view, as she is a party to both conversations, and
        // requires the original text with no edit or deletion stamp.
        if (status >= 300) {
            QVERIFY(!r.error().isEmpty());
            // Nothing changed for the parties.
            const QJsonObject seen = inPage(alice, conversation, message);
            QVERIFY(seen.value("editedAt").isNull());
            QVERIFY(seen.value("deletedAt").isNull());
            QVERIFY(seen.value("content").toString().contains("fountain"));
            return;
        }
        // Read from the actor's own view after the action has succeeded.
        const QJsonObject seen = inPage(user, conversation, message);
        if (action == "reply") {
            const QJsonObject sent = r.data().value("message").toObject();
            // The reply's link is checked both in the POST answer and on the actor's page.
            QCOMPARE(sent.value("replyToMessageId").toString(), message);
            QCOMPARE(inPage(user, conversation, sent.value("id").toString())
                         .value("replyToMessageId")
                         .toString(),
                     message);
        } else if (action == "edit") {
            QCOMPARE(seen.value("content").toString(), QString("Lunch at one by the fountain?"));
            QVERIFY(!seen.value("editedAt").toString().isEmpty());
            // The edited text reaches bob's view as well.
            QCOMPARE(inPage(bob, conversation, message).value("content"), seen.value("content"));
        } else if (action == "delete everyone") {
            QVERIFY(!seen.value("deletedAt").toString().isEmpty());
            // Deletion for everyone blanks the content for both parties instead of removing the
            // row.
            QCOMPARE(seen.value("content").toString(), QString());
            QVERIFY(inPage(bob, conversation, message).value("content").toString().isEmpty());
        } else if (action == "delete me") {
            QVERIFY(seen.isEmpty());
            // Only from the user's own pages.
            if (actor != "bot") {
                const User &other = actor == "recipient" ? alice : bob;
                QVERIFY(!inPage(other, conversation, message).isEmpty());
            }
        } else if (action == "react") {
            // The actor is the only one listed under the emoticon.
            QCOMPARE(seen.value("reactions").toObject().value("(Y)").toArray(),
                     QJsonArray{user.id});
        } else if (action == "read") {
            // Only bob's read marks alice's message; alice reading her own message or the bot's
            // sets nothing checked here.
            if (actor == "recipient")
                QVERIFY(!seen.value("readAt").toString().isEmpty());
        } else if (action == "search") {
            // Both aliceText and botText mention the fountain, so limiting by conversation must
            // return exactly the one message of that conversation.
            QCOMPARE(resultIds(r), QStringList{message});
        }
    }

    // Edits and deletions for everyone are open for 24 hours after sending; hiding and reacting
    // stay open.
    void changeWindows()
    {
        // setClock replaces the handler's time source, and the window is judged against its
        // answer; 23 hours after now is still inside the 24-hour window.
        const QDateTime sent = QDateTime::currentDateTimeUtc();
        auto &handler = ts->server->messages();
        handler.setClock([sent] { return sent.addSecs(23 * 3600); });
        QCOMPARE(patch("/api/messages/" + aliceText, {{"content", "Lunch at one?"}}, alice).status,
                 200);
        // At 25 hours the edit and the deletion for everyone are refused with 403, while reacting
        // and hiding still succeed.
        handler.setClock([sent] { return sent.addSecs(25 * 3600); });
        const Reply late = patch("/api/messages/" + aliceText, {{"content", "At two?"}}, alice);
        QCOMPARE(late.status, 403);
        QCOMPARE(late.error(), QString("Messages can only be edited within 24 hours of sending"));
        QCOMPARE(c().del("/api/messages/" + aliceText + "?scope=everyone", alice.token).status,
                 403);
        QCOMPARE(
            c().put("/api/messages/" + aliceText + "/reactions/" + enc(":D"), {}, bob.token).status,
            200);
        QCOMPARE(c().del("/api/messages/" + aliceText + "?scope=me", bob.token).status, 200);
        // alice's view keeps the 23-hour edit, so the late edit left no trace and bob's hiding
        // touched only his own view.
        QCOMPARE(inPage(alice, pair, aliceText).value("content").toString(),
                 QString("Lunch at one?"));
    }

    void badInputIsRefused_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        // {a} stands for aliceText and is filled in by the test body, since the id exists only
        // after init.
        const QString m = "/api/messages/{a}";
        QTest::newRow("edit empty") << QByteArray("PATCH") << m << QByteArray(R"({"content":" "})")
                                    << 400 << "Message content cannot be empty";
        // The JSON escape becomes a real NUL inside content once the body is parsed.
        QTest::newRow("edit NUL") << QByteArray("PATCH") << m
                                  << QByteArray(R"({"content":"a\u0000b"})") << 400
                                  << "content must not contain NUL characters";
        // 10001 characters, one over the 10000 the message names, draws 413 rather than 400.
        QTest::newRow("edit too long")
            << QByteArray("PATCH") << m
            << QByteArray("{\"content\":\"" + QByteArray(10001, 'x') + "\"}") << 413
            << "Message is too long (at most 10000 characters)";
        QTest::newRow("edit not a string")
            << QByteArray("PATCH") << m << QByteArray(R"({"content":5})") << 400
            << "content must be a string";
        QTest::newRow("edit unknown id")
            << QByteArray("PATCH") << "/api/messages/not-an-id" << QByteArray(R"({"content":"x"})")
            << 404 << "Message not found";
        QTest::newRow("delete without scope")
            << QByteArray("DELETE") << m << QByteArray() << 400 << "scope must be everyone or me";
        QTest::newRow("delete other scope")
            << QByteArray("DELETE") << m + "?scope=all" << QByteArray() << 400
            << "scope must be everyone or me";
        QTest::newRow("unknown emoticon")
            << QByteArray("PUT") << m + "/reactions/" + enc(":P") << QByteArray("{}") << 400
            << "The reaction must be one of (Y) (L) :D :O :( (N)";
        // %00 decodes to an emoticon made of a single NUL.
        QTest::newRow("NUL emoticon")
            << QByteArray("PUT") << m + "/reactions/%00" << QByteArray("{}") << 400
            << "The reaction must be one of (Y) (L) :D :O :( (N)";
        // {pair} and {bot} are filled in by the test body, making this a reply in the pair
        // conversation to a message of botChat.
        QTest::newRow("reply to another conversation's message")
            << QByteArray("POST") << "/api/messages"
            << QByteArray(R"({"conversationId":"{pair}","content":"x","replyToMessageId":"{bot}"})")
            << 400 << "replyToMessageId must be a message of this conversation";
        QTest::newRow("reply to no message")
            << QByteArray("POST") << "/api/messages"
            << QByteArray(R"({"conversationId":"{pair}","content":"x","replyToMessageId":"nope"})")
            << 400 << "replyToMessageId must be a message of this conversation";
        // A space and a punctuation mark hold no word to search for.
        QTest::newRow("search without words")
            << QByteArray("GET") << "/api/search/messages?q=%20!" << QByteArray() << 400
            << "q must hold at least one word";
        QTest::newRow("search NUL") << QByteArray("GET") << "/api/search/messages?q=a%00b"
                                    << QByteArray() << 400 << "q must not contain NUL characters";
        QTest::newRow("search bad limit")
            << QByteArray("GET") << "/api/search/messages?q=a&limit=0" << QByteArray() << 400
            << "limit must be a positive whole number";
        QTest::newRow("search bad cursor")
            << QByteArray("GET") << "/api/search/messages?q=a&cursor=zzz" << QByteArray() << 400
            << "cursor is not a result of a search";
        QTest::newRow("settings not a bool")
            << QByteArray("PUT") << "/api/users/settings" << QByteArray(R"({"readReceipts":"no"})")
            << 400 << "readReceipts must be true or false";
    }
    void badInputIsRefused()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, error);
        path.replace("{a}", aliceText);
        // Both placeholders are replaced in place on the same array.
        body.replace("{pair}", pair.toUtf8()).replace("{bot}", botText.toUtf8());
        const Reply r = c().send(method, path, body, alice.token);
        QCOMPARE(r.status, status);
        QCOMPARE(r.error(), error);
        // After every refusal alice's message keeps its original text and no reactions, so nothing
        // was partly applied.
        const QJsonObject seen = inPage(alice, pair, aliceText);
        QCOMPARE(seen.value("content").toString(), QString("Lunch at noon by the fountain?"));
        QCOMPARE(seen.value("reactions").toObject(), QJsonObject());
    }

    // A deletion for everyone removes the bytes of a sent file and of a voice clip from the
    // service, with the rows that described them.
    void deletionRemovesStoredBytes()
    {
        // A file offered, accepted and uploaded.
        const Reply offered = c().post("/api/files/initiate",
                                       {{"conversationId", pair},
                                        {"receiverId", bob.id},
                                        {"filename", "notes.txt"},
                                        {"fileSize", 5},
                                        {"mimeType", "text/plain"}},
                                       alice.token);
        // Initiating the transfer creates both the transfer request and a file message in the
        // conversation.
        QCOMPARE(offered.status, 201);
        const QString transferId =
            offered.data().value("transferRequest").toObject().value("id").toString();
        const QString fileMessage =
            offered.data().value("message").toObject().value("id").toString();
        QCOMPARE(c().post("/api/files/transfer/" + transferId + "/accept", {}, bob.token).status,
                 200);
        const QByteArray boundary = "----tolvan-messages-test";
        // Builds a multipart/form-data body from name, value and file name triples; a part with a
        // file name also gets a filename and an octet-stream content type, and the body ends with
        // the closing boundary followed by "--".
        const auto form = [&](const QList<std::array<QByteArray, 3>> &parts) {
            QByteArray body;
            for (const auto &[name, value, fileName] : parts) {
                body +=
                    "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + '"';
                if (!fileName.isEmpty())
                    body +=
                        "; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream";
                body += "\r\n\r\n" + value + "\r\n";
            }
            return body + "--" + boundary + "--\r\n";
        };
        const QList<QPair<QByteArray, QByteArray>> headers{
            {"Content-Type", "multipart/form-data; boundary=" + boundary}};
        // "hello" is 5 bytes, the size declared when the transfer was initiated.
        QCOMPARE(c().send("POST", "/api/files/upload",
                          form({{"transfer_id", transferId.toUtf8(), {}},
                                {"file", "hello", "notes.txt"}}),
                          alice.token, headers)
                     .status,
                 200);
        // The uploaded bytes are stored under files/transfers in the server's data directory,
        // named by the transfer id.
        const QString transferPath = QDir(ts->dir.path()).filePath("files/transfers/" + transferId);
        QVERIFY(QFile::exists(transferPath));

        // A duration of 1 matches the one-second clip built by wavClip.
        const Reply clip = c().send("POST", "/api/messages/voice-clip",
                                    form({{"conversationId", pair.toUtf8(), {}},
                                          {"duration", "1", {}},
                                          {"file", wavClip(), "clip.wav"}}),
                                    alice.token, headers);
        QCOMPARE(clip.status, 201);
        const QJsonObject clipMessage = clip.data().value("message").toObject();
        const QString clipUrl =
            clipMessage.value("metadata").toObject().value("voiceClipUrl").toString();
        QCOMPARE(c().get(clipUrl, bob.token).status, 200);
        // The stored clip is named by the last segment of its URL.
        const QString clipPath =
            QDir(ts->dir.path()).filePath("files/voice-clips/" + clipUrl.section('/', -1));
        QVERIFY(QFile::exists(clipPath));

        // Both messages are deleted for everyone; the answer and bob's page must show empty
        // metadata, so the clip URL and transfer details are no longer handed out.
        for (const QString &id : {fileMessage, clipMessage.value("id").toString()}) {
            const Reply deleted = c().del("/api/messages/" + id + "?scope=everyone", alice.token);
            QCOMPARE(deleted.status, 200);
            const QJsonObject message = deleted.data().value("message").toObject();
            QVERIFY(!message.value("deletedAt").toString().isEmpty());
            QCOMPARE(message.value("metadata").toObject(), QJsonObject());
            QCOMPARE(inPage(bob, pair, id).value("metadata").toObject(), QJsonObject());
        }
        // The files on disk, the download routes and the voice_clips rows must all be gone after
        // the deletions.
        QVERIFY(!QFile::exists(transferPath));
        QVERIFY(!QFile::exists(clipPath));
        QCOMPARE(c().get(clipUrl, bob.token).status, 404);
        QCOMPARE(c().get("/api/files/transfer/" + transferId + "/download", bob.token).status, 404);
        QCOMPARE(ts->server->database().scalar("SELECT COUNT(*) FROM voice_clips").toInt(), 0);
        // A deleted message takes no more reactions or edits.
        QCOMPARE(c().put("/api/messages/" + fileMessage + "/reactions/" + enc("(L)"), {}, bob.token)
                     .status,
                 409);
    }

    void reactions()
    {
        const QString path = "/api/messages/" + aliceText + "/reactions/";
        // ":(" and the others as their URL-encoded shortcuts; the same one twice is one reaction.
        QCOMPARE(c().put(path + enc(":("), {}, bob.token).status, 200);
        // Repeating the same reaction still answers 200 and leaves one entry.
        QCOMPARE(c().put(path + enc(":("), {}, bob.token).status, 200);
        QCOMPARE(c().put(path + enc(":("), {}, alice.token).status, 200);
        const Reply r = c().put(path + enc("(L)"), {}, bob.token);
        QCOMPARE(r.status, 200);
        QJsonObject reactions = r.data().value("message").toObject().value("reactions").toObject();
        // Reactors are listed in the order they reacted: bob, then alice.
        QCOMPARE(reactions.value(":(").toArray(), (QJsonArray{bob.id, alice.id}));
        QCOMPARE(reactions.value("(L)").toArray(), QJsonArray{bob.id});
        QCOMPARE(inPage(alice, pair, aliceText).value("reactions").toObject(), reactions);

        QCOMPARE(c().del(path + enc(":("), bob.token).status, 200);
        // Removing a reaction that is already gone still answers 200.
        QCOMPARE(c().del(path + enc(":("), bob.token).status, 200);
        reactions = inPage(bob, pair, aliceText).value("reactions").toObject();
        QCOMPARE(reactions.value(":(").toArray(), QJsonArray{alice.id});

        // Changes are limited per user (the changes above count).
        int changes = 4;
        Reply last;
        while (changes <= tolvan::server::MessageHandler::kReactionChangesPerWindow) {
            // Even counts add (N) and odd counts remove it, so every request really changes
            // something: 4 adds, 5 removes, 6 adds again, and so on.
            const bool add = changes % 2 == 0;
            last = c().send(add ? "PUT" : "DELETE", path + enc("(N)"),
                            add ? QByteArray("{}") : QByteArray(), bob.token);
            QCOMPARE(last.status, 200);
            ++changes;
        }
        last = c().put(path + enc(":O"), {}, bob.token);
        QCOMPARE(last.status, 429);
        // alice has her own allowance.
        QCOMPARE(c().put(path + enc(":O"), {}, alice.token).status, 200);
    }

    // The sender sees when the recipient read the message, unless either has read receipts off.
    void readReceipts_data()
    {
        QTest::addColumn<bool>("aliceOn");
        QTest::addColumn<bool>("bobOn");
        QTest::newRow("both on") << true << true;
        QTest::newRow("reader off") << true << false;
        QTest::newRow("sender off") << false << true;
    }
    void readReceipts()
    {
        QFETCH(bool, aliceOn);
        QFETCH(bool, bobOn);
        // Read receipts start out on for a new user.
        QCOMPARE(c().get("/api/users/settings", alice.token).data().value("readReceipts"),
                 QJsonValue(true));
        // Sets both users' settings for the row; each answer echoes the stored value.
        for (const auto &[user, on] : {std::pair{alice, aliceOn}, std::pair{bob, bobOn}}) {
            const Reply r = c().put("/api/users/settings", {{"readReceipts", on}}, user.token);
            QCOMPARE(r.status, 200);
            QCOMPARE(r.data().value("readReceipts").toBool(), on);
        }
        const bool shown = aliceOn && bobOn;

        // Subscribes alice to every change of the messages table; the join reply is awaited before
        // anyone reads, so no change can arrive before the subscription stands.
        PhoenixClient aliceWatch(ts->server->port(), ts->server->anonKey());
        aliceWatch.join("receipts", alice.token,
                        {{"postgres_changes",
                          QJsonArray{QJsonObject{
                              {"event", "*"}, {"schema", "public"}, {"table", "messages"}}}}});
        QVERIFY(!aliceWatch.waitFor("phx_reply").isEmpty());
        // bob reads the conversation first, then alice.
        QCOMPARE(c().put(QString("/api/conversations/%1/read").arg(pair), {}, bob.token).status,
                 200);
        QCOMPARE(c().put(QString("/api/conversations/%1/read").arg(pair), {}, alice.token).status,
                 200);
        // bob still knows what he has read (unread counts), whatever the setting.
        QVERIFY(!inPage(bob, pair, aliceText).value("readAt").toString().isEmpty());
        // Each sender sees a read time on their own message only when both users have receipts on.
        QCOMPARE(!inPage(alice, pair, aliceText).value("readAt").isNull(), shown);
        QCOMPARE(!inPage(bob, pair, bobText).value("readAt").isNull(), shown);
        // Live: alice's read of bob's message reaches alice (her own read); bob's read of hers
        // only when shown.
        QVERIFY(!aliceWatch
                     .waitForChange("messages",
                                    [&](const QJsonObject &row) {
                                        return row.value("id").toString() == bobText;
                                    })
                     .isEmpty());
        const QJsonObject read = aliceWatch.waitForChange(
            "messages",
            [&](const QJsonObject &row) { return row.value("id").toString() == aliceText; },
            shown ? 5000 : 300);
        QCOMPARE(!read.isEmpty(), shown);
        if (shown)
            QVERIFY(!read.value("record").toObject().value("read_at").toString().isEmpty());
    }

    void searchFindsOnlyTheUsersMessages()
    {
        const User carol = ts->registerUser("carol");
        QVERIFY(!ts->makeContacts(alice, carol).isEmpty());
        QVERIFY(!ts->makeContacts(eve, carol).isEmpty());
        const QString aliceCarol = ts->conversation(alice, carol.id);
        const QString eveCarol = ts->conversation(eve, carol.id);
        QStringList mine; // newest last
        // Five messages in alice's conversations contain both words, in any case and next to
        // punctuation, and form the expected result.
        mine << send(alice, pair, "Apple pie and banana split");
        mine << send(bob, pair, "BANANA bread beats apple crumble");
        mine << send(carol, aliceCarol, "an apple, a banana");
        mine << send(alice, aliceCarol, "banana? apple!");
        mine << send(bob, pair, "apple banana");
        // These must not be found: eve's conversation does not include alice, "only apple" lacks
        // banana, and the next three are hidden by alice, edited away, or deleted for everyone.
        send(eve, eveCarol, "apple banana for eve");
        send(alice, pair, "only apple");
        const QString hidden = send(bob, pair, "apple banana hidden by alice");
        QCOMPARE(c().del("/api/messages/" + hidden + "?scope=me", alice.token).status, 200);
        const QString edited = send(alice, pair, "apple banana before the edit");
        QCOMPARE(patch("/api/messages/" + edited, {{"content", "pear now"}}, alice).status, 200);
        const QString gone = send(alice, pair, "apple banana deleted");
        QCOMPARE(c().del("/api/messages/" + gone + "?scope=everyone", alice.token).status, 200);

        // Pages of two, newest first, until nextCursor is null.
        QStringList found;
        QString cursor;
        int pages = 0;
        // Five results in pages of two give 2, 2 and 1, so exactly three pages; the bound of ten
        // stops the loop if a cursor never ends.
        do {
            const Reply r = search(alice, "q=" + enc("banana apple") + "&limit=2" +
                                              (cursor.isEmpty() ? QString() : "&cursor=" + cursor));
            QCOMPARE(r.status, 200);
            QVERIFY(r.data().value("results").toArray().size() <= 2);
            found << resultIds(r);
            cursor = r.data().value("nextCursor").toString();
            ++pages;
        } while (!cursor.isEmpty() && pages < 10);
        QStringList newestFirst = mine;
        std::reverse(newestFirst.begin(), newestFirst.end());
        QCOMPARE(found, newestFirst);
        QCOMPARE(pages, 3);

        // The match offsets, the message's conversation, and one conversation only.
        const Reply first = search(alice, "q=apple%20BANANA&conversationId=" + pair);
        const QJsonArray results = first.data().value("results").toArray();
        // Restricted to pair, only mine[0], mine[1] and mine[4] remain, newest first; mine[2] and
        // mine[3] belong to the conversation with carol.
        QCOMPARE(resultIds(first), (QStringList{mine[4], mine[1], mine[0]}));
        const QJsonObject oldest = results.last().toObject();
        // In "Apple pie and banana split" the word "Apple" starts at 0 with length 5, and "banana"
        // starts at 14 after the 14 characters "Apple pie and " with length 6.
        QCOMPARE(oldest.value("matches").toArray(),
                 (QJsonArray{QJsonObject{{"start", 0}, {"length", 5}},
                             QJsonObject{{"start", 14}, {"length", 6}}}));
        QCOMPARE(oldest.value("conversation").toObject().value("id").toString(), pair);
        QCOMPARE(oldest.value("message").toObject().value("sender").toObject().value("id"),
                 QJsonValue(alice.id));

        // An edited message is found by its new text only, and one deleted for everyone not at
        // all.
        QCOMPARE(resultIds(search(alice, "q=pear")), QStringList{edited});
        QVERIFY(resultIds(search(alice, "q=edit")).isEmpty());
        QVERIFY(resultIds(search(alice, "q=deleted")).isEmpty());
        // Hiding is per user: bob still finds the message alice hid.
        QCOMPARE(resultIds(search(bob, "q=hidden")), QStringList{hidden});
        // eve finds only her own message, and naming a conversation she is not in gives 404.
        QCOMPARE(resultIds(search(eve, "q=apple")).size(), 1);
        QCOMPARE(search(eve, "q=apple&conversationId=" + pair).status, 404);

        // Words of other scripts, as written.
        const QString russian = send(alice, pair, "Привет, мир! Smörgåsbord för alla");
        const Reply other = search(bob, "q=" + enc("мир smörgåsbord"));
        QCOMPARE(resultIds(other), QStringList{russian});
        // Offsets count characters: "Привет, " is 8 characters so "мир" starts at 8 with length 3,
        // and "Smörgåsbord" starts at 13 with length 11, matched from the lower-case query.
        QCOMPARE(
            other.data().value("results").toArray().first().toObject().value("matches").toArray(),
            (QJsonArray{QJsonObject{{"start", 8}, {"length", 3}},
                        QJsonObject{{"start", 13}, {"length", 11}}}));
    }

    // A database made before replies, reactions and search is brought up to date, and its
    // messages are found.
    void existingDatabasesAreUpgraded()
    {
        tolvan::server::Database &db = ts->server->database();
        const bool postgres = db.engine() == tolvan::server::Database::Engine::Postgres;
        // Back to the schema before: what the step added, removed again.
        QStringList undo;
        if (postgres)
            undo << "DROP INDEX messages_search";
        else
            undo << "DROP TRIGGER messages_fts_insert"
                 << "DROP TRIGGER messages_fts_delete"
                 << "DROP TRIGGER messages_fts_update"
                 << "DROP TABLE messages_fts";
        undo << "DROP TABLE message_reactions"
             << "DROP TABLE hidden_messages"
             << "DROP TABLE reaction_limits"
             << "ALTER TABLE messages DROP COLUMN reply_to_message_id"
             << "ALTER TABLE messages DROP COLUMN edited_at"
             << "ALTER TABLE messages DROP COLUMN deleted_at"
             << "ALTER TABLE users DROP COLUMN is_read_receipts_enabled"
             << "DELETE FROM schema_migrations WHERE version >= 7";
        for (const QString &statement : undo)
            db.execRaw(statement);
        // Inserted with only the older columns, as a message written before the upgrade, with a
        // fixed id the searches below look for.
        db.exec("INSERT INTO messages (id, conversation_id, sender_id, seq, content, "
                "message_type, metadata, created_at, updated_at) VALUES (?, ?, ?, 1, "
                "'written before the upgrade', 'text', '{}', ?, ?)",
                {QStringLiteral("00000000-0000-4000-8000-000000000001"), pair, bob.id,
                 "2026-01-01T00:00:00.000Z", "2026-01-01T00:00:00.000Z"});

        // The server restarts on the same data directory and database URL, so the migrations run
        // over the existing rows.
        ts->server.reset();
        ts->server = std::make_unique<tolvan::server::Server>();
        tolvan::server::ServerOptions options;
        options.port = 0;
        options.dataDir = ts->dir.path();
        options.databaseUrl = ts->databaseUrl;
        const auto failure = ts->server->start(options);
        QVERIFY2(!failure, qPrintable(failure.value_or(QString())));
        // The restarted server listens on a new port, so the client is rebuilt for it.
        ts->client = std::make_unique<Client>(ts->server->port());
        QVERIFY(ts->server->database().schemaVersion() >= 7);

        // The message written before the upgrade is indexed by the migration and found by search.
        QCOMPARE(resultIds(search(alice, "q=upgrade")),
                 QStringList{"00000000-0000-4000-8000-000000000001"});
        QCOMPARE(resultIds(search(alice, "q=fountain&conversationId=" + pair)),
                 QStringList{aliceText});
        const QJsonObject old = inPage(alice, pair, "00000000-0000-4000-8000-000000000001");
        QVERIFY(old.value("editedAt").isNull());
        QCOMPARE(old.value("reactions").toObject(), QJsonObject());
        // Users who existed before the new column get read receipts on.
        QCOMPARE(c().get("/api/users/settings", bob.token).data().value("readReceipts"),
                 QJsonValue(true));
        QCOMPARE(
            c().put("/api/messages/00000000-0000-4000-8000-000000000001/reactions/" + enc("(Y)"),
                    {}, alice.token)
                .status,
            200);
    }

    // Each change reaches the conversation's two parties as a row change, and nobody else.
    void changesReachTheTwoPartiesOnly()
    {
        const QJsonArray tables{
            QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "messages"}},
            QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "message_reactions"}},
            QJsonObject{{"event", "*"}, {"schema", "public"}, {"table", "hidden_messages"}}};
        // One watcher per user, each subscribed to messages, reactions and hidden messages, and
        // each joined before any action.
        QList<std::shared_ptr<PhoenixClient>> watchers;
        for (const User *user : {&alice, &bob, &eve}) {
            auto watcher =
                std::make_shared<PhoenixClient>(ts->server->port(), ts->server->anonKey());
            watcher->join("changes", user->token, {{"postgres_changes", tables}});
            QVERIFY(!watcher->waitFor("phx_reply").isEmpty());
            watchers.append(watcher);
        }
        PhoenixClient &aliceWatch = *watchers[0], &bobWatch = *watchers[1],
                      &eveWatch = *watchers[2];
        // Waits for a change frame of the given table and type whose row matches; a DELETE carries
        // its row in old_record, the other types in record.
        const auto change = [](PhoenixClient &watch, const QString &table, const QString &type,
                               const std::function<bool(const QJsonObject &)> &match, int ms) {
            return watch.waitFor(
                [&](const QJsonObject &f) {
                    const QJsonObject data = f.value("payload").toObject().value("data").toObject();
                    return data.value("table").toString() == table &&
                           data.value("type").toString() == type &&
                           match(data.value(type == "DELETE" ? "old_record" : "record").toObject());
                },
                ms);
        };
        // Matches the row with the given id whose named column is set, which tells the reply's
        // INSERT, the edit's UPDATE and the deletion's UPDATE apart.
        const auto isMessage = [](const QString &id, const char *column) {
            return [id, column](const QJsonObject &row) {
                return row.value("id").toString() == id &&
                       !row.value(QLatin1String(column)).isNull();
            };
        };

        // All six actions happen first; the checks then wait for each resulting change in turn.
        const QString reply = send(bob, pair, "Yes", {{"replyToMessageId", aliceText}});
        QCOMPARE(patch("/api/messages/" + aliceText, {{"content", "Lunch at one?"}}, alice).status,
                 200);
        QCOMPARE(c().put("/api/messages/" + aliceText + "/reactions/" + enc("(Y)"), {}, bob.token)
                     .status,
                 200);
        QCOMPARE(
            c().del("/api/messages/" + aliceText + "/reactions/" + enc("(Y)"), bob.token).status,
            200);
        QCOMPARE(c().del("/api/messages/" + bobText + "?scope=everyone", bob.token).status, 200);
        QCOMPARE(c().del("/api/messages/" + reply + "?scope=me", alice.token).status, 200);

        // Both parties must receive the reply, the edit, the reaction and its removal, and the
        // deletion.
        for (PhoenixClient *watch : {&aliceWatch, &bobWatch}) {
            QVERIFY(
                !change(*watch, "messages", "INSERT", isMessage(reply, "reply_to_message_id"), 5000)
                     .isEmpty());
            const QJsonObject edit =
                change(*watch, "messages", "UPDATE", isMessage(aliceText, "edited_at"), 5000);
            const QJsonObject data = edit.value("payload").toObject().value("data").toObject();
            QCOMPARE(data.value("record").toObject().value("content").toString(),
                     QString("Lunch at one?"));
            // The old text is not handed out again.
            QCOMPARE(data.value("old_record").toObject().value("content").toString(),
                     QString("Lunch at one?"));
            const auto isReaction = [&](const QJsonObject &row) {
                return row.value("message_id").toString() == aliceText &&
                       row.value("emoticon").toString() == "(Y)" &&
                       row.value("user_id").toString() == bob.id;
            };
            QVERIFY(!change(*watch, "message_reactions", "INSERT", isReaction, 5000).isEmpty());
            QVERIFY(!change(*watch, "message_reactions", "DELETE", isReaction, 5000).isEmpty());
            const QJsonObject deleted =
                change(*watch, "messages", "UPDATE", isMessage(bobText, "deleted_at"), 5000);
            QVERIFY(!deleted.isEmpty());
            // The deletion's old_record carries empty content as well.
            QCOMPARE(deleted.value("payload")
                         .toObject()
                         .value("data")
                         .toObject()
                         .value("old_record")
                         .toObject()
                         .value("content")
                         .toString(),
                     QString());
        }
        const auto isHidden = [&](const QJsonObject &row) {
            return row.value("message_id").toString() == reply;
        };
        // Hiding reaches alice only; bob's short wait must find nothing.
        QVERIFY(!change(aliceWatch, "hidden_messages", "INSERT", isHidden, 5000).isEmpty());
        QVERIFY(change(bobWatch, "hidden_messages", "INSERT", isHidden, 300).isEmpty());
        // eve heard nothing of it all.
        QTest::qWait(200);
        // Any row-change frame that reached eve fails the test and prints the frame.
        for (const QJsonObject &f : std::as_const(eveWatch.frames))
            QVERIFY2(f.value("event").toString() != "postgres_changes",
                     QJsonDocument(f).toJson().constData());
    }
};

QTEST_GUILESS_MAIN(MessagesTest)
#include "tst_messages.moc"
