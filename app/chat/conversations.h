// SPDX-License-Identifier: GPL-3.0-or-later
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
/// Message pages live in one cache entry as {pages, pageParams, newer, syncedThrough}: pages as
/// fetched (each newest first), the cursor each was fetched with (null for the first); `newer`
/// holds, newest first, what came since the first page was fetched (optimistic entries first, the
/// rest in the service's order) and `syncedThrough` the id of the newest message up to which
/// everything is loaded (the cursor of the next `afterMessageId` request). A full refetch rebuilds
/// the entry without them.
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
    /// What came after one message: newest first, and whether more follow than `limit`.
    struct Newer
    {
        QJsonArray messages;
        bool hasMore = false;
    };
    QFuture<Result<Newer>> getMessagesAfter(const QString &conversationId, const QString &afterMessageId,
                                            int limit);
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

    /// Sends with an optimistic entry at the end of the list; the stored message takes its place
    /// (where the service's order puts it); on failure the entry goes and "Failed to send
    /// message:" is logged. The future carries the outcome.
    QFuture<Result<QJsonObject>> sendMessage(const QString &conversationId, const QString &content,
                                             const QString &messageType = QStringLiteral("text"),
                                             const QJsonObject &metadata = {});
    /// Marks read (the read marks come back as row notices of the messages).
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
    /// The id after which the next `afterMessageId` request asks; empty when nothing is loaded.
    static QString syncCursor(const QJsonObject &pagesData);
    /// `pagesData` with messages the service sent in order (newest first, as after `syncCursor`):
    /// those already held are replaced in place, the rest join `newer`; `syncedThrough` moves to
    /// the newest of them. A page's worth of such messages in `newer` becomes the first page and
    /// the oldest page goes (the window keeps as many pages as it loaded).
    static QJsonObject withNewer(const QJsonObject &pagesData, const QJsonArray &newestFirst);
    /// `pagesData` with the optimistic entry `tempId` replaced by the stored message (or dropped,
    /// should that message be held already); `syncedThrough` stays.
    static QJsonObject withStored(const QJsonObject &pagesData, const QString &tempId,
                                  const QJsonObject &stored);
    /// `pagesData` with a message that came outside the service's order (a row notice) in
    /// `newer` where its `seq` puts it; `syncedThrough` stays, so the next `afterMessageId`
    /// request still fills any gap before it.
    static QJsonObject withArrived(const QJsonObject &pagesData, const QJsonObject &message);
    /// `pagesData` without the optimistic entry `tempId`.
    static QJsonObject withoutEntry(const QJsonObject &pagesData, const QString &tempId);
    /// Applies a changed message (its API form) to the held one of the same id, keeping what the
    /// change does not carry (the sender's summary). False when no message has that id.
    static bool updateHeld(QJsonObject &pagesData, const QJsonObject &message);
    /// Whether a message with that id is loaded.
    static bool holds(const QJsonObject &pagesData, const QString &messageId);
    /// The API form of a `messages` row as row notices carry it (snake_case columns).
    static QJsonObject messageFromRow(const QJsonObject &row);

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
