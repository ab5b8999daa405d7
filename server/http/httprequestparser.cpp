#include "httprequestparser.h"

namespace tolvan::server {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
        return true;
    default:
        return false;
    }
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text)
        if (!isTokenChar(c))
            return false;
    return true;
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isWhitespace(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isWhitespace(text.back()))
        text.chop(1);
    return text;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Splits "a, b ,c" into trimmed, non-empty elements.
QList<QByteArrayView> listElements(QByteArrayView value)
{
    QList<QByteArrayView> out;
    while (!value.isEmpty()) {
        const qsizetype comma = value.indexOf(',');
        const QByteArrayView element = trimmed(comma < 0 ? value : value.first(comma));
        if (!element.isEmpty())
            out.append(element);
        if (comma < 0)
            break;
        value = value.sliced(comma + 1);
    }
    return out;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

HttpRequestParser::HttpRequestParser() : m_limits(Limits()) {}

QByteArray HttpRequestHead::header(QByteArrayView lowerName) const
{
    for (const auto &[name, value] : headers)
        if (name == lowerName)
            return value;
    return {};
}

bool HttpRequestHead::headerHasToken(QByteArrayView lowerName, QByteArrayView token) const
{
    for (const auto &[name, value] : headers) {
        if (name != lowerName)
            continue;
        for (const QByteArrayView element : listElements(value))
            if (equalsIgnoringCase(element, token))
                return true;
    }
    return false;
}

bool HttpRequestHead::keepAlive() const
{
    if (headerHasToken("connection", "close"))
        return false;
    return minorVersion >= 1 || headerHasToken("connection", "keep-alive");
}

HttpRequestParser::Result HttpRequestParser::fail(int status, const char *text)
{
    m_state = State::Failed;
    m_errorStatus = status;
    m_errorText = text;
    return Result::Failed;
}

void HttpRequestParser::reset()
{
    m_state = State::Head;
    m_head = {};
    m_sawRequestLine = false;
    m_headBytes = 0;
    m_scanFrom = 0;
    m_remaining = 0;
    m_bodySeen = 0;
    m_maxBody = 0;
    m_errorStatus = 0;
    m_errorText.clear();
}

bool HttpRequestParser::inBody() const
{
    switch (m_state) {
    case State::FixedBody:
    case State::ChunkSize:
    case State::ChunkData:
    case State::ChunkDataEnd:
    case State::Trailers:
        return true;
    default:
        return false;
    }
}

bool HttpRequestParser::beginBody(qint64 maxBodyBytes)
{
    if (m_state != State::AwaitBody)
        return false;
    m_maxBody = maxBodyBytes;
    if (m_head.chunked) {
        m_state = State::ChunkSize;
        m_scanFrom = 0;
        return true;
    }
    if (m_head.contentLength > maxBodyBytes) {
        fail(413, "Request body too large");
        return false;
    }
    if (m_head.contentLength > 0) {
        m_remaining = m_head.contentLength;
        m_state = State::FixedBody;
    } else {
        m_state = State::Done;
    }
    return true;
}

HttpRequestParser::Result HttpRequestParser::parse(QByteArrayView input, qsizetype *used,
                                                   QByteArrayView *piece)
{
    *used = 0;
    *piece = {};
    switch (m_state) {
    case State::Head:
        return parseHead(input, used);
    case State::AwaitBody:
        // The caller must say how much body it takes first.
        return fail(500, "Body limit not set");
    case State::Done:
        return Result::Done;
    case State::Failed:
        return Result::Failed;
    case State::FixedBody: {
        if (input.isEmpty())
            return Result::NeedMore;
        const qsizetype take = qsizetype(std::min<qint64>(m_remaining, input.size()));
        *piece = input.first(take);
        *used = take;
        m_remaining -= take;
        m_bodySeen += take;
        if (m_remaining == 0)
            m_state = State::Done;
        return Result::Body;
    }
    case State::ChunkData: {
        if (input.isEmpty())
            return Result::NeedMore;
        const qsizetype take = qsizetype(std::min<qint64>(m_remaining, input.size()));
        *piece = input.first(take);
        *used = take;
        m_remaining -= take;
        m_bodySeen += take;
        if (m_remaining == 0)
            m_state = State::ChunkDataEnd;
        return Result::Body;
    }
    case State::ChunkDataEnd:
        if (input.isEmpty() || (input.size() == 1 && input[0] == '\r'))
            return Result::NeedMore;
        if (!input.startsWith("\r\n") && input[0] != '\n')
            return fail(400, "Malformed chunked body");
        {
            const qsizetype skip = input[0] == '\n' ? 1 : 2;
            m_state = State::ChunkSize;
            m_scanFrom = 0;
            const Result next = parse(input.sliced(skip), used, piece);
            *used += skip;
            return next;
        }
    case State::ChunkSize:
    case State::Trailers:
        break;
    }

    // Chunk size lines and trailers: one line at a time.
    qsizetype offset = 0;
    for (;;) {
        const QByteArrayView rest = input.sliced(offset);
        const qsizetype newline = rest.indexOf('\n', std::min(m_scanFrom, rest.size()));
        if (newline < 0) {
            m_scanFrom = rest.size();
            if (m_state == State::ChunkSize && rest.size() > m_limits.maxChunkLine)
                return fail(400, "Chunk size line too long");
            if (m_state == State::Trailers && m_headBytes + rest.size() > m_limits.maxHeaderBytes)
                return fail(431, "Request header fields too large");
            *used = offset;
            return Result::NeedMore;
        }
        m_scanFrom = 0;
        QByteArrayView line = rest.first(newline);
        offset += newline + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (m_state == State::ChunkSize) {
            if (line.size() > m_limits.maxChunkLine)
                return fail(400, "Chunk size line too long");
            qsizetype digits = 0;
            qint64 size = 0;
            while (digits < line.size() && hexValue(line[digits]) >= 0) {
                if (digits >= 15)
                    return fail(400, "Chunk size too large");
                size = size * 16 + hexValue(line[digits]);
                ++digits;
            }
            const QByteArrayView after = trimmed(line.sliced(digits));
            if (digits == 0 || (!after.isEmpty() && !after.startsWith(';')))
                return fail(400, "Malformed chunk size");
            if (size > m_maxBody - m_bodySeen)
                return fail(413, "Request body too large");
            if (size == 0) {
                m_state = State::Trailers;
                continue;
            }
            m_remaining = size;
            m_state = State::ChunkData;
            *used = offset;
            const QByteArrayView data = input.sliced(offset);
            if (data.isEmpty())
                return Result::NeedMore;
            qsizetype more = 0;
            const Result next = parse(data, &more, piece);
            *used += more;
            return next;
        }
        // Trailers: read and dropped, counted against the header limit.
        m_headBytes += line.size() + 2;
        if (m_headBytes > m_limits.maxHeaderBytes)
            return fail(431, "Request header fields too large");
        if (line.isEmpty()) {
            m_state = State::Done;
            *used = offset;
            return Result::Done;
        }
        if (isWhitespace(line.front()) || line.indexOf(':') <= 0)
            return fail(400, "Malformed trailer");
    }
}

HttpRequestParser::Result HttpRequestParser::parseHead(QByteArrayView input, qsizetype *used)
{
    qsizetype offset = 0;
    for (;;) {
        const QByteArrayView rest = input.sliced(offset);
        const qsizetype newline = rest.indexOf('\n', std::min(m_scanFrom, rest.size()));
        if (newline < 0) {
            m_scanFrom = rest.size();
            if (!m_sawRequestLine && rest.size() > m_limits.maxRequestLine)
                return fail(414, "Request line too long");
            if (m_sawRequestLine && m_headBytes + rest.size() > m_limits.maxHeaderBytes)
                return fail(431, "Request header fields too large");
            *used = offset;
            return Result::NeedMore;
        }
        m_scanFrom = 0;
        QByteArrayView line = rest.first(newline);
        offset += newline + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (!m_sawRequestLine) {
            if (line.size() > m_limits.maxRequestLine)
                return fail(414, "Request line too long");
            if (line.isEmpty()) {
                // Empty lines before a request are tolerated, but count toward the line limit.
                m_headBytes += newline + 1;
                if (m_headBytes > m_limits.maxRequestLine)
                    return fail(400, "Malformed request line");
                continue;
            }
            if (!parseRequestLine(line))
                return Result::Failed;
            m_sawRequestLine = true;
            m_headBytes = 0;
            continue;
        }
        m_headBytes += newline + 1;
        if (m_headBytes > m_limits.maxHeaderBytes)
            return fail(431, "Request header fields too large");
        if (line.isEmpty()) {
            *used = offset;
            if (!finishHead())
                return Result::Failed;
            m_state = State::AwaitBody;
            m_headBytes = 0;
            return Result::Head;
        }
        if (!parseHeaderLine(line))
            return Result::Failed;
    }
}

bool HttpRequestParser::parseRequestLine(QByteArrayView line)
{
    const qsizetype firstSpace = line.indexOf(' ');
    const qsizetype lastSpace = line.lastIndexOf(' ');
    if (firstSpace <= 0 || lastSpace == firstSpace) {
        fail(400, "Malformed request line");
        return false;
    }
    const QByteArrayView method = line.first(firstSpace);
    const QByteArrayView target = line.sliced(firstSpace + 1, lastSpace - firstSpace - 1);
    const QByteArrayView version = line.sliced(lastSpace + 1);
    if (!isToken(method) || target.isEmpty()) {
        fail(400, "Malformed request line");
        return false;
    }
    for (const char c : target) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f) {
            fail(400, "Malformed request target");
            return false;
        }
    }
    if (version == "HTTP/1.1") {
        m_head.minorVersion = 1;
    } else if (version == "HTTP/1.0") {
        m_head.minorVersion = 0;
    } else if (version.size() == 8 && version.startsWith("HTTP/") && version[5] >= '0' &&
               version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9') {
        fail(505, "HTTP version not supported");
        return false;
    } else {
        fail(400, "Malformed request line");
        return false;
    }
    m_head.method = method.toByteArray();
    m_head.target = target.toByteArray();
    return true;
}

