/*
 * Accepts TCP or TLS connections, caps them per server and per peer address, and runs one
 * Connection per socket that reads HTTP/1.x requests through HttpRequestParser, passes each to the
 * dispatch function and writes the replies back in request order. Each Connection keeps a queue of
 * reply slots; a slot is filled at once, or later by an asynchronous handler, and flush() writes
 * filled slots only from the front. A reply body from a device is pumped out under a backlog
 * bound, and a body made while it is sent goes out chunked through PushedBody. One timer per
 * connection serves the idle, header, body, write and linger deadlines, and rearm() chooses among
 * them after each step. A GET upgrade on the WebSocket path is rolled back out of a socket read
 * transaction and handed whole to a QWebSocketServer, while the adapter's map of connections to
 * address keys keeps per-address counts for admit(), release() and evictIdle().
 */
#include "httpserveradapter.h"

#include "httprequestparser.h"
#include "socketbacklog.h"

#include "../config/serviceconfig.h"

#include <deque>
#include <optional>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <sys/resource.h>
#include <sys/socket.h>

Q_LOGGING_CATEGORY(lcHttp, "tolvan.http")

namespace tolvan::server {

namespace {

// The largest read taken in one step, both from the socket and from a reply's stream device; it is
// also part of bufferCap().
constexpr qsizetype kReadChunk = 64 * 1024;
constexpr qint64 kSocketReadBuffer = 256 * 1024;
// Checked both by process(), before it parses another pipelined request, and by pump(), before it
// reads more of a device body.
constexpr qint64 kWriteBacklog = 512 * 1024; // stop reading ahead while this much is unsent
// Also how long a refused socket may take to send its 503 before it is aborted.
constexpr int kLingerMs = 2'000;             // draining a peer's unread body before closing
// Unsent bytes of a body made while it is sent beyond which the peer counts as gone.
constexpr qint64 kMaxPushedBacklog = 8 << 20;
// A TLS client must finish its handshake within this time.
constexpr int kTlsHandshakeTimeoutMs = 10'000;
// Connections accepted but not yet through their TLS handshake.
constexpr int kMaxTlsHandshakes = 512;

// One monotonic clock for the process, started on first use; millisecond stamps and per-request
// nanosecond timings all come from it, so they compare directly.
QElapsedTimer &uptime()
{
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

// Every activity and deadline stamp on a connection is taken from this value, so a deadline is a
// stamp plus a timeout.
qint64 nowMs()
{
    return uptime().elapsed();
}

// A status not listed still gets a valid status line, with the generic phrase "Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100:
        return "Continue";
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 202:
        return "Accepted";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 411:
        return "Length Required";
    case 413:
        return "Content Too Large";
    case 414:
        return "URI Too Long";
    case 415:
        return "Unsupported Media Type";
    case 422:
        return "Unprocessable Content";
    case 426:
        return "Upgrade Required";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    case 505:
        return "HTTP Version Not Supported";
    case 507:
        return "Insufficient Storage";
    default:
        return "Status";
    }
}

// Every refusal the adapter makes itself has this shape; for example, 426 gives
// {"success":false,"error":"WebSocket upgrade required"}.
HttpResponse errorReply(int status, const QString &message)
{
    return HttpResponse::json(status, QJsonObject{{QStringLiteral("success"), false},
                                                  {QStringLiteral("error"), message}});
}

QString addressKey(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

// This total drives every backpressure and write-timeout decision in the connection code.
qint64 unsentBytes(const QTcpSocket *socket)
{
    // A TLS socket encrypts what it is given at once; what waits for the network is then in its
    // encrypted buffer, which bytesToWrite() does not count.
    const auto *tls = qobject_cast<const QSslSocket *>(socket);
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

namespace {
// The TLS socket under a WebSocket, for its encrypted backlog.
constexpr char kTransportProperty[] = "tolvanTransport";

QString peerKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + u'/' + QString::number(port);
}
} // namespace

// For a WebSocket upgraded over TLS, it counts the encrypted backlog of the socket recorded under
// kTransportProperty; otherwise only the WebSocket's own count.
qint64 unsentBytes(const QWebSocket &socket)
{
    const auto *transport =
        qobject_cast<const QTcpSocket *>(socket.property(kTransportProperty).value<QObject *>());
    return transport ? unsentBytes(transport) : socket.bytesToWrite();
}

// Trusted-proxy entries that do not parse as addresses are skipped. The rest pass through
// addressKey(), so that they compare equal to the keys admit() builds.
HttpServerAdapter::Limits HttpServerAdapter::Limits::fromConfig(const ServiceConfig &config)
{
    Limits limits;
    limits.idleTimeoutMs = config.number(Setting::HttpIdleTimeoutMs);
    limits.headerTimeoutMs = config.number(Setting::HttpHeaderTimeoutMs);
    limits.bodyTimeoutMs = config.number(Setting::HttpBodyTimeoutMs);
    limits.writeTimeoutMs = config.number(Setting::HttpWriteTimeoutMs);
    limits.maxConnectionsPerAddress = config.number(Setting::HttpMaxConnectionsPerAddress);
    limits.maxConnections = config.number(Setting::HttpMaxConnections);
    for (const QString &proxy : config.list(Setting::TrustedProxies)) {
        const QHostAddress address(proxy.trimmed());
        if (!address.isNull())
            limits.uncappedAddresses.append(addressKey(address));
    }
    return limits;
}

// ---------------------------------------------------------------------------------------------
// A reply body made while it is sent, written in chunks through the connection's functions.

namespace {

// Each write() becomes one chunk of chunked transfer coding: the size in hex, CRLF, the data and
// CRLF. For example, 26 bytes go out as "1a\r\n", the data and "\r\n". After close() or
// clientGone() all later writes are dropped.
class PushedBody final : public ResponseStream, public std::enable_shared_from_this<PushedBody>
{
public:
    /// `send` writes raw bytes to the connection and answers false when it cannot (gone, or the
    /// peer stopped reading); `finished` runs once, after close() or when the client went away.
    PushedBody(std::function<bool(const QByteArray &)> send, std::function<void()> finished)
        : m_send(std::move(send)), m_finished(std::move(finished))
    {
    }

    void write(const QByteArray &data) override
    {
        // Empty data is skipped because a chunk of size zero marks the end of the body.
        if (m_closed || data.isEmpty())
            return;
        if (!m_send(QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n"))
            clientGone();
    }
    // Sends the last chunk and an empty trailer section. m_closed is set before the send, so a
    // write from inside a callback is ignored.
    void close() override
    {
        if (m_closed)
            return;
        const auto keep = shared_from_this(); // the callbacks may drop the last owner
        m_closed = true;
        m_send("0\r\n\r\n");
        finish();
    }
    bool isOpen() const override { return !m_closed; }
    void setOnClientGone(std::function<void()> callback) override
    {
        m_onGone = std::move(callback);
    }

    /// The connection has gone (or was given up): writes stop and the producer hears of it.
    void clientGone()
    {
        if (m_closed)
            return;
        // Holds itself alive over the callbacks, as close() does. The producer's callback runs
        // before finished, so the producer hears of the loss before the connection moves on.
        const auto keep = shared_from_this();
        m_closed = true;
        // exchange() empties the member, so the callback can run only once and whatever it
        // captured is released.
        if (auto callback = std::exchange(m_onGone, {}))
            callback();
        finish();
    }

private:
    void finish()
    {
        // Exchanged out for the same reason: finished runs at most once, whichever of close() and
        // clientGone() comes first.
        if (auto finished = std::exchange(m_finished, {}))
            finished();
    }

    // In startPushed() this returns false once the connection is gone, or after it aborted the
    // socket because the unsent bytes passed kMaxPushedBacklog.
    std::function<bool(const QByteArray &)> m_send;
    std::function<void()> m_finished;
    std::function<void()> m_onGone;
    bool m_closed = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// One client connection: reads requests, keeps their replies in order, writes them.

class HttpServerAdapter::Connection : public QObject
{
public:
    Connection(HttpServerAdapter *server, QTcpSocket *socket);
    ~Connection() override;

    /// True when nothing is under way: no request partly read, no reply pending or unsent.
    bool isIdle() const
    {
        // evictIdle() closes only connections for which this holds, so the input buffer, the
        // parser, the queue, any running body and the socket backlog must all be empty.
        return !m_closing && m_queue.empty() && !writingBody() && m_in.isEmpty() &&
               m_parser.atStart() && unsent() == 0;
    }
    qint64 lastActivityMs() const { return m_lastActivityMs; }
    // Abort drops unsent data at once; evictIdle() is the caller, and it chooses only idle
    // connections.
    void closeNow() { m_socket->abort(); }
    qint64 unsent() const { return unsentBytes(m_socket); }

private:
    // One place in the reply order for each request read. response stays empty until the handler
    // answers, and since flush() writes only from the front, a slow reply holds back the replies
    // queued behind it.
    struct Slot
    {
        QByteArray method;
        QString path;
        qint64 startedNs = 0;
        // Set when the request did not keep the connection alive, and for refusals; writing this
        // slot adds "Connection: close" and ends the connection.
        bool close = false;
        std::optional<HttpResponse> response;
        std::shared_ptr<QTemporaryFile> bodyFile; // removed when the reply is written
    };

    void process();
    qsizetype bufferCap() const;
    void pull();
    void onHead();
    void onBodyPiece(QByteArrayView piece);
    void onComplete();
    void fail(int status, const QString &message);
    void answerNow(const QByteArray &method, const QString &path, const HttpResponse &response,
                   bool close);
    void flush();
    void write(const Slot &slot);
    void pump();
    void beginClose();
    void rearm();
    void onTimeout();
    void onDisconnected();
    void startPushed(const HttpResponse &response);
    void pushedDone();
    /// A reply body is still going out (from a device, or made while it is sent).
    bool writingBody() const { return m_stream || m_pushed; }

    HttpServerAdapter *m_server;
    QTcpSocket *m_socket;
    HttpRequestParser m_parser;
    // Bytes read from the socket but not yet taken by the parser; pull() keeps it under
    // bufferCap().
    QByteArray m_in;
    // True while a socket read transaction is open. It is rolled back only for a WebSocket
    // hand-over and committed in every other case.
    bool m_inTransaction = false;
    // True only when the transaction began at this request's first byte, so a rollback gives
    // exactly this head back to the socket.
    bool m_headFromTransactionStart = false;

    // The request being read.
    HttpRequest m_request;
    // Set for each request in onHead(): a possible refusal, the maximum body size, and whether the
    // body goes to a temporary file.
    BodyPlan m_plan;
    qint64 m_startedNs = 0;
    // When the current head started, or -1 between requests. The header deadline counts from this
    // stamp, so bytes that trickle in do not renew it.
    qint64 m_headStartedMs = -1;
    // The open temporary file of a streamed body. At completion it moves to its slot, so the file
    // lives until that reply is written.
    std::shared_ptr<QTemporaryFile> m_bodyFile;

    std::deque<std::shared_ptr<Slot>> m_queue;
    // The device of the reply now being written; m_streamLeft says how many bytes of it are still
    // to send.
    std::shared_ptr<QIODevice> m_stream;
    qint64 m_streamLeft = 0;
    std::shared_ptr<PushedBody> m_pushed;
    bool m_noMoreRequests = false; // the last request asked to close, or reading failed
    // Set once a closing reply has been taken from the queue; after that nothing is parsed and any
    // input is only drained.
    bool m_closing = false;
    // Set on disconnect or on hand-over; every entry point returns early once it is set.
    bool m_gone = false;
    // Keeps process() from running again from signals emitted inside its own loop.
    bool m_processing = false;
    qint64 m_lastActivityMs = 0;
    // The single deadline of this connection; rearm() picks which deadline it stands for.
    QTimer m_timer;
};

// The parser's header count and chunk-line limits are given as 100 and 1024, its own defaults;
// only the request line and header byte limits come from the adapter's limits.
HttpServerAdapter::Connection::Connection(HttpServerAdapter *server, QTcpSocket *socket)
    : QObject(server), m_server(server), m_socket(socket),
      m_parser(HttpRequestParser::Limits{server->m_limits.maxRequestLine,
                                         server->m_limits.maxHeaderBytes, 100, 1024})
{
    // The connection owns its socket, so deleting the connection deletes the socket.
    socket->setParent(this);
    // A bounded socket buffer: a client that sends faster than the service reads is held back
    // by TCP instead of growing the service's memory.
    socket->setReadBufferSize(kSocketReadBuffer);
    m_lastActivityMs = nowMs();
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &Connection::onTimeout);
    connect(socket, &QTcpSocket::readyRead, this, &Connection::process);
    // Runs on every write progress. It feeds the next piece of a device body, finishes closing
    // once nothing is unsent, and otherwise resumes reading, because process() stops reading ahead
    // while the backlog is above kWriteBacklog.
    const auto written = [this] {
        m_lastActivityMs = nowMs();
        if (m_stream)
            pump();
        if (m_closing && !m_pushed && unsent() == 0)
            beginClose();
        else if (!writingBody())
            process();
        rearm();
    };
    connect(socket, &QTcpSocket::bytesWritten, this, written);
    // Over TLS, bytesWritten means encrypted, not sent; the network's progress comes here.
    if (auto *tls = qobject_cast<QSslSocket *>(socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, written);
    connect(socket, &QTcpSocket::disconnected, this, &Connection::onDisconnected);
    rearm();
    // Data that arrived before the signals were connected raises no readyRead, so it is processed
    // from a queued call.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &Connection::process, Qt::QueuedConnection);
}

HttpServerAdapter::Connection::~Connection()
{
    m_queue.clear();
}

// Tears down once: it drops pending replies and any body file, stops a device body, tells the
// producer of a pushed body that the client is gone, and gives back the address count before a
// later delete.
void HttpServerAdapter::Connection::onDisconnected()
{
    if (m_gone)
        return;
    m_gone = true;
    m_timer.stop();
    m_queue.clear();
    m_bodyFile.reset();
    m_stream.reset();
    // exchange() clears m_pushed before the callback runs, so nothing later sees this body again.
    if (const auto pushed = std::exchange(m_pushed, {}))
        pushed->clientGone();
    m_server->release(this);
    deleteLater();
}

// For example, with a request-line limit of 8192 and a header limit of 65536 the cap is 65536 +
// 8192 + 65536 = 139264 bytes.
qsizetype HttpServerAdapter::Connection::bufferCap() const
{
    // A whole head must fit, so that the parser can tell a head that is too large.
    const Limits &limits = m_server->m_limits;
    return kReadChunk + limits.maxRequestLine + limits.maxHeaderBytes;
}

// Reads at most one chunk and never past bufferCap(). With the buffer full nothing is read, and
// the bounded socket buffer makes TCP hold the client back.
void HttpServerAdapter::Connection::pull()
{
    if (m_in.size() >= bufferCap() || m_socket->bytesAvailable() <= 0)
        return;
    // A transaction starts only at the very start of a fresh request, with nothing buffered and no
    // earlier reply pending, and only when a WebSocket path is set.
    if (m_in.isEmpty() && m_parser.atStart() && !m_inTransaction && m_queue.empty() &&
        !m_server->m_webSocketPath.isEmpty()) {
        // Read the head inside a transaction, so that a WebSocket upgrade can give it back to
        // the socket for the WebSocket handshake.
        m_socket->startTransaction();
        m_inTransaction = true;
        m_headFromTransactionStart = true;
    }
    // For example, with 130000 bytes held and a cap of 139264, this reads min(65536, 9264) = 9264
    // bytes.
    m_in.append(m_socket->read(std::min<qsizetype>(kReadChunk, bufferCap() - m_in.size())));
    m_lastActivityMs = nowMs();
}

// Reads and parses in a loop until it must wait: for input, for a reply, for the write backlog, or
// because the connection is closing. alive guards against the connection having been destroyed by
// a call made inside the loop.
void HttpServerAdapter::Connection::process()
{
    if (m_processing || m_gone)
        return;
    m_processing = true;
    const QPointer<Connection> alive(this);
    while (alive && !m_gone) {
        if (m_closing) {
            // Draining what the peer still sends after a refusal; none of it is looked at.
            m_socket->skip(m_socket->bytesAvailable());
            break;
        }
        // After a request that asked to close, input beyond it is left unread until the reply is
        // written.
        if (m_noMoreRequests && m_parser.atStart())
            break;
        // Pipelined requests wait while earlier replies are pending or unsent.
        if (m_parser.atStart() && (int(m_queue.size()) >= m_server->m_limits.maxPipelined ||
                                   unsent() > kWriteBacklog || writingBody()))
            break;
        pull();
        // Empty input ends the loop, unless the parser has already finished a request and parse()
        // still has to report Done.
        if (m_in.isEmpty() && !m_parser.isDone())
            break;
        // The header deadline starts at the first parse of a new head.
        if (m_parser.atStart() && m_headStartedMs < 0)
            m_headStartedMs = nowMs();
        qsizetype used = 0;
        QByteArrayView piece;
        const auto result = m_parser.parse(m_in, &used, &piece);
        switch (result) {
        case HttpRequestParser::Result::NeedMore:
            // Any unused tail, such as a partial line, stays for the next round.
            m_in.remove(0, used);
            if (used == 0 && m_in.size() >= bufferCap()) {
                // Cannot happen with a sound parser; never spin on it.
                fail(431, QStringLiteral("Request header fields too large"));
                continue;
            }
            // Nothing more to read for now: wait for readyRead, with the deadline re-armed.
            if (m_socket->bytesAvailable() <= 0) {
                m_processing = false;
                rearm();
                return;
            }
            continue;
        case HttpRequestParser::Result::Head:
            // The head's bytes are removed before onHead(), so an empty m_in there means that no
            // pipelined bytes followed the head.
            m_in.remove(0, used);
            onHead();
            continue;
        case HttpRequestParser::Result::Body:
            // The piece points into m_in, so it is consumed before those bytes are removed.
            onBodyPiece(piece);
            m_in.remove(0, used);
            continue;
        case HttpRequestParser::Result::Done:
            m_in.remove(0, used);
            onComplete();
            continue;
        case HttpRequestParser::Result::Failed:
            fail(m_parser.errorStatus(), QString::fromUtf8(m_parser.errorText()));
            continue;
        }
    }
    if (!alive)
        return;
    m_processing = false;
    rearm();
}

// Builds the HttpRequest from the parsed head. It then chooses between a WebSocket hand-over, a
// refusal and reading the body, and opens the parser's body state with the planner's size limit.
void HttpServerAdapter::Connection::onHead()
{
    const HttpRequestHead &head = m_parser.head();
    m_startedNs = uptime().nsecsElapsed();
    m_headStartedMs = -1;
    m_request = {};
    m_request.method = head.method;
    // An origin-form target gets a scheme and a host added, so that QUrl can split its path and
    // query; an absolute-form target is parsed as it is.
    const QUrl url = head.target.startsWith('/')
                         ? QUrl::fromEncoded("http://localhost" + head.target)
                         : QUrl::fromEncoded(head.target);
    m_request.path = url.path();
    m_request.query = QUrlQuery(url);
    for (const auto &[name, value] : head.headers) {
        // Repeated fields are one list (RFC 9110 5.3).
        auto existing = m_request.headers.find(name);
        if (existing == m_request.headers.end())
            m_request.headers.insert(name, value);
        else
            existing->append(", " + value);
    }
    m_request.remoteAddress = m_socket->peerAddress();

    const bool wantsUpgrade = head.method == "GET" &&
                              head.headerHasToken("connection", "upgrade") &&
                              head.header("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    if (!m_server->m_webSocketPath.isEmpty() && m_request.path == m_server->m_webSocketPath) {
        // The hand-over happens only when the socket can give back exactly this head: the
        // transaction began at its first byte, nothing was read past it, no reply is pending and
        // no body follows.
        if (wantsUpgrade && m_inTransaction && m_headFromTransactionStart && m_queue.empty() &&
            m_in.isEmpty() && !head.hasBody()) {
            // The rollback returns the head's bytes to the socket, so the WebSocket server reads
            // the handshake from its first byte.
            m_socket->rollbackTransaction();
            m_inTransaction = false;
            // Marking the connection gone and disconnecting its slots stops it from reacting to a
            // socket it no longer owns.
            m_gone = true;
            m_timer.stop();
            m_socket->disconnect(this);
            m_server->handOver(this, m_socket);
            return;
        }
    }
    // Every other request commits, so the bytes read are consumed.
    if (m_inTransaction) {
        m_socket->commitTransaction();
        m_inTransaction = false;
    }
    m_headFromTransactionStart = false;

    // A plain request to the WebSocket path gets 426 and never reaches dispatch.
    if (!m_server->m_webSocketPath.isEmpty() && m_request.path == m_server->m_webSocketPath) {
        m_plan = BodyPlan{};
        m_plan.refusal = errorReply(426, QStringLiteral("WebSocket upgrade required"));
    } else {
        m_plan = m_server->m_planner ? m_server->m_planner(m_request) : BodyPlan{};
    }
    if (m_plan.refusal) {
        if (head.hasBody()) {
            // The body is never read: answer and close.
            answerNow(m_request.method, m_request.path, *m_plan.refusal, true);
            return;
        }
        // With no body the request completes at once, and onComplete() queues the refusal in order
        // like any other reply.
        m_parser.beginBody(0);
        return;
    }
    // beginBody() fails when the declared Content-Length exceeds the limit; for example, 2000000
    // declared against a limit of 1000000 fails with 413 before any of the body is read.
    if (!m_parser.beginBody(m_plan.maxBytes)) {
        fail(m_parser.errorStatus(), QStringLiteral("Request body too large"));
        return;
    }
    if (m_plan.streamed && head.hasBody()) {
        auto file =
            std::make_shared<QTemporaryFile>(m_server->m_tempDir + QStringLiteral("/body-XXXXXX"));
        if (!file->open()) {
            qCWarning(lcHttp).noquote()
                << "Cannot create a file for a request body in" << m_server->m_tempDir;
            fail(507, QStringLiteral("Cannot store the request body"));
            return;
        }
        m_bodyFile = std::move(file);
    }
    // 100 Continue is sent only while no earlier reply is queued, so it cannot come out ahead of
    // those replies.
    if (head.hasBody() && m_queue.empty() &&
        head.header("expect").compare("100-continue", Qt::CaseInsensitive) == 0)
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void HttpServerAdapter::Connection::onBodyPiece(QByteArrayView piece)
{
    if (m_plan.refusal)
        return;
    if (m_bodyFile) {
        // A short write ends the request with 507, and the file is released so no partial body is
        // kept.
        if (m_bodyFile->write(piece.data(), piece.size()) != piece.size()) {
            qCWarning(lcHttp).noquote()
                << "Cannot write a request body:" << m_bodyFile->errorString();
            m_bodyFile.reset();
            fail(507, QStringLiteral("Cannot store the request body"));
        }
        return;
    }
    m_request.body.append(piece.data(), piece.size());
}

// Queues a slot first, so the reply keeps its place. The slot is then filled from the refusal or
// from the dispatch, or it is left for a deferred handler's callback.
void HttpServerAdapter::Connection::onComplete()
{
    // Read before reset() clears the head.
    const bool keepAlive = m_parser.head().keepAlive();
    m_parser.reset();
    auto slot = std::make_shared<Slot>();
    slot->method = m_request.method;
    slot->path = m_request.path;
    slot->startedNs = m_startedNs;
    slot->close = !keepAlive;
    if (!keepAlive)
        m_noMoreRequests = true;
    m_queue.push_back(slot);

    HttpResponse response;
    if (m_plan.refusal) {
        response = *m_plan.refusal;
    } else {
        if (m_bodyFile) {
            // The data must reach the file before a handler opens it by name.
            if (!m_bodyFile->flush()) {
                m_bodyFile.reset();
                fail(507, QStringLiteral("Cannot store the request body"));
                return;
            }
            m_request.bodyFile = m_bodyFile->fileName();
            m_request.bodySize = m_bodyFile->size();
            // Closed but not removed: the slot holds the file until its reply is written, so the
            // handler can use it by name until then.
            m_bodyFile->close();
            slot->bodyFile = std::move(m_bodyFile);
        } else {
            m_request.bodySize = m_request.body.size();
        }
        // Moving the request out leaves the connection holding no body memory while the handler
        // runs.
        const HttpRequest request = std::move(m_request);
        m_request = {};
        response = m_server->m_dispatch(request);
    }
    // A deferred reply: the callback fills the slot later. The callback does nothing if the
    // connection or the slot is gone or the slot is already answered, so a second call is ignored.
    if (response.later) {
        const QPointer<Connection> self(this);
        const std::weak_ptr<Slot> weak = slot;
        auto start = std::move(response.later);
        start([self, weak](HttpResponse reply) {
            const auto target = weak.lock();
            if (!self || self->m_gone || !target || target->response)
                return;
            target->response = std::move(reply);
            self->flush();
        });
    } else {
        slot->response = std::move(response);
    }
    flush();
}

void HttpServerAdapter::Connection::answerNow(const QByteArray &method, const QString &path,
                                              const HttpResponse &response, bool close)
{
    // Earlier replies on the connection keep their place; this one goes last and closes.
    m_parser.reset();
    m_bodyFile.reset();
    m_noMoreRequests = true;
    auto slot = std::make_shared<Slot>();
    slot->method = method;
    slot->path = path;
    // A failure before any head was parsed has no start stamp, so the current time is used
    // instead.
    slot->startedNs = m_startedNs ? m_startedNs : uptime().nsecsElapsed();
    slot->close = close;
    slot->response = response;
    m_queue.push_back(slot);
    // Unparsed bytes are dropped; nothing after this reply is read.
    m_in.clear();
    flush();
}

void HttpServerAdapter::Connection::fail(int status, const QString &message)
{
    // Method and path are logged as "-" when the failure came before they were known.
    const QByteArray method =
        m_parser.head().method.isEmpty() ? QByteArray("-") : m_parser.head().method;
    const QString path = m_request.path.isEmpty() ? QStringLiteral("-") : m_request.path;
    // A failing request is never handed to a WebSocket, so the transaction is closed before the
    // reply.
    if (m_inTransaction) {
        m_socket->commitTransaction();
        m_inTransaction = false;
    }
    answerNow(method, path, errorReply(status, message), true);
}

// Writes ready replies strictly from the front. A slot still waiting for its handler stops the
// loop even when later slots are ready, and a closing slot discards everything queued behind it.
void HttpServerAdapter::Connection::flush()
{
    if (m_gone)
        return;
    while (!writingBody() && !m_closing && !m_queue.empty() && m_queue.front()->response) {
        const std::shared_ptr<Slot> slot = m_queue.front();
        m_queue.pop_front();
        write(*slot);
        if (slot->close) {
            m_queue.clear();
            m_closing = true;
        }
    }
    // Closing waits until nothing is unsent; until then, the bytesWritten handler calls
    // beginClose().
    if (m_closing && !writingBody() && unsent() == 0)
        beginClose();
    else if (!m_processing && !m_closing && !writingBody() &&
             (!m_in.isEmpty() || m_socket->bytesAvailable() > 0 || !m_parser.atStart()))
        // Requests read ahead of this reply (or left in the socket while it was pending) are
        // taken up now; without any, the next readyRead does it, and a round of the event loop is
        // saved.
        QMetaObject::invokeMethod(this, &Connection::process, Qt::QueuedConnection);
    rearm();
}

// Builds the status line and the headers, then sends the body inline, from a device in pieces, or
// chunked through PushedBody.
void HttpServerAdapter::Connection::write(const Slot &slot)
{
    const HttpResponse &response = *slot.response;
    const int status = response.status;
    // These statuses never carry a body, so neither Content-Type nor a length is sent for them.
    const bool bodyless = status == 204 || status == 304 || (status >= 100 && status < 200);
    qint64 length = response.body.size();
    if (response.stream)
        length = std::max<qint64>(0, response.stream->size() - response.stream->pos());
    QByteArray head =
        "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    const bool pushed = bool(response.chunked) && !bodyless && slot.method != "HEAD";
    if (!bodyless) {
        if (!response.contentType.isEmpty())
            head += "Content-Type: " + response.contentType + "\r\n";
        if (pushed)
            head += "Transfer-Encoding: chunked\r\nCache-Control: no-cache\r\n";
        else
            head += "Content-Length: " + QByteArray::number(length) + "\r\n";
    }
    for (const auto &[name, value] : response.headers)
        head += name + ": " + value + "\r\n";
    if (slot.close)
        head += "Connection: close\r\n";
    head += "\r\n";
    const bool sendBody = !bodyless && slot.method != "HEAD";
    if (sendBody && !response.stream && !response.body.isEmpty())
        head += response.body;
    m_socket->write(head);
    // Out to the kernel at once instead of on the next write notification.
    m_socket->flush();
    // Setting m_stream makes writingBody() true, so flush() waits until pump() has sent the whole
    // length.
    if (sendBody && response.stream && length > 0) {
        m_stream = response.stream;
        m_streamLeft = length;
        pump();
    }
    qCInfo(lcHttp).noquote()
        << slot.method << slot.path << status
        << QString::number(double(uptime().nsecsElapsed() - slot.startedNs) / 1e6, 'f', 2) + "ms";
    if (pushed)
        startPushed(response);
}

// The send function aborts the connection once the unsent bytes pass kMaxPushedBacklog. The finish
// function is queued, so pushedDone() runs only after the producer's call has returned.
void HttpServerAdapter::Connection::startPushed(const HttpResponse &response)
{
    const QPointer<Connection> self(this);
    m_pushed = std::make_shared<PushedBody>(
        [self](const QByteArray &data) {
            if (!self || self->m_gone)
                return false;
            if (self->unsent() > kMaxPushedBacklog) {
                // The peer stopped reading; the body is given up with the connection.
                qCInfo(lcHttp).noquote() << "Closing a connection whose peer stopped reading";
                self->m_socket->abort();
                return false;
            }
            self->m_socket->write(data);
            self->rearm();
            return true;
        },
        [self] {
            // Not from inside the producer's own call: the next reply may go afterwards.
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->pushedDone();
                },
                Qt::QueuedConnection);
        });
    const std::shared_ptr<ResponseStream> body = m_pushed;
    // Gives the stream to the response's producer, which writes to it and closes it in its own
    // time.
    response.chunked(body);
}

// Clearing the body makes writingBody() false, so the next ready reply can be written.
void HttpServerAdapter::Connection::pushedDone()
{
    if (m_gone)
        return;
    m_pushed.reset();
    flush();
}

// Writes device chunks until the backlog reaches kWriteBacklog, then waits for bytesWritten to
// call it again.
void HttpServerAdapter::Connection::pump()
{
    while (m_stream && unsent() < kWriteBacklog) {
        // Never reads past the promised length, even when the device holds more.
        const QByteArray chunk = m_stream->read(std::min<qint64>(kReadChunk, m_streamLeft));
        if (chunk.isEmpty()) {
            // The file ended early or failed: the promised length cannot be kept.
            qCWarning(lcHttp).noquote() << "A streamed reply ended early; closing the connection";
            m_stream.reset();
            // The Content-Length has already been sent, so aborting is the only way to end the
            // reply without the client misreading what follows.
            m_socket->abort();
            return;
        }
        m_socket->write(chunk);
        m_streamLeft -= chunk.size();
        if (m_streamLeft <= 0) {
            m_stream.reset();
            // The next queued reply may now go.
            flush();
            return;
        }
    }
}

void HttpServerAdapter::Connection::beginClose()
{
    if (m_gone)
        return;
    m_closing = true;
    if (unsent() > 0)
        return; // bytesWritten comes back here
    // Close our side, but keep reading (and dropping) for a moment: closing with the peer's
    // unread data pending would reset the connection and could lose the reply just sent.
    if (m_socket->socketDescriptor() >= 0)
        ::shutdown(int(m_socket->socketDescriptor()), SHUT_WR);
    m_socket->skip(m_socket->bytesAvailable());
    // The linger timer gives the peer time to read the reply; onTimeout() then aborts the socket.
    m_timer.start(kLingerMs);
}

void HttpServerAdapter::Connection::rearm()
{
    if (m_gone)
        return;
    if (m_closing) {
        // The last reply is still going out; the peer must take it in time.
        if (unsent() > 0)
            m_timer.start(m_server->m_limits.writeTimeoutMs);
        return;
    }
    const Limits &limits = m_server->m_limits;
    // For example, a head begun at 1000 ms with a 5000 ms header timeout, checked at 5500 ms, sets
    // 500 ms; once the deadline has passed the value is 1 ms, so the timer fires at once.
    int timeout = 0;
    if (m_stream || unsent() > 0)
        timeout = limits.writeTimeoutMs;
    else if (m_pushed || !m_queue.empty())
        timeout = 0; // a handler is working; its reply has no deadline here
    else if (m_parser.inBody())
        timeout = limits.bodyTimeoutMs;
    else if (!m_in.isEmpty() || !m_parser.atStart())
        timeout = int(std::max<qint64>(1, m_headStartedMs + limits.headerTimeoutMs - nowMs()));
    else
        timeout = limits.idleTimeoutMs;
    if (timeout > 0)
        m_timer.start(timeout);
    else
        m_timer.stop();
}

// Each branch matches a deadline set by rearm(): linger or the closing write, a stalled write, a
// pending handler, a partial request (408), and idle.
void HttpServerAdapter::Connection::onTimeout()
{
    if (m_gone)
        return;
    if (m_closing) {
        m_socket->abort();
        return;
    }
    if (m_stream || unsent() > 0) {
        qCInfo(lcHttp).noquote() << "Closing a connection whose peer stopped reading";
        m_socket->abort();
        return;
    }
    // A reply being prepared has no deadline, so a stale fire is ignored.
    if (!m_queue.empty())
        return;
    if (m_parser.inBody() || !m_in.isEmpty() || !m_parser.atStart()) {
        // A request sent only in part: say so, then close.
        fail(408, QStringLiteral("Request timeout"));
        return;
    }
    // An idle keep-alive connection is closed gracefully, and any pending bytes still go out
    // first.
    m_socket->disconnectFromHost();
}

// ---------------------------------------------------------------------------------------------

HttpServerAdapter::HttpServerAdapter(Dispatch dispatch, QObject *parent)
    : QObject(parent), m_dispatch(std::move(dispatch)), m_tempDir(QDir::tempPath()),
      m_server(std::make_unique<QTcpServer>())
{
    // Starts the shared clock now, so stamps count from the adapter's start.
    uptime();
    m_resumeTimer = new QTimer(this);
    m_resumeTimer->setSingleShot(true);
    // Picks accepting up again after onAcceptError().
    connect(m_resumeTimer, &QTimer::timeout, this, [this] { m_server->resumeAccepting(); });
    attachServer();
}

// Called again when setTlsConfiguration() replaces the server, since the new server needs the same
// signals.
void HttpServerAdapter::attachServer()
{
    // Sockets become pending once they can be used: at once for plain TCP, after the handshake
    // for TLS.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this,
            &HttpServerAdapter::onNewConnections);
    connect(m_server.get(), &QTcpServer::acceptError, this, &HttpServerAdapter::onAcceptError);
}

void HttpServerAdapter::setTlsConfiguration(const QSslConfiguration &configuration)
{
    // Replaces the plain server with a TLS one on first use; this must happen before listen(), as
    // the assertion checks. Later calls only change the configuration.
    auto *tls = qobject_cast<QSslServer *>(m_server.get());
    if (!tls) {
        Q_ASSERT(!m_server->isListening());
        auto server = std::make_unique<QSslServer>();
        tls = server.get();
        tls->setHandshakeTimeout(kTlsHandshakeTimeoutMs);
        tls->setMaxPendingConnections(kMaxTlsHandshakes);
        connect(tls, &QSslServer::errorOccurred, this,
                [](QSslSocket *socket, QAbstractSocket::SocketError) {
                    // Only handshake failures are logged here; errors after encryption belong to
                    // the connection.
                    if (!socket->isEncrypted())
                        qCDebug(lcHttp).noquote()
                            << "TLS handshake with" << socket->peerAddress().toString()
                            << "failed:" << socket->errorString();
                });
        m_server = std::move(server);
        attachServer();
    }
    tls->setSslConfiguration(configuration);
}

bool HttpServerAdapter::isTls() const
{
    return qobject_cast<const QSslServer *>(m_server.get()) != nullptr;
}

HttpServerAdapter::~HttpServerAdapter()
{
    // Connections close with the server; replies still being worked on are dropped.
    m_server->close();
    // The map is emptied before the deletes, so release() finds no entry for a connection deleted
    // here.
    const auto connections = m_connections.keys();
    m_connections.clear();
    for (Connection *connection : connections)
        delete connection;
}

void HttpServerAdapter::setBodyPlanner(BodyPlanner planner)
{
    m_planner = std::move(planner);
}

void HttpServerAdapter::setTemporaryDirectory(const QString &path)
{
    QDir dir(path);
    if (!dir.exists())
        QDir().mkpath(path);
    // Restricts the directory to its owner.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Bodies of requests cut short by a crash or a kill.
    for (const QString &name : dir.entryList({QStringLiteral("body-*")}, QDir::Files))
        dir.remove(name);
    m_tempDir = path;
}

void HttpServerAdapter::setLimits(const Limits &limits)
{
    m_limits = limits;
}

void HttpServerAdapter::setWebSocketHandler(const QString &path, WebSocketHandler handler)
{
    m_webSocketPath = path;
    m_webSocketHandler = std::move(handler);
    // A second call changes only the path and the handler; the WebSocket server is made once.
    if (m_webSockets)
        return;
    m_webSockets = std::make_unique<QWebSocketServer>(QStringLiteral("tolvan-server"),
                                                      QWebSocketServer::NonSecureMode);
    connect(m_webSockets.get(), &QWebSocketServer::newConnection, this, [this] {
        while (m_webSockets->hasPendingConnections()) {
            // Ownership passes to the handler; without a handler the socket is closed with a
            // policy-violation code and deleted later.
            std::unique_ptr<QWebSocket> socket(m_webSockets->nextPendingConnection());
            if (!socket)
                break;
            ++m_webSocketCount;
            connect(socket.get(), &QObject::destroyed, this, [this] { --m_webSocketCount; });
            // QWebSocket keeps the TLS socket it was made from (and deletes it) without
            // showing it; its peer names it.
            if (const QPointer<QTcpSocket> transport = m_upgrading.take(
                    peerKey(socket->peerAddress(), socket->peerPort())))
                socket->setProperty(kTransportProperty,
                                    QVariant::fromValue<QObject *>(transport.data()));
            if (m_webSocketHandler) {
                m_webSocketHandler(std::move(socket));
            } else {
                socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
                socket.release()->deleteLater();
            }
        }
    });
}

// Returns the port actually bound, which helps when port 0 is asked for, or 0 when listening
// fails.
quint16 HttpServerAdapter::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server->listen(address, port))
        return 0;
    return m_server->serverPort();
}

// For example, a soft limit of 1024 gives 1024 - max(32, 128) = 896, and a soft limit of 100 gives
// 100 - 32 = 68; the result is kept between 8 and 100000.
int HttpServerAdapter::connectionCap() const
{
    if (m_limits.maxConnections > 0)
        return m_limits.maxConnections;
    // Leave room under the descriptor limit for storage, files and the WebSocket handshakes.
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return 4096;
    const qint64 soft = qint64(limit.rlim_cur);
    return int(std::clamp<qint64>(soft - std::max<qint64>(32, soft / 8), 8, 100'000));
}

int HttpServerAdapter::effectiveConnectionCap() const
{
    // Open WebSockets use descriptors too, so they count against the cap.
    return connectionCap() - m_webSocketCount;
}

void HttpServerAdapter::onNewConnections()
{
    while (m_server->hasPendingConnections()) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (socket)
            admit(socket);
    }
}

void HttpServerAdapter::admit(QTcpSocket *socket)
{
    const QString address = addressKey(socket->peerAddress());
    // A full server first tries to free room by evicting its least recently active idle
    // connection, from any address.
    if (int(m_connections.size()) >= effectiveConnectionCap() && !evictIdle({})) {
        refuse(socket);
        return;
    }
    // Then the per-address cap applies, except for trusted-proxy addresses, and may evict an idle
    // connection of the same address.
    if (m_perAddress.value(address) >= m_limits.maxConnectionsPerAddress &&
        !m_limits.uncappedAddresses.contains(address) && !evictIdle(address)) {
        refuse(socket);
        return;
    }
    // Small writes (replies, realtime frames) leave at once instead of waiting, under Nagle's
    // algorithm, for the peer's delayed acknowledgement of the previous one (up to 40 ms).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    auto *connection = new Connection(this, socket);
    m_connections.insert(connection, address);
    ++m_perAddress[address];
}

// Writes a fixed 503 and closes. The socket is parented to the adapter, deleted once it
// disconnects, or aborted after kLingerMs.
void HttpServerAdapter::refuse(QTcpSocket *socket)
{
    socket->setParent(this);
    static const QByteArray body = R"({"success":false,"error":"Too many connections"})";
    socket->write("HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
                  "Content-Length: " +
                  QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kLingerMs, socket, [socket] { socket->abort(); });
    qCInfo(lcHttp).noquote() << "Refused a connection: too many connections";
}

// With an empty address every connection is a candidate. Returns false when none of the candidates
// is idle.
bool HttpServerAdapter::evictIdle(const QString &address)
{
    Connection *oldest = nullptr;
    for (auto it = m_connections.cbegin(); it != m_connections.cend(); ++it) {
        if (!address.isEmpty() && it.value() != address)
            continue;
        Connection *candidate = it.key();
        if (candidate->isIdle() &&
            (!oldest || candidate->lastActivityMs() < oldest->lastActivityMs()))
            oldest = candidate;
    }
    if (!oldest)
        return false;
    // Released before closing, so the counts are already right for the admit() that follows.
    release(oldest);
    oldest->closeNow();
    oldest->deleteLater();
    return true;
}

// Called from both disconnect and eviction; a second call for the same connection finds no entry,
// so no count is taken twice.
void HttpServerAdapter::release(Connection *connection)
{
    const auto it = m_connections.find(connection);
    if (it == m_connections.end())
        return;
    const QString address = it.value();
    m_connections.erase(it);
    if (--m_perAddress[address] <= 0)
        m_perAddress.remove(address);
}

void HttpServerAdapter::handOver(Connection *connection, QTcpSocket *socket)
{
    release(connection);
    // Lifts the HTTP read bound, and the socket loses its parent so that deleting the connection
    // does not delete it.
    socket->setReadBufferSize(0);
    socket->setParent(nullptr);
    // Over TLS the socket is remembered under its peer key, so the new QWebSocket can find its
    // transport.
    if (qobject_cast<QSslSocket *>(socket)) {
        const QString key = peerKey(socket->peerAddress(), socket->peerPort());
        m_upgrading.insert(key, socket);
        connect(socket, &QObject::destroyed, this, [this, key] { m_upgrading.remove(key); });
    }
    connection->deleteLater();
    if (m_webSockets)
        m_webSockets->handleConnection(socket);
    else
        socket->deleteLater();
}

void HttpServerAdapter::onAcceptError()
{
    // Usually out of descriptors. QTcpServer has paused accepting; make room by closing the
    // oldest idle connection and try again, without spinning on a listening socket that stays
    // readable.
    const bool evicted = evictIdle({});
    // Warns at most once every 5 seconds.
    if (nowMs() - m_lastAcceptWarningMs > 5'000) {
        m_lastAcceptWarningMs = nowMs();
        qCWarning(lcHttp).noquote() << "Cannot accept connections:" << m_server->errorString();
    }
    // Retries after 10 ms when a connection was freed, otherwise after 250 ms.
    m_resumeTimer->start(evicted ? 10 : 250);
}

} // namespace tolvan::server
