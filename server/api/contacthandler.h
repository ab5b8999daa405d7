#pragma once

#include "../storage/database.h"
#include "apicontext.h"

namespace tolvan::server {

/// Contacts and contact requests. A relationship is one `contacts` row per direction: the owner
/// (`user_id`) sees the other user (`contact_user_id`) with a status. A request is the requester's
/// pending row; accepting turns it accepted and adds the accepted reverse row.
class ContactHandler
{
public:
    /// After a decline, the requester may ask the same user again only this long after.
    static constexpr qint64 kRequestAfterDeclineSecs = 24 * 3600;

    explicit ContactHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    /// The public form of another user as a viewer may see it (users::seenByOther);
    /// `subjectRowStatus` is the status of that user's contact row for the viewer, empty when
    /// there is none.
    static QJsonObject otherUser(const QJsonObject &userRow, const QString &subjectRowStatus);

private:
    HttpResponse request(const ApiRequest &request);
    HttpResponse accept(const ApiRequest &request);
    HttpResponse decline(const ApiRequest &request);
    HttpResponse remove(const ApiRequest &request);
    HttpResponse list(const ApiRequest &request);
    HttpResponse pending(const ApiRequest &request);
    HttpResponse setBlocked(const ApiRequest &request, bool blocked);

    QList<QJsonObject> contacts(const QString &where, const Params &params);
    QJsonObject contactById(const QString &id);
    std::optional<QJsonObject> ownContact(const QString &id, const QString &userId);
    void deleteWithMemberships(Transaction &tx, const QString &contactId);

    Services &m_services;
};

} // namespace tolvan::server
