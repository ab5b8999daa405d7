#pragma once

#include <optional>
#include <QJsonObject>
#include <QString>

namespace tolvan::server {

class Database;
class Directory;

/// Who may join which presence topics, what a client may track, and whose presence entries a
/// subscriber receives. Presence is mediated by the service:
/// - a client tracks only under its own user id: the presence key is the user id (another key is
///   refused at join) and a `userId`/`user_id` in the tracked payload must name the same user;
/// - a subscriber receives only entries of users who share their live details with them (bots,
///   and users whose own contact row for the subscriber is accepted; users::sharesLiveDetails),
///   and never entries whose user appears offline;
/// - a conversation's typing topic `conversation:<id>` is joinable only by its participants.
class PresencePolicy
{
public:
    PresencePolicy(Database &db, Directory &directory) : m_db(db), m_directory(directory) {}

    /// Why `userId` may not join channel `name` (realtime:<name>) with presence key `key` (empty
    /// when the client gave none), or nothing when it may.
    std::optional<QString> joinRefusal(const QString &userId, const QString &name,
                                       const QString &key);
    /// Why `userId` may not track `payload`, or nothing when it may.
    std::optional<QString> trackRefusal(const QString &userId, const QJsonObject &payload) const;
    /// Whether the user's own status is "appear_offline" (their entries are then withheld from
    /// everyone else, as is any entry whose payload status says so).
    bool appearsOffline(const QString &ownerId);
    static bool metaAppearsOffline(const QJsonObject &meta);
    /// Whether `viewerId` may receive `ownerId`'s visible entries.
    bool mayView(const QString &viewerId, const QString &ownerId);

private:
    Database &m_db;
    Directory &m_directory;
};

} // namespace tolvan::server
