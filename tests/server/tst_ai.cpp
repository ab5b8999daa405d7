// AI chat conversations: the event stream of an answer (local responder and an OpenAI-compatible
// gateway), what each user may see, refused input, and clients that leave in the middle.

#include "fakehttpserver.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTest>

using namespace testsupport;

namespace {

/// What one streamed send produced: the HTTP status, the decoded events in order, and for a
/// refused send the JSON envelope.
struct Stream
{
    int status = 0;
    QByteArray contentType;
    QList<QJsonObject> events;
    QJsonObject envelope;

    QStringList types() const
    {
        QStringList out;
        for (const QJsonObject &e : events)
            out.append(e.value("type").toString());
        return out;
    }
    QString text() const
    {
        QString out;
        for (const QJsonObject &e : events)
            out += e.value("chunk").toString();
        return out;
    }
    QJsonObject last() const { return events.isEmpty() ? QJsonObject() : events.last(); }
};

/// Sends an AI message and reads the reply as it streams. `stopAfter` > 0 aborts the request
/// once that many events have arrived (a client that goes away).
Stream sendAi(quint16 port, const QByteArray &token, const QJsonObject &body, int stopAfter = 0)
{
    // Each send gets its own network manager and its own event loop, so the function blocks until
    // the stream ends, the abort limit is reached or the timeout fires.
    QNetworkAccessManager network;
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/ai/messages").arg(port)));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Leaving the header out when the token is empty is how a caller sends without signing in, as
    // the "no token" row of the refusal table does.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson());
    Stream result;
    QByteArray buffer;
    QEventLoop loop;
    bool stopped = false;
    // parse runs on every readyRead and once more on finished. It reads status and content type
    // again each time because they are only filled once the response headers have arrived.
    const auto parse = [&] {
        // After an abort, finished still fires and calls parse again. The flag keeps that call
        // from reading the aborted reply or adding events past the stopAfter limit.
        if (stopped)
            return;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
        buffer += reply->readAll();
        // A refused send keeps its whole body in buffer, unsplit, so the JSON envelope can be
        // decoded from it after the loop.
        if (result.status != 200)
            return;
        qsizetype end;
        // Server-sent events end with a blank line, so each complete block ends at "\n\n". A
        // partial block stays in buffer until a later readyRead completes it. For example, "data:
        // {A}\n\ndata: {B" yields one event and keeps "data: {B".
        while ((end = buffer.indexOf("\n\n")) >= 0) {
            const QByteArray block = buffer.left(end);
            buffer.remove(0, end + 2);
            // Each block must be a single data line. mid(6) drops the six characters of "data: "
            // before the JSON is decoded.
            QVERIFY2(block.startsWith("data: "), block.constData());
            result.events.append(QJsonDocument::fromJson(block.mid(6)).object());
            // With stopAfter 1, the first event aborts the request and quits the loop at once, the
            // way a client that closes its connection mid-answer would behave.
            if (stopAfter > 0 && result.events.size() >= stopAfter) {
                stopped = true;
                reply->abort();
                loop.quit();
                return;
            }
        }
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, parse);
    QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
        parse();
        loop.quit();
    });
    // The timeout keeps a stalled server from hanging the run. The result then holds whatever
    // arrived, and a status still at 0 fails the caller's status check.
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    loop.exec();
    // Only non-200 replies carry an envelope. After a streamed answer, buffer holds at most an
    // unfinished block, so it is not decoded.
    if (result.status != 200)
        result.envelope = QJsonDocument::fromJson(buffer).object();
    // deleteLater is used instead of delete because the reply may still have queued signals when
    // the loop returns.
    reply->deleteLater();
    return result;
}

} // namespace

// init gives each test function a fresh server with two users. The gateway fake exists only for
// test functions whose names start with "gateway".
class AiTest : public QObject
{
    Q_OBJECT

private:
    // Created anew in init for every test function and reset in cleanup, so no conversation
    // carries over from one test to the next.
    std::unique_ptr<TestServer> ts;
    // Null unless the current test function's name starts with "gateway". Those are the only
    // functions that use it.
    std::unique_ptr<FakeHttpServer> gateway;
    // Registered fresh in init. Bob serves as the second user, to whom alice's conversations must
    // stay invisible.
    User alice, bob;

