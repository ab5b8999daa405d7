/*
 * Serves the signed-in user's contact-group routes: creating, listing, renaming or moving,
 * deleting and reordering groups, and setting which groups one contact belongs to. Every route
 * that takes a group id goes through ownGroup, which matches only groups whose user_id is the
 * caller, so another user's group answers 404 just like a missing one. Writes go through a
 * Transaction committed at the end of each handler. Replies use camelCase rows or membershipForm,
 * so JSON keys differ from column names. groupsOf sets the order clients see: display_order, then
 * created_at, then id to break ties.
 */
#include "grouphandler.h"

#include "../storage/database.h"
#include "../util/clock.h"
#include "../util/ids.h"

#include <QJsonArray>
#include <QSet>
#include <QUuid>
#include <variant>

namespace tolvan::server {

namespace {

// A trimmed, non-empty name of at most 50 characters, or the error text.
std::variant<QString, QString> checkedName(const QJsonValue &value)
{
    // Both alternatives are QString, so each return names its index explicitly. Callers test
    // index() == 1 for the error text.
    if (!value.isString())
        return std::variant<QString, QString>(std::in_place_index<1>,
                                              QStringLiteral("Group name is required"));
    const QString name = value.toString().trimmed();
    if (name.isEmpty())
        return std::variant<QString, QString>(std::in_place_index<1>,
                                              QStringLiteral("Group name is required"));
    // The length is counted in UTF-16 code units, so 26 characters outside the BMP count as 52 and
    // are refused.
    if (name.size() > GroupHandler::kMaxNameLength)
        return std::variant<QString, QString>(
            std::in_place_index<1>, QStringLiteral("Group name must be at most 50 characters"));
    return std::variant<QString, QString>(std::in_place_index<0>, name);
}

// Copies four columns under client key names. The row's user_id is left out of the reply.
QJsonObject membershipForm(const QJsonObject &row)
{
    return QJsonObject{{QStringLiteral("id"), row.value(QLatin1String("id"))},
                       {QStringLiteral("groupId"), row.value(QLatin1String("group_id"))},
                       {QStringLiteral("contactId"), row.value(QLatin1String("contact_id"))},
                       {QStringLiteral("createdAt"), row.value(QLatin1String("created_at"))}};
}
} // namespace

void GroupHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("POST", QStringLiteral("/api/contact-groups"), A::User,
            [this](const ApiRequest &r) { return create(r); });
    api.add("GET", QStringLiteral("/api/contact-groups"), A::User,
            [this](const ApiRequest &r) { return list(r); });
    api.add("GET", QStringLiteral("/api/contact-groups/memberships"), A::User,
            [this](const ApiRequest &r) { return memberships(r); });
    api.add("PUT", QStringLiteral("/api/contact-groups/reorder"), A::User,
            [this](const ApiRequest &r) { return reorder(r); });
    api.add("PUT", QStringLiteral("/api/contact-groups/contacts/bulk-update"), A::User,
            [this](const ApiRequest &r) { return bulkUpdate(r); });
    api.add("PUT", QStringLiteral("/api/contact-groups/:id"), A::User,
            [this](const ApiRequest &r) { return update(r); });
    api.add("DELETE", QStringLiteral("/api/contact-groups/:id"), A::User,
            [this](const ApiRequest &r) { return remove(r); });
}

std::optional<QJsonObject> GroupHandler::ownGroup(const QString &id, const QString &userId)
{
    // A malformed id counts as not found without a query. The user_id condition makes another
    // user's group look missing too.
    if (!validate::isUuid(id))
        return std::nullopt;
    return m_services.db.selectOne(
        QStringLiteral("SELECT * FROM contact_groups WHERE id = ? AND user_id = ?"), {id, userId});
}

QJsonArray GroupHandler::groupsOf(const QString &userId)
{
    QJsonArray array;
    for (const QJsonObject &row :
         m_services.db.select(QStringLiteral("SELECT * FROM contact_groups WHERE user_id = ? "
                                             "ORDER BY display_order, created_at, id"),
                              {userId}))
        array.append(camelCase(row));
    return array;
}

HttpResponse GroupHandler::create(const ApiRequest &request)
{
    const auto name = checkedName(request.body.value(QLatin1String("name")));
    if (name.index() == 1)
        return reply::error(400, std::get<1>(name));
    Database &db = m_services.db;
    const QString me = request.user.id;
    // Counted before inserting, so a user who already has kMaxGroups (200) groups gets 400.
    if (db.scalar(QStringLiteral("SELECT COUNT(*) FROM contact_groups WHERE user_id = ?"), {me})
            .toInt() >= kMaxGroups)
        return reply::error(400, QStringLiteral("Too many contact groups"));
    // A new group goes last.
    const int order =
        db.scalar(QStringLiteral("SELECT COALESCE(MAX(display_order) + 1, 0) FROM contact_groups "
                                 "WHERE user_id = ?"),
                  {me})
            .toInt();
    const QString now = nowIso();
    // display_order is one past the current maximum, not the count: with orders 0 and 3 the new
    // group gets 4. COALESCE gives a user's first group 0, since MAX over no rows is NULL.
    const QJsonObject row{{QStringLiteral("id"), newId()},
                          {QStringLiteral("user_id"), me},
                          {QStringLiteral("name"), std::get<0>(name)},
                          {QStringLiteral("display_order"), order},
                          {QStringLiteral("created_at"), now},
                          {QStringLiteral("updated_at"), now}};
    Transaction tx(db);
    tx.insert(QStringLiteral("contact_groups"), row);
    tx.commit();
    return reply::ok(QJsonObject{{QStringLiteral("group"), camelCase(row)}}, 201);
}

