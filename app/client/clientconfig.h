#pragma once

#include <QString>

namespace tolvan::client {

/// Where a window's client core finds its services. `builtIn()` gives the values fixed when the
/// application was built; tests point a core at their own service.
struct ClientConfig
{
    QString apiBaseUrl;   // the service API origin, no trailing slash
    QString projectUrl;   // the hosted database service project
    QString anonKey;      // the project's public anonymous key
    int eventsPerSecond = 10;

    static ClientConfig builtIn();
};

} // namespace tolvan::client