    Client &c() { return *ts->client; }
    quint16 port() { return ts->server->port(); }

private slots:
    // The AI environment variables are set before the TestServer is constructed, so the server
    // starts with them.
    void init()
    {
        const QByteArray test = QTest::currentTestFunction();
        // Slow pieces where a client must be able to leave in the middle of an answer.
        qputenv("TOLVAN_AI_LOCAL_PIECE_MS", test == "clientLeavingMidStream" ? "300" : "5");
        // Gateway tests point the service at the fake's /v1 URL, with a key and plugin-based web
        // search. All other tests unset the base URL, so the status endpoint reports the local
        // responder.
        if (test.startsWith("gateway")) {
            gateway = std::make_unique<FakeHttpServer>();
            qputenv("TOLVAN_AI_BASE_URL", gateway->url("/v1").toUtf8());
            qputenv("TOLVAN_AI_API_KEY", "test-key");
            qputenv("TOLVAN_AI_WEB_SEARCH", "plugin");
        } else {
            // Unsetting here, and again in cleanup, keeps a base URL left by a gateway test from
            // switching a later test to the gateway.
            qunsetenv("TOLVAN_AI_BASE_URL");
        }
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
        bob = ts->registerUser("bob");
    }
    // Clears the AI variables so the next test's init starts from a known environment, whichever
    // test ran before.
    void cleanup()
    {
        ts.reset();
        gateway.reset();
        qunsetenv("TOLVAN_AI_BASE_URL");
        qunsetenv("TOLVAN_AI_API_KEY");
        qunsetenv("TOLVAN_AI_WEB_SEARCH");
    }

