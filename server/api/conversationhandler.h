#pragma once

#include "../storage/database.h"
#include "apicontext.h"

#include <QHash>

namespace tolvan::server {

/// One-on-one conversations, their messages, read marks, unread counts and nudges. The sender of
/// every message is the caller; messages from a user the reader has blocked are held back from
/// the reader.
class ConversationHandler
{
public:
    explicit ConversationHandler(Services &services);
    void registerRoutes(ApiRoutes &api);

    static constexpr int kDefaultPageSize = 50;
    static constexpr int kMaxPageSize = 100;
    static constexpr int kMaxTextLength = 10000;
    static constexpr int kMaxImageDataBytes = 1024 * 1024;
    static constexpr int kMaxMetadataBytes = 16 * 1024;
    static constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024; // of one page of messages
    static constexpr qint64 kNudgeIntervalMs = 2000;

    /// Inserts a message and returns its API form (used by the bots too).
    static QJsonObject insertMessage(Database &db, Directory &directory,
                                     const QString &conversationId, const QString &senderId,
                                     const QString &content, const QString &messageType,
                                     const QJsonObject &metadata,
                                     const QString &replyToMessageId = {});
    /// The API form of a message row: its columns in camelCase, `reactions` (empty unless the
    /// row has them) and `sender` when given.
    static QJsonObject messageForm(const QJsonObject &row, const QJsonObject &sender);
    /// Inserts a message in `tx`, a transaction of the caller that writes more with it; returns
    /// the row.
    static QJsonObject addMessage(Database &db, Database::Transaction &tx,
                                  const QString &conversationId, const QString &senderId,
                                  const QString &content, const QString &messageType,
                                  const QJsonObject &metadata,
                                  const QString &replyToMessageId = {});

private:
    HttpResponse findOrCreate(const ApiRequest &request);
    HttpResponse messages(const ApiRequest &request);
    HttpResponse send(const ApiRequest &request);
    HttpResponse unreadCounts(const ApiRequest &request);
    HttpResponse markRead(const ApiRequest &request);
    HttpResponse nudge(const ApiRequest &request);

    bool isParticipant(const QString &conversationId, const QString &userId);
    /// Whether `senderId` may open a conversation with, or send to, `recipientId`: a bot, or a
    /// user whose own contact row for the sender is accepted (or blocks the sender, which
    /// withholds what is sent without telling). A pending request or the sender's own rows grant
    /// nothing.
    bool mayReach(const QString &senderId, const QString &recipientId);
    bool mayReachAll(const QString &conversationId, const QString &senderId);
    QJsonObject conversationForm(const QJsonObject &row, const QString &viewerId);
    void afterSend(const QString &conversationId, const QString &senderId,
                   const QJsonObject &message);

    Services &m_services;
    qint64 m_nudgeIntervalMs = kNudgeIntervalMs;
};

} // namespace tolvan::server
