#pragma once

#include "async.h"
#include "querycache.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tolvan::client {
class ApiClient;
}

namespace tolvan::chat {

/// One-on-one conversations and their messages as one window's client core sees them: the service
/// operations (each answers a value or the service's error, else a fixed "Failed to …" text; none
/// throws), the cache keys, the conversation query, optimistic sending, marking read and the
/// upkeep of the unread counts from row notices.
///
/// Message pages live in one cache entry as {pages, pageParams}: pages as fetched (each newest
/// first), the cursor each was fetched with (null for the first).
class Conversations : public QObject
{
    Q_OBJECT
public:
    static constexpr int kPageSize = 50;

    Conversations(client::ApiClient *api, client::QueryCache *cache, QObject *parent = nullptr);

    static QJsonArray conversationKey(const QString &contactUserId);
    static QJsonArray messagesKey(const QString &conversationId);
    /// Refreshing this prefix refetches every loaded page of the conversation.
    static QJsonArray messagesPrefix(const QString &conversationId);
    static QJsonArray unreadCountsKey();
    /// Cache defaults for the entries above (conversation never stale and retried 3 times, pages
    /// stale after 30 s, unread counts never stale).
    static void applyCacheDefaults(client::QueryCache *cache);

    // Service operations.
    QFuture<Result<QJsonObject>> findOrCreateConversation(const QString &contactUserId);
    QFuture<Result<QJsonArray>> getMessages(const QString &conversationId, int limit, const QString &beforeMessageId = {});
    QFuture<Result<QJsonObject>> postMessage(const QString &conversationId, const QString &content,
                                             const QString &messageType, const QJsonObject &metadata);
    QFuture<Result<QJsonObject>> getUnreadCounts();
    QFuture<Result<int>> putConversationRead(const QString &conversationId);

    // Client operations.
    /// The fetcher of the conversation entry for that contact.
    client::QueryFetcher conversationFetcher(const QString &contactUserId);
    client::QueryOptions conversationOptions() const;
    /// The fetcher of a conversation's page entry: the first page when nothing is loaded, else
    /// every loaded page again in order, each with the cursor its predecessor gives.
    client::QueryFetcher messagePagesFetcher(const QString &conversationId);
    client::QueryFetcher unreadCountsFetcher();

    /// Sends with an optimistic entry at the end of the list; on failure the cached pages go back
    /// to how they were and "Failed to send message:" is logged. The future carries the outcome.
    QFuture<Result<QJsonObject>> sendMessage(const QString &conversationId, const QString &content,
                                             const QString &messageType = QStringLiteral("text"),
                                             const QJsonObject &metadata = {});
    /// Marks read; on success refreshes the conversation's pages.
    QFuture<Result<int>> markConversationRead(const QString &conversationId);

    /// Applies one `messages` row notice (INSERT or UPDATE) to the unread counts entry.
    void applyUnreadNotice(const QJsonObject &notice);
    /// The counts after one notice; `current` is the cached map (nullopt when none is cached).
    static QJsonObject unreadCountsAfter(const std::optional<QJsonValue> &current, const QJsonObject &notice);

    // Page helpers.
    /// The cursor of the next older page, when the last fetched page is full.
    static std::optional<QString> nextCursor(const QJsonObject &pagesData);
    /// Every loaded message, oldest first.
    static QJsonArray messagesOldestFirst(const QJsonObject &pagesData);
    /// Whether a notice's `metadata` marks a nudge (whatever the message type).
    static bool isNudge(const QJsonValue &metadata);

    QJsonObject currentUser() const;
    QString currentUserId() const { return currentUser().value(QLatin1String("id")).toString(); }

    /// Epoch milliseconds for optimistic entries; replaceable in tests.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

    client::QueryCache *cache() const { return m_cache; }
    client::ApiClient *api() const;

private:
    QFuture<client::QueryResult> refetchPages(const QString &conversationId, QJsonObject data, int index,
                                              QJsonArray pages, QJsonArray params);

    QPointer<client::ApiClient> m_api;
    QPointer<client::QueryCache> m_cache;
    std::function<qint64()> m_clock;
};

} // namespace tolvan::chat