    void localAnswerStreamsInOrder()
    {
        // Without a gateway the service says that the local responder answers.
        QCOMPARE(c().get("/api/ai/status").status, 401);
        const Reply status = c().get("/api/ai/status", alice.token);
        QCOMPARE(status.data().value("gatewayConfigured").toBool(), false);
        QCOMPARE(status.data().value("responder").toString(), QString("local"));
        // The content has leading and trailing spaces, which the done event's userMessage must
        // show trimmed. Model and web-search flag are accepted even without a gateway, and the
        // model name comes back in the answer's metadata.
        const Stream first =
            sendAi(port(), alice.token,
                   {{"content", "  Hello there, could you tell me a joke about computers?  "},
                    {"webSearchEnabled", true},
                    {"model", "openai/gpt-5-mini"}});
        QCOMPARE(first.status, 200);
        QVERIFY(first.contentType.startsWith("text/event-stream"));
        const QStringList types = first.types();
        // At least four events: the conversation event, two or more chunks and done. The joined
        // list is printed on failure.
        QVERIFY2(types.size() >= 4, qPrintable(types.join(',')));
        QCOMPARE(types.first(), QString("conversation"));
        QCOMPARE(types.last(), QString("done"));
        QCOMPARE(types.count("chunk"), types.size() - 2); // several pieces, nothing else between

        const QJsonObject conversation = first.events.first().value("conversation").toObject();
        const QString id = conversation.value("id").toString();
        QVERIFY(!id.isEmpty());
        QVERIFY(!conversation.value("title").toString().isEmpty());
        // The title generated from the first message must be non-empty and at most 43 characters.
        // The done event must repeat the same title.
        QVERIFY(conversation.value("title").toString().size() <= 43);
        const QJsonObject done = first.last();
        QCOMPARE(done.value("done").toBool(), true);
        QCOMPARE(done.value("conversationId").toString(), id);
        QCOMPARE(done.value("title").toString(), conversation.value("title").toString());
        QCOMPARE(done.value("userMessage").toObject().value("content").toString(),
                 QString("Hello there, could you tell me a joke about computers?"));
        QCOMPARE(done.value("userMessage").toObject().value("role").toString(), QString("user"));
        const QJsonObject answer = done.value("message").toObject();
        // The stored answer must equal the concatenation of all streamed chunks, so nothing is
        // lost or added between stream and storage.
        QCOMPARE(answer.value("content").toString(), first.text());
        QCOMPARE(answer.value("role").toString(), QString("assistant"));
        QVERIFY(!answer.value("timestamp").toString().isEmpty());
        QCOMPARE(answer.value("metadata").toObject().value("model").toString(),
                 QString("openai/gpt-5-mini"));

        // A second message goes into the same conversation, with no new conversation event.
        const Stream second =
            sendAi(port(), alice.token, {{"conversationId", id}, {"content", "What is 6 * 7?"}});
        // Sending with an existing conversationId makes the first event a chunk, with no
        // conversation event.
        QCOMPARE(second.types().first(), QString("chunk"));
        // The local responder's answer to the arithmetic question is expected to contain 42.
        QVERIFY(second.text().contains("42"));

        const Reply list = c().get("/api/ai/conversations", alice.token);
        // Both sends went into the same conversation, so the list holds exactly one entry with the
        // first send's id.
        QCOMPARE(list.data().value("conversations").toArray().size(), 1);
        QCOMPARE(list.data().value("conversations").toArray()[0].toObject().value("id").toString(),
                 id);
        const QJsonArray messages =
            c().get("/api/ai/conversations/" + id + "/messages?limit=50", alice.token)
                .data()
                .value("messages")
                .toArray();
        QStringList roles;
        for (const auto &m : messages)
            roles.append(m.toObject().value("role").toString());
        // Messages come back oldest first, with user and assistant alternating for the two
        // exchanges.
        QCOMPARE(roles, (QStringList{"user", "assistant", "user", "assistant"}));
        QCOMPARE(messages[3].toObject().value("content").toString(), second.text());
        // With limit=1 the single message returned is the latest answer, so the limit keeps the
        // most recent messages, not the oldest.
        const QJsonArray newest =
            c().get("/api/ai/conversations/" + id + "/messages?limit=1", alice.token)
                .data()
                .value("messages")
                .toArray();
        QCOMPARE(newest.size(), 1);
        QCOMPARE(newest[0].toObject().value("content").toString(), second.text());
    }

    // Checks that every operation of another user on alice's conversation gets 404, not 403, so
    // its existence is not disclosed.
    void conversationsAreTheirOwners()
    {
        const Stream sent = sendAi(port(), alice.token, {{"content", "hello"}});
        const QString id = sent.last().value("conversationId").toString();
        QVERIFY(!id.isEmpty());

        QVERIFY(c().get("/api/ai/conversations", bob.token)
                    .data()
                    .value("conversations")
                    .toArray()
                    .isEmpty());
        QCOMPARE(c().get("/api/ai/conversations/" + id + "/messages", bob.token).status, 404);
        QCOMPARE(c().del("/api/ai/conversations/" + id, bob.token).status, 404);
        // A send into someone else's conversation is refused before any stream starts, with a JSON
        // envelope and a 404.
        const Stream intruder =
            sendAi(port(), bob.token, {{"conversationId", id}, {"content", "let me in"}});
        QCOMPARE(intruder.status, 404);
        QCOMPARE(intruder.envelope.value("error").toString(), QString("Conversation not found"));
        // Alice's conversation still holds exactly her message and its answer, so nothing bob sent
        // was stored.
        QCOMPARE(c().get("/api/ai/conversations/" + id + "/messages", alice.token)
                     .data()
                     .value("messages")
                     .toArray()
                     .size(),
                 2);

        // Deleting removes the conversation from the list. Reading its messages afterwards gives
        // 404.
        const Reply deleted = c().del("/api/ai/conversations/" + id, alice.token);
        QCOMPARE(deleted.status, 200);
        QVERIFY(deleted.success());
        QVERIFY(c().get("/api/ai/conversations", alice.token)
                    .data()
                    .value("conversations")
                    .toArray()
                    .isEmpty());
        QCOMPARE(c().get("/api/ai/conversations/" + id + "/messages", alice.token).status, 404);
    }

