/*
 * Serves the contact routes: sending, accepting and declining requests, listing contacts and
 * pending requests, removing, and blocking or unblocking. Each relationship is held as up to two
 * `contacts` rows, one per direction, so most handlers read the reverse row before deciding what
 * to write. Reads go through `kContactSelect`, which joins the listed user and the reverse row,
 * and `contactForm`, which shapes the result and lets `otherUser` decide how much of that user's
 * live details to show. Writes are grouped into one `Transaction` per request. A decline leaves a
 * timestamp in `contact_request_declines`, and `request` reads it to hold off a repeat request.
 */
#include "contacthandler.h"

#include "../storage/database.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "userviews.h"

#include <QJsonArray>
#include <QUuid>

namespace tolvan::server {

namespace {
// `%1` picks which side's user is joined: `c.contact_user_id` when listing the owner's contacts,
// `c.user_id` when listing requests sent to the caller. `r` is always the row going the other way,
// so in `list` it is the contact's row about the caller, and in `pending` it is the caller's own
// row about the requester. The trailing space lets callers append `WHERE` directly.
const QString kContactSelect = QStringLiteral(
    "SELECT c.id, c.user_id, c.contact_user_id, c.status, c.created_at, c.updated_at, "
    "u.id AS u_id, u.email AS u_email, u.username AS u_username, u.display_name AS u_display_name, "
    "u.personal_message AS u_personal_message, u.display_picture_url AS u_display_picture_url, "
    "u.presence_status AS u_presence_status, u.is_ai_bot AS u_is_ai_bot, "
    "u.last_seen AS u_last_seen, r.status AS reverse_status "
    "FROM contacts c JOIN users u ON u.id = %1 "
    "LEFT JOIN contacts r ON r.user_id = c.contact_user_id AND r.contact_user_id = c.user_id ");

// `subjectRowColumn`: the column holding the status of the listed user's row for the caller.
QJsonObject contactForm(const QJsonObject &row, const char *subjectRowColumn = "reverse_status")
{
    // Gathers the joined user's `u_`-prefixed columns and strips the prefix, so `u_display_name`
    // becomes `display_name` and `u_is_ai_bot` becomes `is_ai_bot`, the key `otherUser` reads.
    QJsonObject user;
    for (auto it = row.begin(); it != row.end(); ++it)
        if (it.key().startsWith(QLatin1String("u_")))
            user.insert(it.key().mid(2), it.value());
    QJsonObject contact{
        {QStringLiteral("id"), row.value(QLatin1String("id"))},
        {QStringLiteral("userId"), row.value(QLatin1String("user_id"))},
        {QStringLiteral("contactUserId"), row.value(QLatin1String("contact_user_id"))},
        {QStringLiteral("status"), row.value(QLatin1String("status"))},
        {QStringLiteral("createdAt"), row.value(QLatin1String("created_at"))},
        {QStringLiteral("updatedAt"), row.value(QLatin1String("updated_at"))}};
    // The listed user is shaped by their own row's status for the caller: `reverse_status` for the
    // caller's contacts, and `status` for incoming requests, where `c` is the requester's row.
    contact.insert(
        QStringLiteral("contactUser"),
        ContactHandler::otherUser(user, row.value(QLatin1String(subjectRowColumn)).toString()));
    return contact;
}

// A fresh row gets a new id and the same timestamp for creation and update.
QJsonObject contactRow(const QString &userId, const QString &contactUserId, const QString &status)
{
    const QString now = nowIso();
    return QJsonObject{{QStringLiteral("id"), newId()},
                       {QStringLiteral("user_id"), userId},
                       {QStringLiteral("contact_user_id"), contactUserId},
                       {QStringLiteral("status"), status},
                       {QStringLiteral("created_at"), now},
                       {QStringLiteral("updated_at"), now}};
}

// Every status write also refreshes `updated_at`.
QJsonObject statusChange(const QString &status)
{
    return QJsonObject{{QStringLiteral("status"), status},
                       {QStringLiteral("updated_at"), nowIso()}};
}
} // namespace

// Builds the API form of the user first, then `seenByOther` trims it according to
// `sharesLiveDetails`, which is decided by the bot flag and the subject's row status (empty when
// there is no row).
QJsonObject ContactHandler::otherUser(const QJsonObject &userRow, const QString &subjectRowStatus)
{
    return users::seenByOther(
        users::toApi(userRow, true),
        users::sharesLiveDetails(userRow.value(QLatin1String("is_ai_bot")).toBool(),
                                 subjectRowStatus));
}

// All routes need a signed-in user, and `:id` reaches the handlers as `request.params.value(0)`.
// Block and unblock share one handler through its flag.
void ContactHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("POST", QStringLiteral("/api/contacts/request"), A::User,
            [this](const ApiRequest &r) { return request(r); });
    api.add("POST", QStringLiteral("/api/contacts/accept"), A::User,
            [this](const ApiRequest &r) { return accept(r); });
    api.add("POST", QStringLiteral("/api/contacts/decline"), A::User,
            [this](const ApiRequest &r) { return decline(r); });
    api.add("GET", QStringLiteral("/api/contacts/pending"), A::User,
            [this](const ApiRequest &r) { return pending(r); });
    api.add("GET", QStringLiteral("/api/contacts"), A::User,
            [this](const ApiRequest &r) { return list(r); });
    api.add("DELETE", QStringLiteral("/api/contacts/:id"), A::User,
            [this](const ApiRequest &r) { return remove(r); });
    api.add("POST", QStringLiteral("/api/contacts/:id/block"), A::User,
            [this](const ApiRequest &r) { return setBlocked(r, true); });
    api.add("POST", QStringLiteral("/api/contacts/:id/unblock"), A::User,
            [this](const ApiRequest &r) { return setBlocked(r, false); });
}

