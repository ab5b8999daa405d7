#pragma once

#include "apicontext.h"

namespace tolvan::server {

/// Contact groups of the signed-in user and which of the user's contacts are in them.
class GroupHandler
{
public:
    explicit GroupHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    static constexpr int kMaxNameLength = 50;
    static constexpr int kMaxGroups = 200;

private:
    HttpResponse create(const ApiRequest &request);
    HttpResponse list(const ApiRequest &request);
    HttpResponse update(const ApiRequest &request);
    HttpResponse remove(const ApiRequest &request);
    HttpResponse reorder(const ApiRequest &request);
    HttpResponse bulkUpdate(const ApiRequest &request);
    HttpResponse memberships(const ApiRequest &request);

    std::optional<QJsonObject> ownGroup(const QString &id, const QString &userId);
    QJsonArray groupsOf(const QString &userId);

    Services &m_services;
};

} // namespace tolvan::server
