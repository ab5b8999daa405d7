#pragma once

#include <optional>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace tolvan::server {

class Database;

/// The eight presence statuses; "offline" is set by the service and accepted from clients.
const QStringList &presenceStatuses();

/// Reads of the `users` table and the forms a user takes in replies.
namespace users {
/// Columns that may leave the service (never the password hash).
QString publicColumns(const QString &alias = {});
std::optional<QJsonObject> byId(Database &db, const QString &id);
/// The API form of a user row: camelCase, without the password hash; `email` only when asked.
QJsonObject toApi(const QJsonObject &row, bool includeEmail = true);
/// The signed-in user's own record.
QJsonObject self(const QJsonObject &row);
} // namespace users

} // namespace tolvan::server
