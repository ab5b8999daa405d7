// SPDX-License-Identifier: GPL-3.0-or-later
// The AI answer stream: the reader over many ways of cutting the body into pieces, the objects it
// reports, and the send request against a stub service for each way a send can end.
#include "aimessagestream.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "ssereader.h"
#include "stubhttpserver.h"
#include "tokenstorage.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::windows;

namespace {

/// The objects read from `body` cut at `cuts` (byte offsets, ascending), as compact JSON texts.
QStringList readInPieces(const QByteArray &body, const QList<int> &cuts)
{
    SseReader reader;
    QStringList out;
    int from = 0;
    // The body size is appended as the final end, so the last piece always runs to the end of the
    // body; with cuts {3}, the pieces are [0,3) and [3,size).
    QList<int> ends = cuts;
    ends.append(int(body.size()));
    for (int end : ends) {
        // Objects are collected in the order feed returns them, across all pieces; compact output
        // lists keys sorted, which is why the expected texts put "chunk" before "type".
        for (const QJsonObject &o : reader.feed(QByteArrayView(body).sliced(from, end - from)))
            out.append(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        from = end;
    }
    // finish drops any unfinished rest; only feed yields objects, so a block without its closing
    // blank line never appears in the result.
    reader.finish();
    return out;
}

// Two complete blocks, each a "data: " line followed by a blank line; they contain multi-byte
// characters so that cuts can land inside them.
const QByteArray kTwoEvents = "data: {\"type\":\"chunk\",\"chunk\":\"Hé\"}\n\n"
                              "data: {\"type\":\"chunk\",\"chunk\":\"llo ✓\"}\n\n";

} // namespace

class TestAiStream : public QObject
{
    Q_OBJECT

private slots:
    void readerOverPieces_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<int>>("cuts");
        QTest::addColumn<QStringList>("expected");
        const QStringList both{R"({"chunk":"Hé","type":"chunk"})",
                               R"({"chunk":"llo ✓","type":"chunk"})"};
        // Offset just past the first "\n\n", which is where the second block starts.
        const int firstEnd = int(kTwoEvents.indexOf("\n\n")) + 2;
        // Offset of the first byte of the two-byte character; cutting at +1 separates its two
        // bytes into different pieces.
        const int eAcute = int(kTwoEvents.indexOf("\xC3\xA9"));
        // Offset of the three-byte character; cuts at +1 and +2 spread its bytes over three
        // pieces.
        const int check = int(kTwoEvents.indexOf("\xE2\x9C\x93"));

        QTest::newRow("both in one piece") << kTwoEvents << QList<int>{} << both;
        QTest::newRow("split at the block border") << kTwoEvents << QList<int>{firstEnd} << both;
        // The first piece ends with a single line feed, which must not end the block; the reader
        // has to wait for the second line feed in the next piece.
        QTest::newRow("split between the two line feeds")
            << kTwoEvents << QList<int>{firstEnd - 1} << both;
        QTest::newRow("split inside the prefix") << kTwoEvents << QList<int>{3} << both;
        QTest::newRow("split inside the JSON") << kTwoEvents << QList<int>{firstEnd + 20} << both;
        QTest::newRow("split inside a two-byte character")
            << kTwoEvents << QList<int>{eAcute + 1} << both;
        QTest::newRow("split inside a three-byte character, twice")
            << kTwoEvents << QList<int>{check + 1, check + 2} << both;
        QList<int> everyByte;
        // Cuts at every offset from 1 to size-1, so each feed call gets exactly one byte.
        for (int i = 1; i < kTwoEvents.size(); ++i)
            everyByte.append(i);
        QTest::newRow("one byte at a time") << kTwoEvents << everyByte << both;

