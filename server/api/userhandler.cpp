/*
 * Handles a signed-in user's presence, profile fields and read-receipt setting, each as a
 * single-row update of the users table in its own transaction. Bodies are validated field by field
 * before any write, and the updated row is returned through users::self. setPresence takes the
 * database as a parameter, so it can be called without a request, with the source deciding whether
 * the user's chosen status changes too.
 */
#include "userhandler.h"

#include "../storage/database.h"
#include "../util/clock.h"
#include "userviews.h"

namespace tolvan::server {

namespace {
// Limits compare against QString::size, which counts UTF-16 units, so a character outside the
// Basic Multilingual Plane uses two.
constexpr int kMaxDisplayName = 50;
constexpr int kMaxPersonalMessage = 150;

} // namespace

void UserHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("PUT", QStringLiteral("/api/users/presence"), A::User,
            [this](const ApiRequest &r) { return presence(r); });
    api.add("PUT", QStringLiteral("/api/users/profile"), A::User,
            [this](const ApiRequest &r) { return profile(r); });
    api.add("GET", QStringLiteral("/api/users/settings"), A::User,
            [this](const ApiRequest &r) { return settings(r); });
    // GET and PUT share one handler. PUT writes first and then falls through to the same read, so
    // both answer with the stored value.
    api.add("PUT", QStringLiteral("/api/users/settings"), A::User,
            [this](const ApiRequest &r) { return settings(r); });
}

HttpResponse UserHandler::settings(const ApiRequest &request)
{
    const QString me = request.user.id;
    if (request.http.method == "PUT") {
        const QJsonValue receipts = request.body.value(QLatin1String("readReceipts"));
        // Only a JSON boolean is accepted; the string "true" gets 400.
        if (!receipts.isBool())
            return reply::error(400, QStringLiteral("readReceipts must be true or false"));
        Transaction tx(m_services.db);
        tx.update(QStringLiteral("users"), me,
                  QJsonObject{{QStringLiteral("is_read_receipts_enabled"), receipts.toBool()},
                              {QStringLiteral("updated_at"), nowIso()}});
        tx.commit();
    }
    // Also covers a PUT for a missing user: the update matches nothing, this select finds nothing,
    // and the result is 404.
    const auto row = m_services.db.selectOne(
        QStringLiteral("SELECT is_read_receipts_enabled FROM users WHERE id = ?"), {me});
    if (!row)
        return reply::error(404, QStringLiteral("User not found"));
    return reply::ok(QJsonObject{{QStringLiteral("readReceipts"),
                                  row->value(QLatin1String("is_read_receipts_enabled")).toBool()}});
}

QJsonObject UserHandler::setPresence(Database &db, const QString &userId, const QString &status,
                                     PresenceSource source)
{
    const QString now = nowIso();
    QJsonObject changes{{QStringLiteral("presence_status"), status},
                        {QStringLiteral("last_seen"), now},
                        {QStringLiteral("updated_at"), now}};
    // Only a change the user made also records the chosen status. A service change, such as going
    // idle, alters only the status others see.
    if (source == PresenceSource::User)
        changes.insert(QLatin1String(users::kChosenPresenceColumn), status);
    Transaction tx(db);
    auto row = tx.update(QStringLiteral("users"), userId, changes);
    tx.commit();
    // An empty object means no user row matched the id; presence() turns it into 404.
    return row.value_or(QJsonObject());
}

HttpResponse UserHandler::presence(const ApiRequest &request)
{
    const auto status = validate::string(request.body, QStringLiteral("presenceStatus"));
    if (!status || !presenceStatuses().contains(*status))
        return reply::error(400, QStringLiteral("Invalid presence status"));
    // An automatic change (idle away and back) shows to others but leaves the chosen status.
    const QJsonValue automatic = request.body.value(QLatin1String("automatic"));
    // An absent flag reads as false through toBool, so the change counts as the user's own choice.
    if (!automatic.isUndefined() && !automatic.isBool())
        return reply::error(400, QStringLiteral("Invalid automatic flag"));
    const QJsonObject row =
        setPresence(m_services.db, request.user.id, *status,
                    automatic.toBool() ? PresenceSource::Service : PresenceSource::User);
    if (row.isEmpty())
        return reply::error(404, QStringLiteral("User not found"));
    return reply::ok(QJsonObject{{QStringLiteral("user"), users::self(row)},
                                 {QStringLiteral("presenceStatus"), *status}});
}

HttpResponse UserHandler::profile(const ApiRequest &request)
{
    // Only keys present in the body are changed; fields that are left out keep their stored
    // values.
    QJsonObject changes;
    const QJsonObject &body = request.body;
    if (body.contains(QLatin1String("displayName"))) {
        const QJsonValue value = body.value(QLatin1String("displayName"));
        if (!value.isString())
            return reply::error(400, QStringLiteral("displayName must be a string"));
        // The length limit applies after trimming, so "  Ann  " is stored as "Ann" and counts 3.
        const QString name = value.toString().trimmed();
        if (name.isEmpty())
            return reply::error(400, QStringLiteral("Display name cannot be empty"));
        if (name.size() > kMaxDisplayName)
            return reply::error(400, QStringLiteral("Display name must be at most 50 characters"));
        changes.insert(QStringLiteral("display_name"), name);
    }
    if (body.contains(QLatin1String("personalMessage"))) {
        const QJsonValue value = body.value(QLatin1String("personalMessage"));
        if (!value.isString() && !value.isNull())
            return reply::error(400, QStringLiteral("personalMessage must be a string"));
        // A null message becomes an empty string through toString, so null clears the message
        // instead of storing null.
        const QString message = value.toString();
        if (message.size() > kMaxPersonalMessage)
            return reply::error(400,
                                QStringLiteral("Personal message must be at most 150 characters"));
        changes.insert(QStringLiteral("personal_message"), message);
    }
    if (body.contains(QLatin1String("displayPictureUrl"))) {
        const QJsonValue value = body.value(QLatin1String("displayPictureUrl"));
        // Both null and "" clear the column to null; any other value must be a string that
        // validate::isLinkableUrl accepts.
        if (value.isNull() || (value.isString() && value.toString().isEmpty())) {
            changes.insert(QStringLiteral("display_picture_url"), QJsonValue::Null);
        } else if (!value.isString() || !validate::isLinkableUrl(value.toString())) {
            return reply::error(400, QStringLiteral("Invalid display picture address"));
        } else {
            changes.insert(QStringLiteral("display_picture_url"), value.toString());
        }
    }
    if (changes.isEmpty())
        return reply::error(400, QStringLiteral("Nothing to update"));
    // Added after the empty check, so a timestamp alone never counts as a change.
    changes.insert(QStringLiteral("updated_at"), nowIso());
    Transaction tx(m_services.db);
    auto row = tx.update(QStringLiteral("users"), request.user.id, changes);
    tx.commit();
    if (!row)
        return reply::error(404, QStringLiteral("User not found"));
    return reply::ok(QJsonObject{{QStringLiteral("user"), users::self(*row)}});
}

} // namespace tolvan::server
