// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <variant>

namespace tolvan::windows {

/// Reads a server-sent event stream that carries one JSON object per event, as the AI answer
/// stream does. The body arrives in pieces of any size: it is read as UTF-8 across the pieces'
/// borders, cut into blocks at every empty line (two line feeds in a row), and each
/// finished block that begins with "data: " gives the JSON object after those six characters.
/// Blocks of any other kind, and objects that do not parse, are skipped. What is left unfinished
/// when the stream ends is dropped.
class SseReader
{
public:
    /// The objects of the blocks that `piece` finishes, in order.
    QList<QJsonObject> feed(QByteArrayView piece);
    /// The stream ended: drops the unfinished rest.
    void finish();
    /// The text received but not yet cut into a block.
    QString pending() const;

private:
    QByteArray m_buffer;
};

/// What one object of the AI answer stream reports.
namespace aistream {
struct NewConversation
{
    QJsonObject conversation;
};
struct Chunk
{
    QString text;
};
struct Done
{
    QJsonObject message;
    QJsonObject userMessage;
    QString conversationId;
    QString title;
};
struct Failure
{
    QString error;
};
} // namespace aistream

using AiStreamEvent = std::variant<std::monostate, aistream::NewConversation, aistream::Chunk,
                                   aistream::Done, aistream::Failure>;

/// Reads one object: `type` "conversation" is a new conversation; else a non-empty `chunk` a
/// piece of answer; else a true `done` the completion; else an `error` a failure; anything else
/// reports nothing (monostate).
AiStreamEvent readAiStreamEvent(const QJsonObject &object);

} // namespace tolvan::windows