        // The first block's JSON lacks its closing brace; the cut at 5 falls inside the prefix.
        // The bad block is dropped and the next one is still read.
        QTest::newRow("broken JSON is skipped, the rest read")
            << QByteArray("data: {\"chunk\":\"a\"\n\ndata: {\"chunk\":\"b\"}\n\n") << QList<int>{5}
            << QStringList{R"({"chunk":"b"})"};
        // ": keep-alive\n\n" is 14 bytes, so the cut falls on the first border; the comment line,
        // the event line, "data:" without a space, and a data array all yield nothing.
        QTest::newRow("blocks of other kinds are skipped")
            << QByteArray(": keep-alive\n\nevent: ping\n\ndata:{\"chunk\":\"no space\"}\n\n"
                          "data: [1,2]\n\ndata: {\"chunk\":\"c\"}\n\n")
            << QList<int>{14} << QStringList{R"({"chunk":"c"})"};
        // The second block ends with a single line feed, so finish discards it.
        QTest::newRow("an unfinished last block is dropped")
            << QByteArray("data: {\"chunk\":\"a\"}\n\ndata: {\"chunk\":\"b\"}\n") << QList<int>{}
            << QStringList{R"({"chunk":"a"})"};
        const QByteArray invalid("data: {\"chunk\":\"\xC4\xC4\xE2\x9C\"}\n\n");
        // One replacement character for each byte that is no character.
        const QStringList replaced{
            QString::fromUtf8("{\"chunk\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}")};
        QTest::newRow("broken UTF-8, whole") << invalid << QList<int>{} << replaced;
        // Byte 16 is the first byte after "data: {\"chunk\":\""; cuts at 16, 17 and 18 put the bad
        // bytes into separate pieces, and the result must equal that of the whole body.
        QTest::newRow("broken UTF-8, cut between its bytes")
            << invalid << QList<int>{16, 17, 18} << replaced;
        // The line feed at offset 15 sits inside the JSON and starts the second piece; JSON
        // accepts it as whitespace, and one line feed does not end a block.
        QTest::newRow("a line feed inside a block is no border")
            << QByteArray("data: {\"chunk\":\n\"a\"}\n\n") << QList<int>{15}
            << QStringList{R"({"chunk":"a"})"};
    }