// `where` holds the whole query, not just a clause, and each row is shaped with the default
// `reverse_status` column.
QList<QJsonObject> ContactHandler::contacts(const QString &where, const Params &params)
{
    QList<QJsonObject> list;
    for (const QJsonObject &row : m_services.db.select(where, params))
        list.append(contactForm(row));
    return list;
}

// Joins the contact user of the row with this id. It gives an empty object when the row no longer
// exists.
QJsonObject ContactHandler::contactById(const QString &id)
{
    const auto list = contacts(kContactSelect.arg(QStringLiteral("c.contact_user_id")) +
                                   QStringLiteral("WHERE c.id = ?"),
                               {id});
    return list.isEmpty() ? QJsonObject() : list.first();
}

// A malformed id is rejected before any query. Matching on `user_id` means another user's contact
// id also gives nothing, which callers turn into 404.
std::optional<QJsonObject> ContactHandler::ownContact(const QString &id, const QString &userId)
{
    if (!validate::isUuid(id))
        return std::nullopt;
    return m_services.db.selectOne(
        QStringLiteral("SELECT * FROM contacts WHERE id = ? AND user_id = ?"), {id, userId});
}

// Group memberships of the contact are removed before the contact row, inside the caller's
// transaction. Nothing is committed here; the caller commits.
void ContactHandler::deleteWithMemberships(Transaction &tx, const QString &contactId)
{
    for (const QJsonObject &row : m_services.db.select(
             QStringLiteral("SELECT id FROM contact_group_memberships WHERE contact_id = ?"),
             {contactId}))
        tx.remove(QStringLiteral("contact_group_memberships"),
                  row.value(QLatin1String("id")).toString());
    tx.remove(QStringLiteral("contacts"), contactId);
}

