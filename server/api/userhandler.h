#pragma once

#include "apicontext.h"

namespace tolvan::server {

/// The signed-in user's own record: presence and profile.
class UserHandler
{
public:
    explicit UserHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    /// Sets a user's presence (also used by the realtime hub's offline rule).
    static QJsonObject setPresence(Database &db, const QString &userId, const QString &status);

private:
    HttpResponse presence(const ApiRequest &request);
    HttpResponse profile(const ApiRequest &request);

    Services &m_services;
};

} // namespace tolvan::server