    void readerOverPieces()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<int>, cuts);
        QFETCH(QStringList, expected);
        QCOMPARE(readInPieces(body, cuts), expected);
    }

    void readerKeepsOnlyTheUnfinishedRest()
    {
        SseReader reader;
        // One complete block and the start of a second: one object comes back, and pending holds
        // exactly the unfinished text.
        QCOMPARE(reader.feed("data: {\"chunk\":\"a\"}\n\ndata: {\"ch").size(), 1);
        QCOMPARE(reader.pending(), QString("data: {\"ch"));
        reader.finish();
        QCOMPARE(reader.pending(), QString());
        // After the end nothing of the old stream is joined to a new one.
        QCOMPARE(reader.feed("unk\":\"b\"}\n\n").size(), 0);
    }

    void eventsAreRead_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("new conversation")
            << QByteArray(R"({"type":"conversation","conversation":{"id":"c1","title":"T"}})")
            << "conversation c1";
        QTest::newRow("chunk") << QByteArray(R"({"type":"chunk","chunk":"hi"})") << "chunk hi";
        // A chunk with empty text is reported as no event at all.
        QTest::newRow("empty chunk reports nothing")
            << QByteArray(R"({"type":"chunk","chunk":""})") << "none";
        QTest::newRow("done")
            << QByteArray(R"({"type":"done","done":true,"conversationId":"c1","title":"Ti",)"
                          R"("message":{"id":"m2"},"userMessage":{"id":"m1"}})")
            << "done c1 Ti m2 m1";
        // Rows without "type" are still read by which fields they carry; "done" must be true to
        // count.
        QTest::newRow("done false reports nothing") << QByteArray(R"({"done":false})") << "none";
        QTest::newRow("error text")
            << QByteArray(R"({"type":"error","error":"Gateway down"})") << "error Gateway down";
        // The error may be a plain text or an object, whose "message" is then used.
        QTest::newRow("error object")
            << QByteArray(R"({"error":{"message":"Rate limited"}})") << "error Rate limited";
        QTest::newRow("chunk wins over error")
            << QByteArray(R"({"chunk":"x","error":"e"})") << "chunk x";
        QTest::newRow("unknown") << QByteArray(R"({"type":"ping"})") << "none";
    }

    void eventsAreRead()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        const AiStreamEvent event = readAiStreamEvent(QJsonDocument::fromJson(json).object());
        // got stays "none" when the event is none of the four kinds checked below.
        QString got = "none";
        if (auto *c = std::get_if<aistream::NewConversation>(&event))
            got = "conversation " + c->conversation.value("id").toString();
        else if (auto *c = std::get_if<aistream::Chunk>(&event))
            got = "chunk " + c->text;
        else if (auto *d = std::get_if<aistream::Done>(&event))
            got =
                QStringList{"done", d->conversationId, d->title, d->message.value("id").toString(),
                            d->userMessage.value("id").toString()}
                    .join(' ');
        else if (auto *f = std::get_if<aistream::Failure>(&event))
            got = "error " + f->error;
        QCOMPARE(got, expected);
    }

    void sendEnds_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // The chunk after done is never reported: once completed, the stream reports nothing more.
        QTest::newRow("answer")
            << 200
            << QByteArray(
                   "data: {\"type\":\"chunk\",\"chunk\":\"Hi\"}\n\n"
                   "data: {\"type\":\"chunk\",\"chunk\":\" there\"}\n\n"
                   "data: "
                   "{\"type\":\"done\",\"done\":true,\"conversationId\":\"c1\",\"title\":\"T\"}\n\n"
                   "data: {\"type\":\"chunk\",\"chunk\":\"late\"}\n\n")
            << "chunk:Hi|chunk: there|completed:c1:T|finished";
        QTest::newRow("error in the stream")
            << 200
            << QByteArray("data: {\"type\":\"chunk\",\"chunk\":\"a\"}\n\n"
                          "data: {\"type\":\"error\",\"error\":\"Model unavailable\"}\n\n")
            << "chunk:a|failed:Model unavailable|finished";
        // A 200 reply that ends without a done or error event gives endedSilently before finished.
        QTest::newRow("ends without an answer")
            << 200 << QByteArray("data: {\"type\":\"chunk\",\"chunk\":\"a\"}\n\n")
            << "chunk:a|ended|finished";
        QTest::newRow("no body") << 200 << QByteArray() << "failed:No response body|finished";
        // A refused send reports the service's "error" text; a body that is not JSON gets a fixed
        // text instead.
        QTest::newRow("refused with a reason")
            << 429 << QByteArray(R"({"success":false,"error":"Slow down"})")
            << "failed:Slow down|finished";
        QTest::newRow("refused without JSON")
            << 500 << QByteArray("<html>oops</html>") << "failed:Failed to send message|finished";
    }

    void sendEnds()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        StubHttpServer stub;
        // The stub gives the same reply to any request, always marked as an event stream, even for
        // the error statuses.
        stub.handler = [&](const StubRequest &) {
            return StubReply{status, body, "text/event-stream"};
        };
        client::ClientConfig config{stub.url(), stub.url(), QStringLiteral("anon"), 10};
        client::ClientCore core(nullptr, config, std::make_shared<client::MemoryTokenStorage>());

        AiMessageStream stream(&core);
        QStringList reports;
        connect(&stream, &AiMessageStream::chunkReceived, this,
                [&](const QString &t) { reports << "chunk:" + t; });
        connect(&stream, &AiMessageStream::completed, this,
                [&](const QJsonObject &, const QJsonObject &, const QString &id,
                    const QString &title) { reports << "completed:" + id + ":" + title; });
        connect(&stream, &AiMessageStream::failed, this,
                [&](const QString &e) { reports << "failed:" + e; });
        connect(&stream, &AiMessageStream::endedSilently, this, [&] { reports << "ended"; });
        connect(&stream, &AiMessageStream::finished, this, [&] { reports << "finished"; });
        // No conversation id, content with surrounding spaces, web search on, and a model the
        // table does not know.
        stream.start(
            {QString(), QStringLiteral("  hello "), true, QStringLiteral("acme/unknown-9")});
        QTRY_VERIFY_WITH_TIMEOUT(reports.contains("finished"), 10000);
        // A short extra wait so that any report arriving after finished would still show up in the
        // comparison.
        QTest::qWait(50);
        QCOMPARE(reports.join('|'), expected);

        // Exactly one request, whatever the status, so a failed send is not retried.
        QCOMPARE(stub.requests.size(), 1);
        const StubRequest &sent = stub.requests.first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.path, QString("/api/ai/messages"));
        QCOMPARE(sent.headers.value("content-type"), QByteArray("application/json"));
        // No conversation yet: the id is left out; the model goes as chosen, known or not.
        QCOMPARE(sent.json(), QJsonObject({{"content", "  hello "},
                                           {"webSearchEnabled", true},
                                           {"model", "acme/unknown-9"}}));
    }

    void sendToNoService()
    {
        // The stub is opened and destroyed only to obtain a port that nothing is likely to be
        // listening on.
        quint16 port = 0;
        {
            StubHttpServer gone;
            port = gone.serverPort();
        }
        const QString url = QStringLiteral("http://127.0.0.1:%1").arg(port);
        client::ClientCore core(nullptr, client::ClientConfig{url, url, QStringLiteral("anon"), 10},
                                std::make_shared<client::MemoryTokenStorage>());
        AiMessageStream stream(&core);
        QSignalSpy failed(&stream, &AiMessageStream::failed);
        QSignalSpy finished(&stream, &AiMessageStream::finished);
        stream.start({QStringLiteral("c9"), QStringLiteral("hi"), true,
                      QStringLiteral("openai/gpt-5-mini")});
        // The connection failure still ends with one finished and one failed carrying a non-empty
        // text.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 10000);
        QCOMPARE(failed.size(), 1);
        QVERIFY(!failed.first().first().toString().isEmpty());
        // With a non-empty conversation id, bodyOf includes it, unlike the send in sendEnds, where
        // the empty id is left out.
        QCOMPARE(AiMessageStream::bodyOf(
                     {QStringLiteral("c9"), QStringLiteral("hi"), true, QStringLiteral("m")})
                     .value("conversationId"),
                 QJsonValue("c9"));
    }
};

QTEST_MAIN(TestAiStream)
#include "tst_ai_stream.moc"