HttpResponse ContactHandler::request(const ApiRequest &request)
{
    const auto email = validate::string(request.body, QStringLiteral("contactEmail"));
    // A missing or blank address is rejected before any lookup.
    if (!email || email->trimmed().isEmpty())
        return reply::error(400, QStringLiteral("contactEmail is required"));
    Database &db = m_services.db;
    // The lookup uses the trimmed, lowercased address.
    const auto target =
        db.selectOne(QStringLiteral("SELECT id, is_ai_bot FROM users WHERE email = ?"),
                     {email->trimmed().toLower()});
    if (!target)
        return reply::error(404, QStringLiteral("User with this email not found"));
    const QString me = request.user.id;
    const QString targetId = target->value(QLatin1String("id")).toString();
    if (targetId == me)
        return reply::error(400, QStringLiteral("You cannot add yourself as a contact"));
    if (target->value(QLatin1String("is_ai_bot")).toBool())
        return reply::error(400, QStringLiteral("AI bots are always listed and cannot be added"));
    // Any existing row of the caller's for this user gives 409, whatever its status: pending,
    // accepted or blocked.
    if (db.selectOne(
            QStringLiteral("SELECT id FROM contacts WHERE user_id = ? AND contact_user_id = ?"),
            {me, targetId}))
        return reply::error(409, QStringLiteral("Contact already exists"));
    const auto reverse = db.selectOne(
        QStringLiteral("SELECT id, status FROM contacts WHERE user_id = ? AND contact_user_id = ?"),
        {targetId, me});
    // Empty when the target holds no row about the caller.
    const QString reverseStatus =
        reverse ? reverse->value(QLatin1String("status")).toString() : QString();
    // After a decline the same user may ask again only once the window has passed (unless the
    // other user has asked in the meantime).
    if (reverseStatus != QLatin1String("pending")) {
        if (const auto declined = db.selectOne(
                QStringLiteral("SELECT declined_at FROM contact_request_declines WHERE user_id = ? "
                               "AND contact_user_id = ?"),
                {me, targetId})) {
            const QDateTime at = QDateTime::fromString(
                declined->value(QLatin1String("declined_at")).toString(), Qt::ISODateWithMs);
            // Seconds still to wait: the decline time plus `kRequestAfterDeclineSecs`, minus now.
            // An unparsable timestamp counts as no wait. The message rounds up to whole hours:
            // 3601 seconds left gives (3601+3599)/3600 = 2 hours, and 1 second gives 1 hour.
            // `Retry-After` carries the exact seconds.
            const qint64 wait =
                at.isValid() ? at.toSecsSinceEpoch() + kRequestAfterDeclineSecs - nowSecs() : 0;
            if (wait > 0) {
                HttpResponse response = reply::error(
                    429, QStringLiteral("This user declined your request. You can ask again in "
                                        "%1 hour(s).")
                             .arg((wait + 3599) / 3600));
                response.headers.append({"Retry-After", QByteArray::number(wait)});
                return response;
            }
        }
    }

    Transaction tx(db);
    // The new row is pending unless the target already has the caller. If the target's row is
    // pending it is also accepted; if it is accepted it is left as is. A target row that is
    // blocked, or no row at all, leaves the caller's row pending.
    QString status = QStringLiteral("pending");
    if (reverseStatus == QLatin1String("pending")) {
        // They asked first: both requests together make the two users contacts.
        tx.update(QStringLiteral("contacts"), reverse->value(QLatin1String("id")).toString(),
                  statusChange(QStringLiteral("accepted")));
        status = QStringLiteral("accepted");
    } else if (reverseStatus == QLatin1String("accepted")) {
        status = QStringLiteral("accepted");
    }
    const QJsonObject row = contactRow(me, targetId, status);
    tx.insert(QStringLiteral("contacts"), row);
    tx.commit();
    // The row is read back after commit so the reply carries the joined user form, with status
    // 201.
    return reply::ok(QJsonObject{{QStringLiteral("contact"),
                                  contactById(row.value(QLatin1String("id")).toString())}},
                     201);
}

