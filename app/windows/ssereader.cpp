/*
 * Turns a server-sent event stream into JSON objects, and those objects into AI chat stream
 * events. `feed` decodes each piece into a buffer, cuts out every complete block that ends in a
 * blank line, and parses the blocks that begin with "data: " as JSON. The unfinished tail stays in
 * the buffer for the next call. `finish` drops the buffer and the decoder state so a new stream
 * starts clean, and `readAiStreamEvent` sorts one parsed object into an event.
 */
#include "ssereader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tolvan::windows {

QList<QJsonObject> SseReader::feed(QByteArrayView piece)
{
    // The decoder keeps an incomplete sequence at the end of a piece until the next one.
    m_buffer += m_decoder.decode(piece);
    QList<QJsonObject> objects;
    static const QString kEnd = QStringLiteral("\n\n");
    static const QString kData = QStringLiteral("data: ");
    qsizetype from = 0;
    // With the buffer "data: {\"a\":1}\n\ndata: {", one object is returned and `from` moves past
    // the first "\n\n", so "data: {" waits for more bytes.
    for (qsizetype end = m_buffer.indexOf(kEnd, from); end >= 0;
         end = m_buffer.indexOf(kEnd, from)) {
        const QStringView block = QStringView(m_buffer).sliced(from, end - from);
        from = end + kEnd.size();
        // Blocks whose first line has another field are skipped. In a kept block, everything after
        // the first "data: " is parsed as a single JSON text.
        if (!block.startsWith(kData))
            continue;
        QJsonParseError error;
        const QJsonDocument doc =
            QJsonDocument::fromJson(block.sliced(kData.size()).toUtf8(), &error);
        // Text that is not valid JSON, or JSON that is not an object, is dropped without an error.
        if (error.error == QJsonParseError::NoError && doc.isObject())
            objects.append(doc.object());
    }
    // Only the consumed prefix is removed, so a block split across pieces is completed by a later
    // `feed`.
    m_buffer.remove(0, from);
    return objects;
}

void SseReader::finish()
{
    m_buffer.clear();
    m_decoder.resetState();
}

AiStreamEvent readAiStreamEvent(const QJsonObject &object)
{
    // The checks run in a fixed order: conversation type, a non-empty chunk, done, then error. An
    // object that has both a chunk and an error becomes a Chunk.
    if (object.value(QLatin1String("type")).toString() == QLatin1String("conversation"))
        return aistream::NewConversation{object.value(QLatin1String("conversation")).toObject()};
    const QString chunk = object.value(QLatin1String("chunk")).toString();
    if (!chunk.isEmpty())
        return aistream::Chunk{chunk};
    if (object.value(QLatin1String("done")).toBool()) {
        return aistream::Done{object.value(QLatin1String("message")).toObject(),
                              object.value(QLatin1String("userMessage")).toObject(),
                              object.value(QLatin1String("conversationId")).toString(),
                              object.value(QLatin1String("title")).toString()};
    }
    const QJsonValue error = object.value(QLatin1String("error"));
    if (error.isString())
        return aistream::Failure{error.toString()};
    if (error.isObject()) {
        const QString message = error.toObject().value(QLatin1String("message")).toString();
        return aistream::Failure{message.isEmpty() ? QStringLiteral("Failed to send message")
                                                   : message};
    }
    // An error of any other JSON kind still fails with the generic text. A missing or null error
    // gives `std::monostate`, meaning no event.
    if (!error.isUndefined() && !error.isNull())
        return aistream::Failure{QStringLiteral("Failed to send message")};
    return std::monostate{};
}

} // namespace tolvan::windows
