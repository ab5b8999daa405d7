#pragma once

#include "../storage/changefeed.h"

#include <optional>
#include <QHash>
#include <QSet>
#include <QString>

namespace tolvan::server {

class Database;
class Directory;

/// Who may see one committed row change, and in which form (the row-level access rules of the
/// realtime hub). Computed lazily, once per change:
/// - `messages`: the conversation's participants, except those who blocked the sender; projected
///   per viewer: `read_at` of the viewer's own messages only while read receipts are shared (a
///   change that only reads the message does not reach its sender then), and the old image of
///   an edit or deletion carries the new text, not the replaced one;
/// - `message_reactions`: the conversation's participants, except those who blocked the reactor;
/// - `hidden_messages`: the user who hid the message;
/// - `contacts`: its two users; `contact_groups`, `contact_group_memberships`: the owner;
/// - `file_transfer_requests`: its sender and receiver, unless the receiver blocked the sender;
/// - `conversations`, `conversation_participants`: the conversation's participants;
/// - `users`: the user, their contacts (either direction) and conversation partners, with the
///   public columns only: no password hash, the e-mail only to the user, "appear_offline" shown
///   as "offline", and the live details (status, last_seen, personal message) only to viewers
///   the user shares them with (users::sharesLiveDetails);
/// - every other table: nobody.
class ChangeAudience
{
public:
    ChangeAudience(Database &db, Directory &directory, const RowChange &change)
        : m_db(db), m_directory(directory), m_change(change)
    {
    }

    bool allows(const QString &userId);
    /// The change's rows as `userId` may see them (call after allows()).
    QPair<QJsonObject, QJsonObject> rowsFor(const QString &userId);

private:
    void compute();
    QJsonObject project(const QJsonObject &row, const QString &viewerId) const;
    Database &m_db;
    Directory &m_directory;
    const RowChange &m_change;
    bool m_computed = false;
    QSet<QString> m_allowed;
    bool m_readReceiptsShared = true;
    // users table: the status of the subject's contact row for each viewer that has one
    QHash<QString, QString> m_subjectRows;
};

} // namespace tolvan::server