HttpResponse GroupHandler::list(const ApiRequest &request)
{
    return reply::ok(QJsonObject{{QStringLiteral("groups"), groupsOf(request.user.id)}});
}

HttpResponse GroupHandler::update(const ApiRequest &request)
{
    // params.value(0) is the :id segment of the route. An empty or non-UUID value becomes 404
    // through ownGroup.
    const auto group = ownGroup(request.params.value(0), request.user.id);
    if (!group)
        return reply::error(404, QStringLiteral("Contact group not found"));
    QJsonObject changes;
    // Only keys present in the body are changed. A present but invalid name refuses the whole
    // request before anything is written.
    if (request.body.contains(QLatin1String("name"))) {
        const auto name = checkedName(request.body.value(QLatin1String("name")));
        if (name.index() == 1)
            return reply::error(400, std::get<1>(name));
        changes.insert(QStringLiteral("name"), std::get<0>(name));
    }
    if (request.body.contains(QLatin1String("displayOrder"))) {
        const QJsonValue order = request.body.value(QLatin1String("displayOrder"));
        // Only JSON numbers that survive toInt pass: 3 passes, while 2.5 and -1 fail. A number too
        // large for int also fails, because toInt then returns its default of 0, which differs
        // from the double. Values need not be unique between groups.
        if (!order.isDouble() || order.toDouble() < 0 || order.toDouble() != double(order.toInt()))
            return reply::error(
                400, QStringLiteral("displayOrder must be a whole number of at least 0"));
        changes.insert(QStringLiteral("display_order"), order.toInt());
    }
    // A body with no known keys changes nothing and is refused, so updated_at is never bumped on
    // its own.
    if (changes.isEmpty())
        return reply::error(400, QStringLiteral("Nothing to update"));
    changes.insert(QStringLiteral("updated_at"), nowIso());
    Transaction tx(m_services.db);
    const auto row = tx.update(QStringLiteral("contact_groups"),
                               group->value(QLatin1String("id")).toString(), changes);
    tx.commit();
    // The reply carries the row returned by the update, so the client sees the new updated_at and
    // any unchanged columns.
    return reply::ok(QJsonObject{{QStringLiteral("group"), camelCase(*row)}});
}

HttpResponse GroupHandler::remove(const ApiRequest &request)
{
    const auto group = ownGroup(request.params.value(0), request.user.id);
    if (!group)
        return reply::error(404, QStringLiteral("Contact group not found"));
    const QString groupId = group->value(QLatin1String("id")).toString();
    // The group's memberships are removed in the same transaction as the group, so either both go
    // or neither does.
    Transaction tx(m_services.db);
    for (const QJsonObject &row : m_services.db.select(
             QStringLiteral("SELECT id FROM contact_group_memberships WHERE group_id = ?"),
             {groupId}))
        tx.remove(QStringLiteral("contact_group_memberships"),
                  row.value(QLatin1String("id")).toString());
    tx.remove(QStringLiteral("contact_groups"), groupId);
    tx.commit();
    return reply::ok(QJsonObject{{QStringLiteral("groupId"), groupId}});
}

