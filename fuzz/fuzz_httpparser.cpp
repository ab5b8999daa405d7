// Fuzzes the HTTP request parser the way a connection drives it: the input arrives in pieces
// of varying size, requests follow each other on one connection, bodies have a limit.
#include "http/httprequestparser.h"

#include <cstdint>
#include <cstdlib>

using tolvan::server::HttpRequestParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first bytes choose the piece size and the body limit; the rest is the wire.
    const qsizetype step = 1 + data[0] % 64;
    const qint64 limit = qint64(data[1]) * 97;
    const QByteArray wire(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    HttpRequestParser parser(HttpRequestParser::Limits{256, 1024, 16, 64});
    QByteArray buffer;
    qsizetype fed = 0;
    qint64 bodyBytes = 0;
    for (int rounds = 0; rounds < 1'000'000; ++rounds) {
        qsizetype used = 0;
        QByteArrayView piece;
        const auto result = parser.parse(buffer, &used, &piece);
        if (used < 0 || used > buffer.size())
            abort(); // took bytes it was not given
        switch (result) {
        case HttpRequestParser::Result::Head:
            if (parser.head().method.isEmpty() || parser.head().target.isEmpty())
                abort();
            buffer.remove(0, used);
            bodyBytes = 0;
            if (!parser.beginBody(limit))
                return 0;
            continue;
        case HttpRequestParser::Result::Body:
            if (piece.isEmpty() || piece.data() < buffer.constData() ||
                piece.data() + piece.size() > buffer.constData() + buffer.size())
                abort(); // an empty piece or one outside the input
            bodyBytes += piece.size();
            if (bodyBytes > limit)
                abort(); // more body than allowed
            buffer.remove(0, used);
            continue;
        case HttpRequestParser::Result::Done:
            buffer.remove(0, used);
            parser.reset();
            continue;
        case HttpRequestParser::Result::Failed:
            if (parser.errorStatus() < 400 || parser.errorStatus() > 505)
                abort();
            return 0;
        case HttpRequestParser::Result::NeedMore:
            buffer.remove(0, used);
            if (fed >= wire.size())
                return 0;
            buffer += wire.mid(fed, step);
            fed += step;
            // Whatever is held back must stay within the head limits plus one piece.
            if (buffer.size() > 256 + 1024 + 64 + step)
                abort();
            continue;
        }
    }
    abort(); // no progress
}
