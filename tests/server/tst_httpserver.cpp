// The service's HTTP server: the request parser on its own, then the server over real sockets
// (limits before buffering, streamed bodies and replies, timeouts, connection caps), in process
// and as a separate tolvan-server process whose memory and descriptors the test controls.

#include "http/httprequestparser.h"
#include "http/httpserveradapter.h"
#include "http/router.h"
#include "serverprocess.h"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/socket.h>
#include <vector>

using namespace tolvan::server;
using tolvan::testsupport::ServerProcess;

namespace {

// Tests an HTTP request parser alone and then an HttpServerAdapter over real sockets, first in
// this process and then as a separate service process. The parser rows go through parseInSteps,
// which feeds the same input whole, one byte at a time and seven bytes at a time, so every split
// must end the same way. The in-process tests register routes on one Router, start the adapter
// with startServer, and drive Peer sockets on the shared event loop, so they wait with spinUntil
// instead of blocking calls. QTest runs the slots in declaration order, and perAddressCap replaces
// m_server and m_port with a server under other limits. The last two tests use ServerProcess and
// blocking socket waits, since that server does not run on this event loop.
constexpr int kWaitMs = 15'000; // bounds a failing wait only

// Resident memory of a process in bytes (Linux).
qint64 residentBytes(qint64 pid)
{
    // Returns -1 when the status file cannot be opened, for instance when the process is gone, or
    // when it has no VmRSS line.
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// Runs the event loop until `done` holds (false after `timeoutMs`). Unlike QTest::qWaitFor it
// does not sleep between rounds, so moving 100 MiB through the loop takes no longer than it must.
template <class Predicate> bool spinUntil(Predicate done, int timeoutMs = kWaitMs)
{
    // The predicate is checked before each round, so a condition that already holds returns true
    // without touching the event loop.
    const QDeadlineTimer deadline(timeoutMs);
    // WaitForMoreEvents blocks until some event arrives, and this 20 ms timer is that event when
    // the sockets are quiet, so the deadline is still checked.
    QTimer tick; // wakes the loop even when nothing else happens
    tick.start(20);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

int statusOf(const QByteArray &raw)
{
    // Anything that does not yet start with a status line, including an empty buffer or an
    // HTTP/1.0 reply, counts as no status (0).
    if (!raw.startsWith("HTTP/1.1 "))
        return 0;
    // "HTTP/1.1 404 Not Found" gives the three characters after the nine-byte prefix, so 404.
    return raw.mid(9, 3).toInt();
}

// What one parse of `input` in pieces of `step` bytes ends with: the error status (0 when the
// request completed) and the body it delivered.
struct ParseOutcome
{
    // Stays -1 when the input ran out while the parser still asked for more; this differs from 0
    // (complete) and from an error status.
    int status = -1;
    QByteArray body;
    QByteArray method;
    QByteArray target;
};

// Keeps only unconsumed bytes in `buffer` and adds the next `step` bytes of input only when the
// parser reports NeedMore, so one request is tested with every split point the step size gives.
ParseOutcome parseInSteps(const QByteArray &input, qsizetype step, qint64 bodyLimit)
{
    HttpRequestParser parser;
    ParseOutcome outcome;
    QByteArray buffer;
    qsizetype fed = 0;
    for (;;) {
        qsizetype used = 0;
        QByteArrayView piece;
        const auto result = parser.parse(buffer, &used, &piece);
        switch (result) {
        case HttpRequestParser::Result::Head:
            outcome.method = parser.head().method;
            outcome.target = parser.head().target;
            buffer.remove(0, used);
            // The body limit is applied only after the head, so a Content-Length above it fails
            // here, before any body byte is parsed.
            if (!parser.beginBody(bodyLimit))
                return outcome.status = parser.errorStatus(), outcome;
            continue;
        case HttpRequestParser::Result::Body:
            // Body pieces arrive one at a time, and a chunk may come in several pieces when fed
            // byte by byte, so they are joined in order.
            outcome.body += piece.toByteArray();
            buffer.remove(0, used);
            continue;
        case HttpRequestParser::Result::Done:
            outcome.status = 0;
            return outcome;
        case HttpRequestParser::Result::Failed:
            outcome.status = parser.errorStatus();
            return outcome;
        case HttpRequestParser::Result::NeedMore:
            // Drops what the parser used before the failing attempt, so the rest of an unfinished
            // token stays for the next round.
            buffer.remove(0, used);
            if (fed >= input.size())
                return outcome; // -1: still waiting for more
            buffer += input.mid(fed, step);
            // `fed` can pass the input size: with 10 bytes and a step of 7, the feeds are bytes 0
            // to 6, then 7 to 9 (mid clamps), and fed becomes 14, which ends the loop at the next
            // NeedMore.
            fed += step;
            continue;
        }
    }
}

// A client socket driven by the event loop (the in-process server shares it).
struct Peer
{
    // The lambdas in connectTo capture `this`, so a connected Peer must not move; the tests keep
    // several of them in vectors of unique_ptr for this reason.
    std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
    // Every byte read so far, across all replies on the connection.
    QByteArray received;
    bool closed = false;

    bool connectTo(quint16 port, const QString &from = QStringLiteral("127.0.0.1"))
    {
        // The socket is the context object, so these connections end when the socket is destroyed.
        QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                         [this] { received += socket->readAll(); });
        QObject::connect(socket.get(), &QTcpSocket::disconnected, socket.get(),
                         [this] { closed = true; });
        if (!socket->bind(QHostAddress(from)))
            return false;
        socket->connectToHost(QHostAddress::LocalHost, port);
        return spinUntil([this] { return socket->state() == QAbstractSocket::ConnectedState; });
    }
    void send(const QByteArray &data) { socket->write(data); }
    bool waitForStatus()
    {
        return spinUntil([this] { return statusOf(received) != 0; }, kWaitMs);
    }
    bool waitForClose()
    {
        return spinUntil([this] { return closed; }, kWaitMs);
    }
    // The complete first reply's body (Content-Length framed), or nothing yet.
    QByteArray replyBody() const
    {
        // Returns nothing until the whole head has arrived.
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0)
            return {};
        // The search runs on a lowercased copy, which keeps the same offsets for ASCII, so the
        // header name matches in any case; it finds the first occurrence, which is in the first
        // reply's head when that head has one.
        const qsizetype at = received.toLower().indexOf("content-length:");
        const qsizetype length =
            received.mid(at + 15, received.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        // With "...Content-Length: 3\r\n\r\nabc", the length is 3 and the body is returned only
        // once received holds the blank line plus three bytes; a partial body gives an empty
        // array.
        return received.size() >= end + 4 + length ? received.mid(end + 4, length) : QByteArray();
    }
};

} // namespace

class TestHttpServer : public QObject
{
    Q_OBJECT

private:
    // Removed with the test object; its "incoming" subdirectory is where the server stores
    // streamed request bodies, and it holds the download file.
    QTemporaryDir m_dir;
    Router m_router;
    // Replaced by perAddressCap; assigning a new adapter destroys the previous one.
    std::unique_ptr<HttpServerAdapter> m_server;
    quint16 m_port = 0;
    // Set by the upload handler, so streamedBodies can check that the stored body is deleted after
    // the reply.
    QString m_lastBodyFile;
    // Read by the /download route on each request, so the test can create the file after the route
    // is registered.
    QString m_downloadFile;

