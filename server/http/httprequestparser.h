#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>

namespace tolvan::server {

/// The head of one HTTP/1.x request as it came off the wire.
struct HttpRequestHead
{
    QByteArray method;
    QByteArray target;    // as sent: origin form ("/path?query") or absolute form
    int minorVersion = 1; // HTTP/1.0 or HTTP/1.1
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, values trimmed
    qint64 contentLength = -1;                    // -1: none given
    bool chunked = false;

    /// The first header of that (lower-case) name, or empty.
    QByteArray header(QByteArrayView lowerName) const;
    /// Whether a comma-separated header holds `token` (case-insensitive), as in Connection.
    bool headerHasToken(QByteArrayView lowerName, QByteArrayView token) const;
    bool keepAlive() const;
    bool hasBody() const { return chunked || contentLength > 0; }
};

/// An incremental parser of HTTP/1.x requests (RFC 9112) that never holds a body: the caller feeds
/// it what has arrived and receives the head, then the body in pieces as they arrive. Sizes are
/// limited before anything large is buffered: the request line (414), the header block (431) and
/// the body (413; a Content-Length over the limit is refused before any of the body is read,
/// chunked bodies are counted as they arrive). Anything it cannot read safely is refused with 400
/// (both Content-Length and Transfer-Encoding, differing lengths, folded headers, stray control
/// characters), 501 (a transfer coding other than chunked) or 505 (a version other than 1.x).
class HttpRequestParser
{
public:
    struct Limits
    {
        qsizetype maxRequestLine = 8 * 1024;
        qsizetype maxHeaderBytes = 64 * 1024; // every header line and the trailers together
        int maxHeaderCount = 100;
        qsizetype maxChunkLine = 1024; // chunk size and its extensions
    };

    enum class Result
    {
        NeedMore, // everything given was used; feed more
        Head,     // head() is ready; call beginBody() before parsing further
        Body,     // *piece holds the next piece of the body
        Done,     // the request is complete; call reset() for the next one on the connection
        Failed    // errorStatus() and errorText() say why; the connection cannot continue
    };

    HttpRequestParser();
    explicit HttpRequestParser(Limits limits) : m_limits(limits) {}

    /// Parses from `input`; `*used` says how many bytes of it were taken (the caller drops them).
    /// With Result::Body, `*piece` points into `input`.
    Result parse(QByteArrayView input, qsizetype *used, QByteArrayView *piece);
    /// After Result::Head: the body may be at most `maxBodyBytes`. Returns false (and fails with
    /// 413) when the declared length is larger.
    bool beginBody(qint64 maxBodyBytes);
    /// Starts over for the next request.
    void reset();

    const HttpRequestHead &head() const { return m_head; }
    /// True while nothing of the current request has been taken yet.
    bool atStart() const { return m_state == State::Head && !m_sawRequestLine && m_headBytes == 0; }
    bool inBody() const;
    bool isDone() const { return m_state == State::Done; }
    int errorStatus() const { return m_errorStatus; }
    const QByteArray &errorText() const { return m_errorText; }
    qint64 bodyBytesSeen() const { return m_bodySeen; }

private:
    enum class State
    {
        Head,
        AwaitBody,
        FixedBody,
        ChunkSize,
        ChunkData,
        ChunkDataEnd,
        Trailers,
        Done,
        Failed
    };

    Result fail(int status, const char *text);
    Result parseHead(QByteArrayView input, qsizetype *used);
    bool parseRequestLine(QByteArrayView line);
    bool parseHeaderLine(QByteArrayView line);
    bool finishHead();

    Limits m_limits;
    State m_state = State::Head;
    HttpRequestHead m_head;
    bool m_sawRequestLine = false;
    qsizetype m_headBytes = 0; // header bytes taken so far (after the request line)
    qsizetype m_scanFrom = 0;  // where the search for the line end continues in the next input
    qint64 m_remaining = 0;    // bytes of the current fixed body or chunk still to come
    qint64 m_bodySeen = 0;
    qint64 m_maxBody = 0;
    int m_errorStatus = 0;
    QByteArray m_errorText;
};

} // namespace tolvan::server