bool HttpRequestParser::parseHeaderLine(QByteArrayView line)
{
    if (isWhitespace(line.front())) {
        fail(400, "Folded header lines are not accepted");
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0 || !isToken(line.first(colon))) {
        fail(400, "Malformed header line");
        return false;
    }
    const QByteArrayView value = trimmed(line.sliced(colon + 1));
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f) {
            fail(400, "Malformed header value");
            return false;
        }
    }
    if (m_head.headers.size() >= m_limits.maxHeaderCount) {
        fail(431, "Too many header fields");
        return false;
    }
    m_head.headers.append({line.first(colon).toByteArray().toLower(), value.toByteArray()});
    return true;
}

bool HttpRequestParser::finishHead()
{
    bool sawTransferEncoding = false;
    QList<QByteArrayView> codings;
    qint64 length = -1;
    for (const auto &[name, value] : m_head.headers) {
        if (name == "transfer-encoding") {
            sawTransferEncoding = true;
            codings.append(listElements(value));
        } else if (name == "content-length") {
            for (const QByteArrayView element : listElements(value)) {
                if (element.size() > 18) {
                    fail(400, "Malformed Content-Length");
                    return false;
                }
                qint64 parsed = 0;
                for (const char c : element) {
                    if (c < '0' || c > '9') {
                        fail(400, "Malformed Content-Length");
                        return false;
                    }
                    parsed = parsed * 10 + (c - '0');
                }
                if (length >= 0 && parsed != length) {
                    fail(400, "Conflicting Content-Length");
                    return false;
                }
                length = parsed;
            }
            if (listElements(value).isEmpty()) {
                fail(400, "Malformed Content-Length");
                return false;
            }
        }
    }
    if (sawTransferEncoding) {
        // Both framings at once is how requests are smuggled past proxies: refuse it.
        if (length >= 0) {
            fail(400, "Both Content-Length and Transfer-Encoding");
            return false;
        }
        if (codings.size() != 1 || !equalsIgnoringCase(codings.front(), "chunked")) {
            fail(501, "Transfer coding not supported");
            return false;
        }
        m_head.chunked = true;
    }
    m_head.contentLength = length;
    return true;
}

} // namespace tolvan::server
