#pragma once

#include "apicontext.h"

#include <functional>
#include <QDateTime>

namespace tolvan::server {

/// What the two parties do with messages already sent: edit and delete their own (within a
/// window after sending), hide any for themself, react with emoticons, and search the messages of
/// their conversations. Every route answers only to the conversation's participants (404 for
/// anyone else, as if the message did not exist).
class MessageHandler
{
public:
    explicit MessageHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    /// How long after sending a message its sender may edit it or delete it for everyone.
    static constexpr qint64 kChangeWindowSecs = 24 * 60 * 60;
    static constexpr int kReactionChangesPerWindow = 30;
    static constexpr qint64 kReactionWindowMs = 10000;
    static constexpr int kDefaultSearchResults = 20;
    static constexpr int kMaxSearchResults = 50;
    static constexpr int kMaxQueryLength = 200;
    static constexpr int kMaxQueryWords = 16;

    /// The time the change window is measured against (tests move it on).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

    /// The words of a search text: runs of letters, digits and marks.
    static QStringList words(const QString &text);
    /// Where the words of `query` stand in `content`: {start, length} in UTF-16 code units,
    /// whole words compared without case.
    static QJsonArray matchOffsets(const QString &content, const QStringList &queryWords);

private:
    HttpResponse edit(const ApiRequest &request);
    HttpResponse remove(const ApiRequest &request);
    HttpResponse react(const ApiRequest &request, bool add);
    HttpResponse search(const ApiRequest &request);

    /// The message `id` when `userId` takes part in its conversation and may see it (not from a
    /// sender they blocked).
    std::optional<QJsonObject> visibleMessage(const QString &id, const QString &userId);
    /// The message in API form, as `viewerId` sees it.
    QJsonObject formFor(const QString &messageId, const QString &viewerId);
    bool withinWindow(const QJsonObject &message) const;
    /// Takes one reaction change from the user's allowance; false when it is used up.
    bool takeReactionChange(const QString &userId);

    Services &m_services;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTimeUtc(); };
};

} // namespace tolvan::server