    void refusedSendsAnswerAnEnvelope_data()
    {
        // Each row gives the body to send, whether alice's token goes with it, and the status the
        // refusal must carry.
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<int>("status");
        QTest::newRow("no token") << QJsonObject{{"content", "hi"}} << false << 401;
        QTest::newRow("no content") << QJsonObject{{"model", "x-ai/grok-4.1-fast"}} << true << 400;
        // Content made only of whitespace counts as blank and is refused with 400, like missing
        // content.
        QTest::newRow("blank content") << QJsonObject{{"content", "  \n "}} << true << 400;
        // Content of 10001 characters gets 413, a size status distinct from the 400 of malformed
        // input.
        QTest::newRow("too long") << QJsonObject{{"content", QString(10001, u'a')}} << true << 413;
        // A model name containing a space and a newline is refused.
        QTest::newRow("bad model")
            << QJsonObject{{"content", "hi"}, {"model", "a b\nc"}} << true << 400;
        // webSearchEnabled must be a JSON boolean. The string "yes" is refused.
        QTest::newRow("bad web search flag")
            << QJsonObject{{"content", "hi"}, {"webSearchEnabled", "yes"}} << true << 400;
        // A well-formed conversation id that does not exist gives 404.
        QTest::newRow("unknown conversation")
            << QJsonObject{{"content", "hi"},
                           {"conversationId", "00000000-0000-4000-8000-000000000000"}}
            << true << 404;
    }
    void refusedSendsAnswerAnEnvelope()
    {
        QFETCH(QJsonObject, body);
        QFETCH(bool, signedIn);
        QFETCH(int, status);
        const Stream refused = sendAi(port(), signedIn ? alice.token : QByteArray(), body);
        QCOMPARE(refused.status, status);
        // toBool(true) makes a missing success member read as true and fail the check. The
        // envelope therefore has to say false explicitly.
        QCOMPARE(refused.envelope.value("success").toBool(true), false);
        QVERIFY(!refused.envelope.value("error").toString().isEmpty());
        // The list is read with alice's token even for the "no token" row. Either way, a refused
        // send must not have created a conversation.
        QVERIFY(c().get("/api/ai/conversations", alice.token)
                    .data()
                    .value("conversations")
                    .toArray()
                    .isEmpty());
    }

    void clientLeavingMidStream()
    {
        // As many clients leave as one user may have answers running: each departure must end
        // its answer, or the next send would be refused.
        QString id;
        // Three sends, each aborted after its first event. Each one starts a new conversation, and
        // id keeps the last of them.
        for (int i = 0; i < 3; ++i) {
            const Stream left =
                sendAi(port(), alice.token, {{"content", "tell me about the northern lights"}}, 1);
            // Only the conversation event arrived before the client left.
            QCOMPARE(left.types(), QStringList{"conversation"});
            id = left.events.first().value("conversation").toObject().value("id").toString();
        }
        // The service notices a departure when the connection's end reaches it; until then a
        // send may be refused as too many, never later.
        Stream full;
        // Retries up to 50 times, 100 ms apart, while the service answers 429 for too many running
        // answers. Any other status ends the loop.
        for (int attempt = 0; attempt < 50; ++attempt) {
            full = sendAi(port(), alice.token, {{"conversationId", id}, {"content", "hi again"}});
            if (full.status != 429)
                break;
            QTest::qWait(100);
        }
        QCOMPARE(full.status, 200);
        // The new answer streams to completion once the earlier departures have been noticed.
        QCOMPARE(full.types().last(), QString("done"));
        // The answer that was abandoned is not stored; the user's message is.
        const QJsonArray messages =
            c().get("/api/ai/conversations/" + id + "/messages", alice.token)
                .data()
                .value("messages")
                .toArray();
        QStringList contents;
        // Each message is reduced to its role and the first 8 characters of its content. For
        // example, "tell me about the northern lights" becomes "user:tell me ", and "hi again",
        // exactly 8 characters, stays whole.
        for (const auto &m : messages)
            contents.append(m.toObject().value("role").toString() + ":" +
                            m.toObject().value("content").toString().left(8));
        QCOMPARE(contents.first(), QString("user:tell me "));
        // The second entry is already the new user message, so no answer was stored for the
        // question whose client left.
        QCOMPARE(contents.mid(1, 1), QStringList{"user:hi again"});
        // Three entries in total: the two user messages and the completed answer to "hi again".
        QCOMPARE(contents.size(), 3);
        // Alice's session still works after her clients left mid-answer.
        QCOMPARE(c().get("/api/auth/me", alice.token).status, 200);
    }