HttpResponse GroupHandler::reorder(const ApiRequest &request)
{
    const QJsonValue ordersValue = request.body.value(QLatin1String("groupOrders"));
    if (!ordersValue.isArray())
        return reply::error(400, QStringLiteral("groupOrders must be a list"));
    const QJsonArray orders = ordersValue.toArray();
    // The cap is checked before any per-entry work, since each entry costs an ownGroup query.
    if (orders.size() > kMaxGroups)
        return reply::error(400, QStringLiteral("Too many entries in groupOrders"));
    QSet<QString> seen;
    QList<QPair<QString, int>> changes;
    for (const QJsonValue &entry : orders) {
        // A non-object entry becomes an empty object, so it fails the displayOrder check. That
        // check comes first, then the duplicate check, then ownership.
        const QJsonObject order = entry.toObject();
        const QString groupId = order.value(QLatin1String("groupId")).toString();
        const QJsonValue displayOrder = order.value(QLatin1String("displayOrder"));
        if (!displayOrder.isDouble() || displayOrder.toDouble() < 0 ||
            displayOrder.toDouble() != double(displayOrder.toInt()))
            return reply::error(
                400, QStringLiteral("displayOrder must be a whole number of at least 0"));
        // Every entry is checked before any write, so one bad entry leaves all orders as they
        // were.
        if (seen.contains(groupId))
            return reply::error(400, QStringLiteral("A group is listed twice in groupOrders"));
        if (!ownGroup(groupId, request.user.id))
            return reply::error(404, QStringLiteral("Contact group not found"));
        seen.insert(groupId);
        changes.append({groupId, displayOrder.toInt()});
    }
    // Groups not listed keep their display_order. Listed groups may end up sharing a value, and
    // groupsOf then orders them by created_at.
    Transaction tx(m_services.db);
    const QString now = nowIso();
    for (const auto &[groupId, order] : changes)
        tx.update(QStringLiteral("contact_groups"), groupId,
                  QJsonObject{{QStringLiteral("display_order"), order},
                              {QStringLiteral("updated_at"), now}});
    tx.commit();
    // The reply is the user's full, freshly ordered list, not only the groups that were sent.
    return reply::ok(QJsonObject{{QStringLiteral("groups"), groupsOf(request.user.id)}});
}

HttpResponse GroupHandler::bulkUpdate(const ApiRequest &request)
{
    Database &db = m_services.db;
    const QString me = request.user.id;
    // A missing or non-string contactId reads as an empty string, which fails isUuid, so it
    // answers 404 rather than 400.
    const QString contactId = request.body.value(QLatin1String("contactId")).toString();
    if (!validate::isUuid(contactId) ||
        !db.selectOne(QStringLiteral("SELECT id FROM contacts WHERE id = ? AND user_id = ?"),
                      {contactId, me}))
        return reply::error(404, QStringLiteral("Contact not found"));
    const QJsonValue idsValue = request.body.value(QLatin1String("groupIds"));
    if (!idsValue.isArray())
        return reply::error(400, QStringLiteral("groupIds must be a list"));
    QSet<QString> wanted;
    // The ids go into a set, so a repeated id does no harm. An empty list is valid and takes the
    // contact out of every group. One foreign or unknown id refuses the whole request before any
    // change.
    for (const QJsonValue &value : idsValue.toArray()) {
        const QString groupId = value.toString();
        if (!ownGroup(groupId, me))
            return reply::error(404, QStringLiteral("Contact group not found"));
        wanted.insert(groupId);
    }
    const QList<QJsonObject> current = db.select(
        QStringLiteral(
            "SELECT * FROM contact_group_memberships WHERE contact_id = ? AND user_id = ?"),
        {contactId, me});
    Transaction tx(db);
    QSet<QString> kept;
    // Diff against the current rows. For example, current {A,B} and wanted {B,C} removes A, leaves
    // B untouched so its created_at stays, and inserts C.
    for (const QJsonObject &row : current) {
        const QString groupId = row.value(QLatin1String("group_id")).toString();
        if (wanted.contains(groupId))
            kept.insert(groupId);
        else
            tx.remove(QStringLiteral("contact_group_memberships"),
                      row.value(QLatin1String("id")).toString());
    }
    const QString now = nowIso();
    // The set's iteration order doesn't matter here, because every new row gets the same
    // created_at and the reply breaks ties by id.
    for (const QString &groupId : wanted) {
        if (kept.contains(groupId))
            continue;
        tx.insert(QStringLiteral("contact_group_memberships"),
                  QJsonObject{{QStringLiteral("id"), newId()},
                              {QStringLiteral("group_id"), groupId},
                              {QStringLiteral("contact_id"), contactId},
                              {QStringLiteral("user_id"), me},
                              {QStringLiteral("created_at"), now}});
    }
    tx.commit();
    QJsonArray result;
    // Read after commit, so the reply shows the contact's memberships as stored, ordered by
    // created_at and then id.
    for (const QJsonObject &row : db.select(
             QStringLiteral("SELECT * FROM contact_group_memberships WHERE contact_id = ? AND "
                            "user_id = ? ORDER BY created_at, id"),
             {contactId, me}))
        result.append(membershipForm(row));
    return reply::ok(QJsonObject{{QStringLiteral("memberships"), result}});
}

HttpResponse GroupHandler::memberships(const ApiRequest &request)
{
    QJsonArray result;
    // The join leaves out any membership whose group row is gone. Rows follow their group's
    // display_order, the same first key groupsOf uses.
    for (const QJsonObject &row : m_services.db.select(
             QStringLiteral("SELECT m.* FROM contact_group_memberships m JOIN contact_groups g ON "
                            "g.id = m.group_id WHERE m.user_id = ? ORDER BY g.display_order, "
                            "m.created_at, m.id"),
             {request.user.id}))
        result.append(membershipForm(row));
    return reply::ok(QJsonObject{{QStringLiteral("memberships"), result}});
}

} // namespace tolvan::server
