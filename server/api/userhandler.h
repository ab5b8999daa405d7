#pragma once

#include "apicontext.h"

namespace tolvan::server {

/// The signed-in user's own record: presence, profile and settings (read receipts on or off).
class UserHandler
{
public:
    explicit UserHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    enum class PresenceSource
    {
        User,    ///< the user's own choice: what others see and what the user sees of themself
        Service, ///< the offline rule: only what others see
    };
    /// Sets a user's presence (also used by the realtime hub's offline rule). Returns the new row,
    /// or an empty object when there is no such user.
    static QJsonObject setPresence(Database &db, const QString &userId, const QString &status,
                                   PresenceSource source = PresenceSource::User);

private:
    HttpResponse presence(const ApiRequest &request);
    HttpResponse profile(const ApiRequest &request);
    HttpResponse settings(const ApiRequest &request);

    Services &m_services;
};

} // namespace tolvan::server
