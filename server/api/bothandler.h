#pragma once

#include "apicontext.h"

namespace tolvan::server {

/// The list of AI bots.
class BotHandler
{
public:
    explicit BotHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

private:
    Services &m_services;
};

} // namespace tolvan::server