    void gatewayAnswerStreamsWithSources()
    {
        // The fake's stream holds a first delta that also carries the role, a JSON unicode escape,
        // a line starting with a colon, a delta with a url_citation annotation, and the [DONE]
        // terminator.
        gateway->body =
            "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"Aurora \"}}]}\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"borealis \\u2728 \"}}]}\n\n"
            ": keep-alive comment\n\n"
            "data: {\"choices\":[{\"delta\":{\"content\":\"glows.\",\"annotations\":[{\"type\":"
            "\"url_citation\",\"url_citation\":{\"url\":\"https://example.org/aurora\","
            "\"title\":\"Aurora notes\"}}]}}]}\n\n"
            "data: [DONE]\n\n";
        const Stream sent = sendAi(port(), alice.token,
                                   {{"content", "What makes the northern lights glow?"},
                                    {"webSearchEnabled", true},
                                    {"model", "google/gemini-2.5-flash"}});
        // Exactly three chunks, so neither the colon line nor the [DONE] terminator produces an
        // event of its own.
        QCOMPARE(sent.types(), (QStringList{"conversation", "chunk", "chunk", "chunk", "done"}));
        // The JSON escape in the delta is decoded, so the joined text equals the UTF-8 literal.
        QCOMPARE(sent.text(), QString::fromUtf8("Aurora borealis \u2728 glows."));
        const QJsonObject answer = sent.last().value("message").toObject();
        QCOMPARE(answer.value("content").toString(), sent.text());
        // The url_citation annotation becomes one source with url and title in the answer's
        // metadata.
        const QJsonArray sources = answer.value("metadata").toObject().value("sources").toArray();
        QCOMPARE(sources.size(), 1);
        QCOMPARE(sources[0].toObject().value("url").toString(),
                 QString("https://example.org/aurora"));
        QCOMPARE(sources[0].toObject().value("title").toString(), QString("Aurora notes"));

        // One upstream request, to the chat completions path under the configured /v1 base, with
        // the configured key as a bearer token.
        QCOMPARE(gateway->requests.size(), 1);
        QCOMPARE(gateway->paths.first(), QByteArray("/v1/chat/completions"));
        QCOMPARE(gateway->authorizations.first(), QByteArray("Bearer test-key"));
        const QJsonObject request = gateway->requests.first();
        QCOMPARE(request.value("model").toString(), QString("google/gemini-2.5-flash"));
        QCOMPARE(request.value("stream").toBool(), true);
        // With web search requested and TOLVAN_AI_WEB_SEARCH set to "plugin", the upstream request
        // carries a plugins array whose first entry has id "web".
        QCOMPARE(request.value("plugins").toArray().first().toObject().value("id").toString(),
                 QString("web"));
        // The last entry of the upstream messages is the user's question as sent.
        const QJsonArray history = request.value("messages").toArray();
        QCOMPARE(history.last().toObject().value("content").toString(),
                 QString("What makes the northern lights glow?"));

        // Stored with its sources; without web search no plugin is asked for.
        const QString id = sent.last().value("conversationId").toString();
        const QJsonArray stored = c().get("/api/ai/conversations/" + id + "/messages", alice.token)
                                      .data()
                                      .value("messages")
                                      .toArray();
        // The stored answer carries the same sources array as the done event.
        QCOMPARE(stored.last().toObject().value("metadata").toObject().value("sources").toArray(),
                 sources);
        sendAi(port(), alice.token,
               {{"conversationId", id},
                {"content", "And in the south?"},
                {"webSearchEnabled", false}});
        QCOMPARE(gateway->requests.size(), 2);
        // With web search off, the second request has no plugins member at all.
        QVERIFY(!gateway->requests.last().contains("plugins"));
        // The second upstream request carries three messages, so earlier turns of the conversation
        // are sent along with the new question.
        QCOMPARE(gateway->requests.last().value("messages").toArray().size(), 3);
    }

