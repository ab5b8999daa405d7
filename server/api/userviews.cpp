/*
 * Builds the SELECT column lists and reply shapes for rows of the users table. publicColumns and
 * selfColumns give column lists, and byId reads one row with the self list. toApi, self and
 * seenByOther then turn a row into what its owner or another viewer receives. The owner's view
 * puts the chosen status in place of presence_status through ownPresence, while seenByOther hides
 * presence, last_seen and the personal message when sharing is off.
 */
#include "userviews.h"

#include "../storage/database.h"
#include "apicontext.h"

namespace tolvan::server {

const QStringList &presenceStatuses()
{
    // Built once on first call and shared by every caller.
    static const QStringList list{QStringLiteral("online"),         QStringLiteral("away"),
                                  QStringLiteral("be_right_back"),  QStringLiteral("on_the_phone"),
                                  QStringLiteral("out_to_lunch"),   QStringLiteral("busy"),
                                  QStringLiteral("appear_offline"), QStringLiteral("offline")};
    return list;
}

namespace users {

QString publicColumns(const QString &alias)
{
    static const QStringList columns{QStringLiteral("id"),
                                     QStringLiteral("email"),
                                     QStringLiteral("username"),
                                     QStringLiteral("display_name"),
                                     QStringLiteral("personal_message"),
                                     QStringLiteral("display_picture_url"),
                                     QStringLiteral("presence_status"),
                                     QStringLiteral("is_ai_bot"),
                                     QStringLiteral("last_seen"),
                                     QStringLiteral("created_at"),
                                     QStringLiteral("updated_at")};
    // With alias "u" each column becomes "u.id", "u.email" and so on, so the list can be used in
    // joins.
    if (alias.isEmpty())
        return columns.join(u',');
    QStringList prefixed;
    for (const QString &c : columns)
        prefixed.append(alias + u'.' + c);
    return prefixed.join(u',');
}

QString selfColumns(const QString &alias)
{
    const QString prefix = alias.isEmpty() ? QString() : alias + u'.';
    // The chosen-status column is appended last with the same prefix: alias "u" ends the list with
    // ",u.updated_at,u.chosen_presence_status".
    return publicColumns(alias) + u',' + prefix + QLatin1String(kChosenPresenceColumn);
}

std::optional<QJsonObject> byId(Database &db, const QString &id)
{
    return db.selectOne(QStringLiteral("SELECT %1 FROM users WHERE id = ?").arg(selfColumns()),
                        {id});
}

QJsonObject toApi(const QJsonObject &row, bool includeEmail)
{
    // camelCase runs first, so the removals below use camelCase keys; passwordHash is removed
    // whenever the row happens to carry it.
    QJsonObject user = camelCase(row);
    user.remove(QStringLiteral("passwordHash"));
    user.remove(QStringLiteral("chosenPresenceStatus"));
    if (!includeEmail)
        user.remove(QStringLiteral("email"));
    return user;
}

QJsonObject self(const QJsonObject &row)
{
    QJsonObject user = toApi(row, true);
    // ownPresence reads the original snake_case row, so the row must still hold
    // chosen_presence_status for the owner's status to replace the public one.
    const QString chosen = ownPresence(row);
    if (!chosen.isEmpty())
        user.insert(QStringLiteral("presenceStatus"), chosen);
    return user;
}

QString ownPresence(const QJsonObject &row)
{
    const QString chosen = row.value(QLatin1String(kChosenPresenceColumn)).toString();
    // An empty or missing chosen column falls back to presence_status.
    return chosen.isEmpty() ? row.value(QLatin1String("presence_status")).toString() : chosen;
}

bool sharesLiveDetails(bool subjectIsBot, const QString &subjectRowStatus)
{
    return subjectIsBot || subjectRowStatus == QLatin1String("accepted");
}

QJsonObject seenByOther(QJsonObject row, bool shared)
{
    // The naming is judged from presenceStatus alone: a row without that key is handled with
    // snake_case keys.
    const bool camel = row.contains(QLatin1String("presenceStatus"));
    const QString presence =
        camel ? QStringLiteral("presenceStatus") : QStringLiteral("presence_status");
    const QString lastSeen = camel ? QStringLiteral("lastSeen") : QStringLiteral("last_seen");
    const QString personal =
        camel ? QStringLiteral("personalMessage") : QStringLiteral("personal_message");
    // appear_offline always reads offline to others, even when shared; an unshared user reads
    // offline whatever status they chose.
    if (!shared || row.value(presence).toString() == QLatin1String("appear_offline"))
        row.insert(presence, QStringLiteral("offline"));
    if (!shared) {
        // Keys are only nulled when present, so a row that lacks them gains no new fields.
        if (row.contains(lastSeen))
            row.insert(lastSeen, QJsonValue::Null);
        if (row.contains(personal))
            row.insert(personal, QJsonValue::Null);
    }
    return row;
}

} // namespace users
} // namespace tolvan::server