    void startServer(const HttpServerAdapter::Limits &limits)
    {
        // Complete requests go to the router's dispatch; the body planner gets only the head, so a
        // route can choose streaming, limits or a refusal before any body byte is read.
        m_server = std::make_unique<HttpServerAdapter>(
            [this](const HttpRequest &request) { return m_router.dispatch(request); });
        m_server->setBodyPlanner(
            [this](const HttpRequest &head) { return m_router.bodyPlan(head); });
        m_server->setTemporaryDirectory(m_dir.filePath(QStringLiteral("incoming")));
        m_server->setLimits(limits);
        // Port 0 lets the system choose a free port; a result of 0 fails the test.
        m_port = m_server->listen(QHostAddress::LocalHost, 0);
        QVERIFY(m_port != 0);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // Answers with a small JSON body ending in "}", which keepAliveAndPipelining uses to
        // detect the last reply.
        m_router.add("GET", QStringLiteral("/hello"), [](const HttpRequest &, const QStringList &) {
            return HttpResponse::json(200, QJsonObject{{QStringLiteral("hello"), true}});
        });
        // Echoes a body the server buffered in memory.
        m_router.add("POST", QStringLiteral("/echo"),
                     [](const HttpRequest &r, const QStringList &) {
                         HttpResponse response;
                         response.contentType = "application/octet-stream";
                         response.body = r.body;
                         return response;
                     });
        // An upload route: answers the size, digest and mode of the file it was given.
        m_router.addStreamed(
            "POST", QStringLiteral("/upload"), 101 * 1024 * 1024,
            [this](const HttpRequest &r, const QStringList &) {
                // r.body stays empty for this route, since the body is in the file at r.bodyFile,
                // as the bodyEmpty field reports.
                m_lastBodyFile = r.bodyFile;
                QCryptographicHash hash(QCryptographicHash::Sha256);
                auto body = r.openBody();
                if (!body)
                    return HttpResponse::empty(500);
                hash.addData(body.get());
                const QFileInfo info(r.bodyFile);
                // Qt's permission flags are hexadecimal, so masking with 0x0777 keeps the user,
                // group and other bits; read and write for the user alone is 0x0600.
                return HttpResponse::json(
                    200,
                    QJsonObject{{QStringLiteral("size"), double(r.bodySize)},
                                {QStringLiteral("bodyEmpty"), r.body.isEmpty()},
                                {QStringLiteral("sha"), QString::fromLatin1(hash.result().toHex())},
                                {QStringLiteral("dir"), info.absolutePath()},
                                {QStringLiteral("mode"), int(info.permissions() & 0x0777)}});
            },
            [](const HttpRequest &head) -> std::optional<HttpResponse> {
                // Runs on the head alone: X-Deny turns the upload away with 401 before any body
                // arrives, so nothing is stored.
                if (!head.header("x-deny").isEmpty())
                    return HttpResponse::empty(401);
                return std::nullopt;
            });
        m_router.add("GET", QStringLiteral("/download"),
                     [this](const HttpRequest &, const QStringList &) {
                         // The file is opened on each request and shared with the streamed reply,
                         // so it stays open while the reply drains; a missing file gives 404.
                         auto file = std::make_shared<QFile>(m_downloadFile);
                         if (!file->open(QIODevice::ReadOnly))
                             return HttpResponse::empty(404);
                         return HttpResponse::streamed(200, file, "application/octet-stream");
                     });
        HttpServerAdapter::Limits limits;
        // One-second timeouts let the timeouts test end quickly; perAddressCap starts its own
        // server without them.
        limits.idleTimeoutMs = 1000;
        limits.headerTimeoutMs = 1000;
        limits.bodyTimeoutMs = 1000;
        startServer(limits);
    }