// `requestId` is the requester's own row, and it must be addressed to the caller and still
// pending; anything else gives 404.
HttpResponse ContactHandler::accept(const ApiRequest &request)
{
    const auto requestId = validate::string(request.body, QStringLiteral("requestId"));
    if (!requestId || !validate::isUuid(*requestId))
        return reply::error(400, QStringLiteral("A valid requestId is required"));
    Database &db = m_services.db;
    const QString me = request.user.id;
    const auto pendingRow = db.selectOne(
        QStringLiteral(
            "SELECT * FROM contacts WHERE id = ? AND contact_user_id = ? AND status = ?"),
        {*requestId, me, QStringLiteral("pending")});
    if (!pendingRow)
        return reply::error(404, QStringLiteral("Contact request not found"));
    const QString requester = pendingRow->value(QLatin1String("user_id")).toString();
    const auto mine = db.selectOne(
        QStringLiteral("SELECT id FROM contacts WHERE user_id = ? AND contact_user_id = ?"),
        {me, requester});

    // The request row and the caller's row become accepted together. An existing row of the
    // caller's moves to accepted whatever its status, and a missing one is created. The reply
    // describes the caller's row.
    Transaction tx(db);
    tx.update(QStringLiteral("contacts"), *requestId, statusChange(QStringLiteral("accepted")));
    QString myId;
    if (mine) {
        myId = mine->value(QLatin1String("id")).toString();
        tx.update(QStringLiteral("contacts"), myId, statusChange(QStringLiteral("accepted")));
    } else {
        const QJsonObject row = contactRow(me, requester, QStringLiteral("accepted"));
        myId = row.value(QLatin1String("id")).toString();
        tx.insert(QStringLiteral("contacts"), row);
    }
    tx.commit();
    return reply::ok(QJsonObject{{QStringLiteral("contact"), contactById(myId)}});
}

// Only a pending request addressed to the caller can be declined.
HttpResponse ContactHandler::decline(const ApiRequest &request)
{
    const auto requestId = validate::string(request.body, QStringLiteral("requestId"));
    if (!requestId || !validate::isUuid(*requestId))
        return reply::error(400, QStringLiteral("A valid requestId is required"));
    Database &db = m_services.db;
    const auto pendingRow = db.selectOne(
        QStringLiteral(
            "SELECT id, user_id FROM contacts WHERE id = ? AND contact_user_id = ? AND status = ?"),
        {*requestId, request.user.id, QStringLiteral("pending")});
    if (!pendingRow)
        return reply::error(404, QStringLiteral("Contact request not found"));
    const QString requester = pendingRow->value(QLatin1String("user_id")).toString();
    // Keeps one decline record per requester and caller pair: a repeat decline refreshes
    // `declined_at`, restarting the wait that `request` enforces.
    const auto earlier =
        db.selectOne(QStringLiteral("SELECT id FROM contact_request_declines WHERE user_id = ? AND "
                                    "contact_user_id = ?"),
                     {requester, request.user.id});
    Transaction tx(db);
    // The requester's pending row is deleted rather than marked, so they could ask again once the
    // wait has passed.
    deleteWithMemberships(tx, *requestId);
    if (earlier)
        tx.update(QStringLiteral("contact_request_declines"),
                  earlier->value(QLatin1String("id")).toString(),
                  QJsonObject{{QStringLiteral("declined_at"), nowIso()}});
    else
        tx.insert(QStringLiteral("contact_request_declines"),
                  QJsonObject{{QStringLiteral("id"), newId()},
                              {QStringLiteral("user_id"), requester},
                              {QStringLiteral("contact_user_id"), request.user.id},
                              {QStringLiteral("declined_at"), nowIso()}});
    tx.commit();
    return reply::ok(QJsonObject{{QStringLiteral("requestId"), *requestId}});
}

HttpResponse ContactHandler::remove(const ApiRequest &request)
{
    // Only the caller's own row can be removed; an id belonging to someone else gives 404.
    const auto contact = ownContact(request.params.value(0), request.user.id);
    if (!contact)
        return reply::error(404, QStringLiteral("Contact not found"));
    const QString contactId = contact->value(QLatin1String("id")).toString();
    const auto reverse = m_services.db.selectOne(
        QStringLiteral("SELECT id, status FROM contacts WHERE user_id = ? AND contact_user_id = ?"),
        {contact->value(QLatin1String("contact_user_id")), request.user.id});
    Transaction tx(m_services.db);
    deleteWithMemberships(tx, contactId);
    // Removing ends the relationship for both users, except that the other user's block stays.
    if (reverse && reverse->value(QLatin1String("status")).toString() != QLatin1String("blocked"))
        deleteWithMemberships(tx, reverse->value(QLatin1String("id")).toString());
    tx.commit();
    return reply::ok(QJsonObject{{QStringLiteral("contactId"), contactId}});
}

