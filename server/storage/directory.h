#pragma once

#include <optional>
#include <QHash>
#include <QJsonObject>
#include <QSet>
#include <QString>

namespace tolvan::server {

class Database;

/// Read-through caches of facts that every message touches: a conversation's participants, who
/// blocked a user, which users are bots, and a sender's public summary. Entries are dropped when
/// the change feed reports a change to their rows, so readers always see committed state.
class Directory
{
public:
    explicit Directory(Database &db);
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    QSet<QString> participants(const QString &conversationId);
    /// Users who have blocked `userId`.
    QSet<QString> blockersOf(const QString &userId);
    bool isBot(const QString &userId);
    /// The status of `ownerId`'s contact row for `otherId`, empty when there is none.
    QString contactStatus(const QString &ownerId, const QString &otherId);
    /// `id`, `username`, `display_name`, `display_picture_url`, `is_ai_bot` of a user.
    std::optional<QJsonObject> senderSummary(const QString &userId);

private:
    void trim();

    Database &m_db;
    int m_subscription = 0;
    QHash<QString, QSet<QString>> m_participants;
    QHash<QString, QSet<QString>> m_blockers;
    QHash<QString, QJsonObject> m_senders;
    QHash<QString, QString> m_contactStatus; // "owner\nother" -> status ("" for no row)
};

} // namespace tolvan::server