    // The parser on its own, fed whole and one byte at a time: both must end the same way.
    void parser_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("status"); // 0: complete
        QTest::addColumn<QByteArray>("body");
        // A 9000-byte target, which should be refused with 414.
        const QByteArray longTarget = "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n\r\n";
        // 70 header lines of 1012 bytes each come to 70840 bytes of headers, which should be
        // refused with 431.
        const QByteArray bigHeaders =
            "GET / HTTP/1.1\r\n" +
            QByteArray("X-Filler: " + QByteArray(1000, 'b') + "\r\n").repeated(70) + "\r\n";
        QTest::newRow("plain get") << QByteArray("GET /a?b=c HTTP/1.1\r\nHost: x\r\n\r\n")
                                   << qint64(10) << 0 << QByteArray();
        // An HTTP/1.0 request with bare LF line ends still parses completely.
        QTest::newRow("bare LF lines")
            << QByteArray("GET / HTTP/1.0\nHost: x\n\n") << qint64(10) << 0 << QByteArray();
        QTest::newRow("fixed body")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello") << qint64(5) << 0
            << QByteArray("hello");
        // The chunk extension and the trailer field are accepted, and only the chunk data, 3 + 2
        // bytes, becomes the body.
        QTest::newRow("chunked body with extension and trailer")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: "
                          "chunked\r\n\r\n3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nT: 1\r\n\r\n")
            << qint64(5) << 0 << QByteArray("abcde");
        QTest::newRow("length over limit")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\n") << qint64(5) << 413
            << QByteArray();
        // The first chunk ("abc") is delivered, and the second chunk's size of 3 would bring the
        // total to 6, above the limit of 5, so 413 comes at that size line before its data.
        QTest::newRow("chunks over limit")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n3\r\n")
            << qint64(5) << 413 << QByteArray("abc");
        // A limit of 0 is enough here, since these rows fail inside the head.
        QTest::newRow("request line too long") << longTarget << qint64(0) << 414 << QByteArray();
        QTest::newRow("headers too large") << bigHeaders << qint64(0) << 431 << QByteArray();
        QTest::newRow("length and chunked")
            << QByteArray(
                   "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n")
            << qint64(10) << 400 << QByteArray();
        QTest::newRow("conflicting lengths")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n")
            << qint64(10) << 400 << QByteArray();
        QTest::newRow("signed length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: +3\r\n\r\n") << qint64(10) << 400
            << QByteArray();
        // Twenty digits do not fit in 64 bits, and the expected result is 400, not the 413 that a
        // merely large length gives.
        QTest::newRow("huge length")
            << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n")
            << qint64(10) << 400 << QByteArray();
        QTest::newRow("other coding")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n")
            << qint64(10) << 501 << QByteArray();
        QTest::newRow("folded header") << QByteArray("GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n")
                                       << qint64(10) << 400 << QByteArray();
        QTest::newRow("space before colon")
            << QByteArray("GET / HTTP/1.1\r\nA : b\r\n\r\n") << qint64(10) << 400 << QByteArray();
        QTest::newRow("control in value") << QByteArray("GET / HTTP/1.1\r\nA: b\x01\r\n\r\n")
                                          << qint64(10) << 400 << QByteArray();
        QTest::newRow("http 2") << QByteArray("GET / HTTP/2.0\r\n\r\n") << qint64(10) << 505
                                << QByteArray();
        QTest::newRow("no version")
            << QByteArray("GET /\r\n\r\n") << qint64(10) << 400 << QByteArray();
        QTest::newRow("bad chunk size")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n")
            << qint64(10) << 400 << QByteArray();
        // After the one data byte "a", which is delivered, the parser expects CRLF and gets "XY",
        // so it fails with 400.
        QTest::newRow("chunk without its end")
            << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\naXY")
            << qint64(10) << 400 << QByteArray("a");
    }
    void parser()
    {
        QFETCH(QByteArray, input);
        QFETCH(qint64, limit);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        // Whole input, single bytes and 7-byte pieces must give the same status and body; method
        // and target are recorded but not compared here.
        for (const qsizetype step : {input.size(), qsizetype(1), qsizetype(7)}) {
            const ParseOutcome outcome = parseInSteps(input, step, limit);
            QCOMPARE(outcome.status, status);
            QCOMPARE(outcome.body, body);
        }
    }

    // Limits hold over the wire, and the refusal comes before the rest is sent: the client sends
    // only the head (or the start of a chunk) of a request whose body would be far too large.
    void refusedBeforeTheBody_data()
    {
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<int>("status");
        // Most rows stop inside the head, or at a size line, so a reply can come only if the
        // server refuses without waiting for the rest.
        QTest::newRow("long URL") << "GET /" + QByteArray(9000, 'a') + " HTTP/1.1\r\n" << 414;
        QTest::newRow("large headers")
            << "GET /hello HTTP/1.1\r\nX-Big: " + QByteArray(70 * 1024, 'b') << 431;
        QTest::newRow("Content-Length of 1 GiB")
            << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n") << 413;
        // 500000 is a hexadecimal chunk size, 5 MiB.
        QTest::newRow("chunk of 5 MiB")
            << QByteArray("POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n500000\r\n")
            << 413;
        // Above the upload route's 101 MiB limit, so it is refused with 413.
        QTest::newRow("upload of 1 GiB")
            << QByteArray("POST /upload HTTP/1.1\r\nContent-Length: 1073741824\r\n\r\n") << 413;
        QTest::newRow("refused upload")
            << QByteArray("POST /upload HTTP/1.1\r\nX-Deny: 1\r\nContent-Length: 1000000\r\n\r\n")
            << 401;
    }
    void refusedBeforeTheBody()
    {
        QFETCH(QByteArray, request);
        QFETCH(int, status);
        Peer peer;
        QVERIFY(peer.connectTo(m_port));
        peer.send(request);
        QVERIFY2(peer.waitForStatus(), request.left(60).constData());
        QCOMPARE(statusOf(peer.received), status);
        // Each refusal must also close the connection, since the unread rest of the request cannot
        // be skipped.
        QVERIFY(peer.received.contains("Connection: close"));
        QVERIFY(peer.waitForClose());
        // Nothing was stored for a refused upload.
        QVERIFY(QDir(m_dir.filePath(QStringLiteral("incoming"))).isEmpty());
    }

    // Sends a chunked echo, a request for a missing path and a /hello in one write: the replies
    // must come in order, and the connection stays open.
    void keepAliveAndPipelining()
    {
        Peer peer;
        QVERIFY(peer.connectTo(m_port));
        peer.send("POST /echo HTTP/1.1\r\nTransfer-Encoding: "
                  "chunked\r\n\r\n2\r\nab\r\n1\r\nc\r\n0\r\n\r\n"
                  "GET /missing HTTP/1.1\r\n\r\nGET /hello HTTP/1.1\r\n\r\n");
        // Three status lines, and a closing brace at the end, which only the last reply's JSON
        // body gives.
        QVERIFY(spinUntil(
            [&] { return peer.received.count("HTTP/1.1 ") == 3 && peer.received.endsWith("}"); },
            kWaitMs));
        QCOMPARE(statusOf(peer.received), 200);
        QCOMPARE(peer.replyBody(), QByteArray("abc"));
        // Searching from offset 1 skips the first status line at 0.
        const qsizetype second = peer.received.indexOf("HTTP/1.1 ", 1);
        const qsizetype third = peer.received.indexOf("HTTP/1.1 ", second + 1);
        QCOMPARE(statusOf(peer.received.mid(second)), 404);
        QCOMPARE(statusOf(peer.received.mid(third)), 200);
        QVERIFY(!peer.closed);
    }

    // Replies, pushed bodies and realtime frames (the same socket after the upgrade) leave at
    // once: with Nagle's algorithm a small write behind one the peer has not yet acknowledged
    // waited for its delayed acknowledgement, up to 40 ms.
    void acceptedConnectionsSendSmallWritesAtOnce()
    {
        Peer peer;
        QVERIFY(peer.connectTo(m_port));
        peer.send("GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY(peer.waitForStatus());
        // The service's end of this connection, among the process's descriptors.
        int found = -1;
        // The server runs in this process, so its accepted socket is one of this process's
        // descriptors, named by number under /proc/self/fd.
        for (const QFileInfo &entry : QDir(QStringLiteral("/proc/self/fd"))
                                          .entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            const int fd = entry.fileName().toInt();
            sockaddr_in local{}, remote{};
            socklen_t localSize = sizeof local, remoteSize = sizeof remote;
            // Descriptors that are not connected IPv4 sockets fail getsockname or getpeername, or
            // have another family, and are skipped.
            if (getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localSize) != 0 ||
                getpeername(fd, reinterpret_cast<sockaddr *>(&remote), &remoteSize) != 0 ||
                local.sin_family != AF_INET)
                continue;
            // The accepted socket has the server's port locally and the client's ephemeral port
            // remotely; the client's own socket has them the other way round and does not match.
            if (ntohs(local.sin_port) == m_port &&
                ntohs(remote.sin_port) == peer.socket->localPort())
                found = fd;
        }
        QVERIFY2(found >= 0, "the accepted socket is among the process's descriptors");
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        QCOMPARE(getsockopt(found, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        QCOMPARE(noDelay, 1);
    }

    // 100 MiB up through a streamed route and 100 MiB down from a file, while the process's
    // resident memory stays far below the size moved.
    void streamedBodies()
    {
        // Client and server share this process, so the resident size measured here covers both
        // ends of the transfer.
        const qint64 size = 100 * 1024 * 1024;
        const qint64 baseline = residentBytes(QCoreApplication::applicationPid());
        qint64 peak = baseline;
        QCryptographicHash sent(QCryptographicHash::Sha256);
        QByteArray block(1024 * 1024, Qt::Uninitialized);
        // Fills the 1 MiB block with a pattern of varying bytes.
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131) ^ (i >> 9));

        Peer peer;
        QVERIFY(peer.connectTo(m_port));
        peer.send("POST /upload HTTP/1.1\r\nContent-Length: " + QByteArray::number(size) +
                  "\r\n\r\n");
        qint64 written = 0;
        while (written < size) {
            // The client waits until less than 4 MiB is queued, so its own buffer stays small and
            // any growth must come from the server side.
            QVERIFY(
                spinUntil([&] { return peer.socket->bytesToWrite() < 4 * 1024 * 1024; }, kWaitMs));
            // written >> 20 is the block's index, 0 to 99, so consecutive blocks differ.
            block[0] = char(written >> 20); // every block differs
            sent.addData(block);
            peer.send(block);
            written += block.size();
            peak = std::max(peak, residentBytes(QCoreApplication::applicationPid()));
        }
        QVERIFY(peer.waitForStatus());
        // The status line can arrive before the whole JSON body, so the test also waits for a
        // complete body.
        QVERIFY(spinUntil([&] { return !peer.replyBody().isEmpty(); }, kWaitMs));
        QCOMPARE(statusOf(peer.received), 200);
        const QJsonObject answer = QJsonDocument::fromJson(peer.replyBody()).object();
        QCOMPARE(answer.value(QStringLiteral("size")).toDouble(), double(size));
        QCOMPARE(answer.value(QStringLiteral("sha")).toString(),
                 QString::fromLatin1(sent.result().toHex()));
        QVERIFY(answer.value(QStringLiteral("bodyEmpty")).toBool());
        QCOMPARE(answer.value(QStringLiteral("dir")).toString(),
                 QFileInfo(m_dir.filePath(QStringLiteral("incoming"))).absoluteFilePath());
        // The stored body was readable and writable by its owner only.
        QCOMPARE(answer.value(QStringLiteral("mode")).toInt(), 0x0600);
        QVERIFY(!QFile::exists(m_lastBodyFile)); // removed once the reply was sent
        // The limit is a third of 100 MiB, about 33 MiB, for both ends of the upload together.
        QVERIFY2(peak - baseline < size / 3,
                 qPrintable(QStringLiteral("memory grew by %1 MiB").arg((peak - baseline) >> 20)));

        // Down: a 100 MiB file served as it drains.
        m_downloadFile = m_dir.filePath(QStringLiteral("download.bin"));
        {
            QFile file(m_downloadFile);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Extending the new empty file gives 100 MiB of zero bytes, which the loop below
            // checks.
            QVERIFY(file.resize(size));
        }
        QTcpSocket down;
        down.connectToHost(QHostAddress::LocalHost, m_port);
        QVERIFY(
            spinUntil([&] { return down.state() == QAbstractSocket::ConnectedState; }, kWaitMs));
        down.write("GET /download HTTP/1.1\r\n\r\n");
        QByteArray head;
        qint64 bodyBytes = 0;
        bool nonZero = false;
        const qint64 downBaseline = residentBytes(QCoreApplication::applicationPid());
        qint64 downPeak = downBaseline;
        QVERIFY(spinUntil(
            [&] {
                // Reads at most 1 MiB at a time; bytes before the blank line form the head and are
                // kept, and everything after it is only counted.
                while (down.bytesAvailable() > 0) {
                    QByteArray data = down.read(1024 * 1024);
                    if (!head.endsWith("\r\n\r\n")) {
                        head += data;
                        const qsizetype end = head.indexOf("\r\n\r\n");
                        if (end < 0)
                            continue;
                        data = head.mid(end + 4);
                        // Truncating at the separator makes the head end with it, so later reads
                        // go straight to the body count.
                        head.truncate(end + 4);
                    }
                    bodyBytes += data.size();
                    // Records whether any byte received was not zero.
                    nonZero = nonZero || data.count('\0') != data.size();
                }
                downPeak = std::max(downPeak, residentBytes(QCoreApplication::applicationPid()));
                return bodyBytes >= size;
            },
            60'000));
        QCOMPARE(statusOf(head), 200);
        QVERIFY(head.contains("Content-Length: " + QByteArray::number(size)));
        QCOMPARE(bodyBytes, size);
        QVERIFY(!nonZero);
        QVERIFY2(downPeak - downBaseline < size / 3,
                 qPrintable(
                     QStringLiteral("memory grew by %1 MiB").arg((downPeak - downBaseline) >> 20)));
        QFile::remove(m_downloadFile);
    }

    // Connections that send nothing, or a request only in part, are closed; the partial request
    // is told why.
    void timeouts_data()
    {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<int>("status"); // 0: closed without a reply
        // Status 0 means the connection was closed without any reply.
        QTest::newRow("idle") << QByteArray() << 0;
        // The reply comes first, and the connection is then closed by the idle timeout.
        QTest::newRow("idle after a reply") << QByteArray("GET /hello HTTP/1.1\r\n\r\n") << 200;
        // The header timeout ends a head sent in part and answers 408.
        QTest::newRow("half-sent head") << QByteArray("GET /hello HTTP/1.1\r\nHost: loc") << 408;
        // Three of the ten announced body bytes arrive, so the body timeout answers 408.
        QTest::newRow("half-sent body")
            << QByteArray("POST /echo HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc") << 408;
    }
    void timeouts()
    {
        QFETCH(QByteArray, sent);
        QFETCH(int, status);
        Peer peer;
        QVERIFY(peer.connectTo(m_port));
        peer.send(sent);
        // With the one-second limits the close comes well before kWaitMs.
        QVERIFY(peer.waitForClose());
        QCOMPARE(statusOf(peer.received), status);
    }

    // Four connections per address: a fifth with a request under way on each of the others is
    // refused, another address is served; idle connections make room instead of a refusal.
    void perAddressCap()
    {
        std::vector<std::unique_ptr<Peer>> busy;
        HttpServerAdapter::Limits limits;
        limits.maxConnectionsPerAddress = 4;
        limits.uncappedAddresses = {QStringLiteral("127.0.0.5")}; // a trusted proxy
        // Default timeouts keep the half-sent heads open for the whole test.
        startServer(limits); // default timeouts: the half-sent heads stay
        for (int i = 0; i < 4; ++i) {
            busy.push_back(std::make_unique<Peer>());
            QVERIFY(busy.back()->connectTo(m_port, QStringLiteral("127.0.0.2")));
            // Each of the four sends a head without its end, so each connection has a request
            // under way and none is idle.
            busy.back()->send("GET /hello HTTP/1.1\r\nHost: x");
        }
        // All four have been accepted before the rest of the test relies on them.
        QVERIFY(spinUntil([&] { return m_server->connectionCount() == 4; }, kWaitMs));
        QVERIFY(spinUntil(
            [&] {
                for (const auto &peer : busy)
                    if (peer->socket->bytesToWrite() > 0)
                        return false;
                return true;
            },
            kWaitMs));
        // Once the client queues are empty, the pause lets the server read the partial heads, so
        // they count as requests under way.
        QTest::qWait(100); // the server reads what the loopback delivered
        Peer extra;
        QVERIFY(extra.connectTo(m_port, QStringLiteral("127.0.0.2")));
        extra.send("GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY(extra.waitForStatus());
        // A fifth connection from the same address while the other four are busy gets 503 and is
        // closed.
        QCOMPARE(statusOf(extra.received), 503);
        QVERIFY(extra.waitForClose());

        // Another source address has its own count, so it is served.
        Peer other;
        QVERIFY(other.connectTo(m_port, QStringLiteral("127.0.0.3")));
        other.send("GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY(other.waitForStatus());
        QCOMPARE(statusOf(other.received), 200);

        // Idle connections of one address: the oldest gives way to a new one.
        std::vector<std::unique_ptr<Peer>> idle;
        for (int i = 0; i < 4; ++i) {
            idle.push_back(std::make_unique<Peer>());
            QVERIFY(idle.back()->connectTo(m_port, QStringLiteral("127.0.0.4")));
            QVERIFY(
                spinUntil([&] { return m_server->connectionCount() == 4 + 1 + i + 1; }, kWaitMs));
            QTest::qWait(5); // distinct ages
        }
        Peer fresh;
        QVERIFY(fresh.connectTo(m_port, QStringLiteral("127.0.0.4")));
        fresh.send("GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY(fresh.waitForStatus());
        QCOMPARE(statusOf(fresh.received), 200);
        QVERIFY(idle.front()->waitForClose());
        for (std::size_t i = 1; i < idle.size(); ++i)
            QVERIFY(!idle[i]->closed);
        for (const auto &peer : busy)
            QVERIFY(!peer->closed);

        // A trusted proxy carries many clients: its fifth connection is served while four
        // others have requests under way.
        std::vector<std::unique_ptr<Peer>> proxied;
        for (int i = 0; i < 4; ++i) {
            proxied.push_back(std::make_unique<Peer>());
            QVERIFY(proxied.back()->connectTo(m_port, QStringLiteral("127.0.0.5")));
            proxied.back()->send("GET /hello HTTP/1.1\r\nHost: x");
        }
        QVERIFY(spinUntil([&] {
            for (const auto &peer : proxied)
                if (peer->socket->bytesToWrite() > 0)
                    return false;
            return true;
        }));
        QTest::qWait(100);
        Peer viaProxy;
        QVERIFY(viaProxy.connectTo(m_port, QStringLiteral("127.0.0.5")));
        viaProxy.send("GET /hello HTTP/1.1\r\n\r\n");
        QVERIFY(viaProxy.waitForStatus());
        QCOMPARE(statusOf(viaProxy.received), 200);
        for (const auto &peer : proxied)
            QVERIFY(!peer->closed);
    }

    // The real service: a login body of 1 GiB is refused while its first megabytes arrive, and
    // the service does not take them into memory.
    void serviceRefusesLargeBodyUnread()
    {
        // ServerProcess starts a separate tolvan-server process, so its memory can be measured
        // apart from this test.
        ServerProcess service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        const qint64 before = residentBytes(service.processId());
        QVERIFY(before > 0);
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, service.port());
        QVERIFY(socket.waitForConnected(kWaitMs));
        socket.write("POST /api/auth/login HTTP/1.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 1073741824\r\n\r\n");
        // The body is made of spaces, sent 1 MiB at a time.
        const QByteArray block(1024 * 1024, ' ');
        QByteArray received;
        qint64 sent = 0;
        qint64 peak = before;
        // Keep sending (up to 64 MiB) until the reply comes; the service must answer first.
        while (statusOf(received) == 0 && sent < 64 * 1024 * 1024 &&
               socket.state() == QAbstractSocket::ConnectedState) {
            socket.write(block);
            sent += block.size();
            // Blocking waits are enough here, since the service does not use this event loop; they
            // pace each block and collect any reply.
            socket.waitForBytesWritten(200);
            socket.waitForReadyRead(50);
            received += socket.readAll();
            peak = std::max(peak, residentBytes(service.processId()));
        }
        // Gives the reply one more chance to arrive when the loop ended without it.
        if (statusOf(received) == 0 && socket.waitForReadyRead(kWaitMs))
            received += socket.readAll();
        QCOMPARE(statusOf(received), 413);
        // Growth under 16 MiB while up to 64 MiB was sent shows that the body was not read into
        // memory.
        QVERIFY2(
            peak - before < 16 * 1024 * 1024,
            qPrintable(QStringLiteral("service memory grew by %1 MiB").arg((peak - before) >> 20)));
    }

    // The real service with 256 descriptors and 600 idle connections held open against it: a
    // fresh request is still answered, and so is the one after.
    void serviceAnswersWithDescriptorsExhausted()
    {
        ServerProcess service;
        // The service gets 256 descriptors, fewer than the 600 connections opened against it.
        service.setOpenFileLimit(256);
        // The variable is set to 100000, far above the 600 connections from 127.0.0.2.
        service.setEnvironment({QStringLiteral("TOLVAN_HTTP_MAX_CONNECTIONS_PER_ADDRESS=100000")});
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        std::vector<std::unique_ptr<QTcpSocket>> idle;
        for (int i = 0; i < 600; ++i) {
            auto socket = std::make_unique<QTcpSocket>();
            QVERIFY(socket->bind(QHostAddress(QStringLiteral("127.0.0.2"))));
            socket->connectToHost(QHostAddress::LocalHost, service.port());
            // The connect can complete in the kernel's backlog even when the service has no
            // descriptor left to accept it.
            QVERIFY(socket->waitForConnected(kWaitMs));
            idle.push_back(std::move(socket));
        }
        // Two rounds: the second request must also be answered after the first.
        for (int round = 0; round < 2; ++round) {
            QTcpSocket fresh;
            fresh.connectToHost(QHostAddress::LocalHost, service.port());
            QVERIFY(fresh.waitForConnected(kWaitMs));
            fresh.write("GET /api/bots HTTP/1.1\r\n\r\n");
            QByteArray received;
            while (statusOf(received) == 0 && fresh.waitForReadyRead(kWaitMs))
                received += fresh.readAll();
            // /api/bots asked without credentials answers 401, which shows the service got the
            // request and handled it.
            QVERIFY2(statusOf(received) == 401, received.left(200).constData());
        }
    }
};

// Creates a QCoreApplication without a GUI, whose event loop the sockets and spinUntil rely on.
QTEST_GUILESS_MAIN(TestHttpServer)
#include "tst_httpserver.moc"
