// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tolvan::client {

/// Where the client core finds its services. `builtIn()` gives this process's service (the
/// address chosen at start, see host::serviceaddress) with no key: the core asks the service for
/// it. Tests point a core at their own service, with or without its key.
struct ClientConfig
{
    QString apiBaseUrl; // the service API origin, no trailing slash
    QString projectUrl; // the hosted database service project
    QString anonKey;    // the project's public anonymous key; empty: asked of the service
    int eventsPerSecond = 10;

    static ClientConfig builtIn();
};

} // namespace tolvan::client
