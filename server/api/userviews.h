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
/// The status a user last chose themself (sign-up, sign-in, PUT presence). `presence_status`
/// is what others see, which the offline rule sets to "offline" while the user is gone; only the
/// user's own view reads this column, and it never leaves the service under its own name.
inline constexpr char kChosenPresenceColumn[] = "chosen_presence_status";

/// Columns that may leave the service (never the password hash).
QString publicColumns(const QString &alias = {});
/// The public columns plus the user's chosen status, for the user's own view.
QString selfColumns(const QString &alias = {});
/// A user row with selfColumns().
std::optional<QJsonObject> byId(Database &db, const QString &id);
/// The API form of a user row: camelCase, without the password hash or the chosen status;
/// `email` only when asked.
QJsonObject toApi(const QJsonObject &row, bool includeEmail = true);
/// The signed-in user's own record: their chosen status as `presenceStatus`.
QJsonObject self(const QJsonObject &row);
/// The status a user sees for themself: the chosen one, or presence_status for an account that
/// has chosen none since the column exists.
QString ownPresence(const QJsonObject &row);

/// Whether a user shares their live status, last_seen and personal message with a viewer. Bots
/// share with everyone; a person only with viewers they hold an accepted contact row for:
/// `subjectRowStatus` is the status of the subject's row for the viewer (empty when there is
/// none). A pending request, a block or no row shares nothing.
bool sharesLiveDetails(bool subjectIsBot, const QString &subjectRowStatus);
/// Another user's row as a viewer sees it, in the row's own naming (snake_case or camelCase):
/// "appear_offline" reads "offline"; unless `shared`, the user reads "offline" with no last_seen
/// and no personal message.
QJsonObject seenByOther(QJsonObject row, bool shared);
} // namespace users

} // namespace tolvan::server
