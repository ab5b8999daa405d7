// SPDX-License-Identifier: GPL-3.0-or-later
#include "ssereader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tolvan::windows {

// Example: feeding `data: {"a":1}\n\nda` returns one object {a:1} and keeps "da" buffered. Feeding
// `ta: {}\n\n` next completes "data: {}" and returns {}.
QList<QJsonObject> SseReader::feed(QByteArrayView piece)
{
    // Blocks are cut in the bytes: a line feed never occurs inside a UTF-8 sequence, so a
    // character split between two pieces is whole again in its block, which is decoded only once
    // it is finished.
    m_buffer += piece;
    QList<QJsonObject> objects;
    static constexpr QByteArrayView kEnd("\n\n");
    static constexpr QByteArrayView kData("data: ");
    // `from` marks the start of the first block not yet consumed; each pass looks for the next
    // "\n\n" at or after it.
    qsizetype from = 0;
    for (qsizetype end = m_buffer.indexOf(kEnd, from); end >= 0;
         end = m_buffer.indexOf(kEnd, from)) {
        const QByteArrayView block = QByteArrayView(m_buffer).sliced(from, end - from);
        from = end + kEnd.size();
        // Only a block whose first six bytes are exactly "data: " counts. Everything after them,
        // including any further lines of the same block, is parsed as one JSON text.
        if (!block.startsWith(kData))
            continue;
        QJsonParseError error;
        // Decoding and re-encoding turns any invalid UTF-8 into replacement characters before
        // parsing; a parse error or a non-object document drops the block.
        const QJsonDocument doc =
            QJsonDocument::fromJson(QString::fromUtf8(block.sliced(kData.size())).toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && doc.isObject())
            objects.append(doc.object());
    }
    // All finished blocks are removed in one step; an unfinished tail stays for the next piece.
    m_buffer.remove(0, from);
    return objects;
}

QString SseReader::pending() const
{
    return QString::fromUtf8(m_buffer);
}

void SseReader::finish()
{
    m_buffer.clear();
}

// The checks run in a fixed order, so an object carrying both a non-empty chunk and done reports
// only the chunk. An `error` object without a message, or an error of any other non-null type such
// as a number, gives the generic text. A null or absent error, with nothing else matched, gives
// monostate.
AiStreamEvent readAiStreamEvent(const QJsonObject &object)
{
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
    if (!error.isUndefined() && !error.isNull())
        return aistream::Failure{QStringLiteral("Failed to send message")};
    return std::monostate{};
}

} // namespace tolvan::windows