    // A model server on the same machine (llama.cpp's and similar OpenAI-compatible servers):
    // its chunks carry finish reasons, usage and timings besides the text, and the status says
    // a model answers.
    void gatewayOfALocalModelServer()
    {
        // With the gateway variables set, the status endpoint reports a configured gateway as the
        // responder.
        const Reply status = c().get("/api/ai/status", alice.token);
        QCOMPARE(status.data().value("gatewayConfigured").toBool(), true);
        QCOMPARE(status.data().value("responder").toString(), QString("gateway"));
        // The stream has null content in the first delta, extra top-level members, and a final
        // empty delta that carries the finish reason and usage.
        gateway->body =
            "data: {\"choices\":[{\"finish_reason\":null,\"index\":0,\"delta\":{\"role\":"
            "\"assistant\",\"content\":null}}],\"created\":1765780000,\"id\":\"chatcmpl-1\","
            "\"model\":\"local.gguf\",\"object\":\"chat.completion.chunk\"}\n\n"
            "data: {\"choices\":[{\"finish_reason\":null,\"index\":0,\"delta\":{\"content\":"
            "\"Hello\"}}],\"object\":\"chat.completion.chunk\"}\n\n"
            "data: {\"choices\":[{\"finish_reason\":null,\"index\":0,\"delta\":{\"content\":"
            "\" from the box.\"}}],\"object\":\"chat.completion.chunk\"}\n\n"
            "data: {\"choices\":[{\"finish_reason\":\"stop\",\"index\":0,\"delta\":{}}],"
            "\"object\":\"chat.completion.chunk\",\"usage\":{\"completion_tokens\":5},"
            "\"timings\":{\"predicted_ms\":80.5}}\n\n"
            "data: [DONE]\n\n";
        const Stream sent = sendAi(port(), alice.token, {{"content", "Who is there?"}});
        // Only the two deltas with text become chunks. Null content and the empty final delta
        // produce no events.
        QCOMPARE(sent.types(), (QStringList{"conversation", "chunk", "chunk", "done"}));
        QCOMPARE(sent.text(), QString("Hello from the box."));
        QCOMPARE(gateway->paths.first(), QByteArray("/v1/chat/completions"));
        QCOMPARE(gateway->requests.first().value("stream").toBool(), true);
    }

    void gatewayFailureEndsWithAnError()
    {
        // The fake answers with 502 and an error body in place of a stream.
        gateway->status = 502;
        gateway->body = R"({"error":{"message":"upstream model unavailable"}})";
        const Stream sent = sendAi(port(), alice.token, {{"content", "Are you there?"}});
        // The HTTP status is still 200 because the stream has begun with the conversation event.
        // The upstream failure then arrives as a final error event that carries the upstream
        // message.
        QCOMPARE(sent.status, 200);
        QCOMPARE(sent.types(), (QStringList{"conversation", "error"}));
        QVERIFY(sent.last().value("error").toString().contains("upstream model unavailable"));
        const QString id =
            sent.events.first().value("conversation").toObject().value("id").toString();
        // Only the user's message is kept.
        QCOMPARE(c().get("/api/ai/conversations/" + id + "/messages", alice.token)
                     .data()
                     .value("messages")
                     .toArray()
                     .size(),
                 1);
    }
};

// QTEST_MAIN builds the program's entry point. The moc include is needed because the Q_OBJECT
// class is declared in this .cpp.
QTEST_MAIN(AiTest)
#include "tst_ai.moc"
