// Fuzzes the event stream reader: however the body is cut into pieces, the same objects come out
// in the same order, and what stays pending never holds a finished block.
#include "ssereader.h"

#include <cstdint>
#include <cstdlib>
#include <QJsonDocument>

using namespace tolvan::windows;

namespace {

QList<QByteArray> texts(const QList<QJsonObject> &objects)
{
    QList<QByteArray> out;
    for (const QJsonObject &o : objects)
        out.append(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose how the rest is cut.
    const size_t step = size_t(data[0] % 17) + 1;
    const size_t second = size_t(data[1] % 5);
    const QByteArrayView body(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));

    SseReader whole;
    const QList<QByteArray> expected = texts(whole.feed(body));

    SseReader pieces;
    QList<QByteArray> got;
    qsizetype at = 0;
    bool odd = false;
    while (at < body.size()) {
        const qsizetype len = std::min<qsizetype>(body.size() - at, qsizetype(odd ? second : step));
        got += texts(pieces.feed(body.sliced(at, len)));
        at += len;
        odd = !odd;
        if (pieces.pending().contains(QLatin1String("\n\n")))
            abort();
    }
    if (got != expected || pieces.pending() != whole.pending())
        abort();
    pieces.finish();
    if (!pieces.pending().isEmpty())
        abort();
    return 0;
}
