/*
 * Serves GET /api/bots to any signed-in user, wrapping every record the bot service returns in a
 * JSON list under "bots".
 */
#include "bothandler.h"

#include "../bots/botservice.h"

#include <QJsonArray>

namespace tolvan::server {

void BotHandler::registerRoutes(ApiRoutes &api)
{
    api.add("GET", QStringLiteral("/api/bots"), ApiRoutes::Access::User,
            [this](const ApiRequest &) {
                QJsonArray list;
                for (const QJsonObject &bot : m_services.bots->bots())
                    list.append(bot);
                return reply::ok(QJsonObject{{QStringLiteral("bots"), list}});
            });
}

} // namespace tolvan::server