HttpResponse ContactHandler::list(const ApiRequest &request)
{
    // The status filter is optional; when given it must be one of the three statuses.
    const QString status = request.http.query.queryItemValue(QStringLiteral("status"));
    QString sql = kContactSelect.arg(QStringLiteral("c.contact_user_id")) +
                  QStringLiteral("WHERE c.user_id = ? ");
    Params params{request.user.id};
    if (!status.isEmpty()) {
        if (status != QLatin1String("accepted") && status != QLatin1String("pending") &&
            status != QLatin1String("blocked"))
            return reply::error(400, QStringLiteral("status must be accepted, pending or blocked"));
        sql += QStringLiteral("AND c.status = ? ");
        params.append(status);
    }
    // Sorted by display name without regard to case, with the user id as a tie-break so that equal
    // names keep a fixed order.
    sql += QStringLiteral("ORDER BY lower(u.display_name), u.id");
    QJsonArray array;
    for (const QJsonObject &contact : contacts(sql, params))
        array.append(contact);
    return reply::ok(QJsonObject{{QStringLiteral("contacts"), array}});
}

// Here `c` is the requester's row and `r` is the caller's own row about them, which is where the
// block check applies. Oldest requests come first.
HttpResponse ContactHandler::pending(const ApiRequest &request)
{
    // Requests from users the caller has blocked stay hidden.
    const QString sql =
        kContactSelect.arg(QStringLiteral("c.user_id")) +
        QStringLiteral("WHERE c.contact_user_id = ? AND c.status = 'pending' AND "
                       "(r.status IS NULL OR r.status <> 'blocked') ORDER BY c.created_at, c.id");
    QJsonArray array;
    // The requester's own row (pending) is what they share with the caller: nothing live yet.
    for (const QJsonObject &row : m_services.db.select(sql, {request.user.id}))
        array.append(contactForm(row, "status"));
    return reply::ok(QJsonObject{{QStringLiteral("requests"), array}});
}

HttpResponse ContactHandler::setBlocked(const ApiRequest &request, bool blocked)
{
    const auto contact = ownContact(request.params.value(0), request.user.id);
    if (!contact)
        return reply::error(404, QStringLiteral("Contact not found"));
    const QString contactId = contact->value(QLatin1String("id")).toString();
    const QString current = contact->value(QLatin1String("status")).toString();
    // Blocking works from any status.
    QString next = QStringLiteral("blocked");
    if (!blocked) {
        if (current != QLatin1String("blocked"))
            return reply::error(400, QStringLiteral("Contact is not blocked"));
        // Unblocking only works from blocked. The result is accepted when the other user has a row
        // about the caller that is not pending, and that includes a row that is itself blocked. If
        // there is no reverse row, or it is pending, the caller's row goes back to pending.
        const auto reverse = m_services.db.selectOne(
            QStringLiteral("SELECT status FROM contacts WHERE user_id = ? AND contact_user_id = ?"),
            {contact->value(QLatin1String("contact_user_id")), request.user.id});
        // Back to a contact when the other user still has the caller; otherwise a new request.
        next = reverse && reverse->value(QLatin1String("status")).toString() !=
                              QLatin1String("pending")
                   ? QStringLiteral("accepted")
                   : QStringLiteral("pending");
    }
    // When nothing changes, such as blocking an already blocked contact, nothing is written and
    // the current row is still returned.
    if (current != next) {
        Transaction tx(m_services.db);
        tx.update(QStringLiteral("contacts"), contactId, statusChange(next));
        // The caller's own row changes too, so the other user's live view of them follows at
        // once: offline while blocked, their real status again after.
        tx.update(QStringLiteral("users"), request.user.id,
                  QJsonObject{{QStringLiteral("updated_at"), nowIso()}});
        tx.commit();
    }
    return reply::ok(QJsonObject{{QStringLiteral("contact"), contactById(contactId)}});
}

} // namespace tolvan::server
