// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clientconfig.h"

#include <optional>

namespace tolvan::host {
class HostApp;
}
namespace tolvan::client {
class ClientCore;
}

namespace tolvan::app {

/// Registers the application's modules with the host before it starts: fonts and style, the page
/// roots, and the one client core every page of the process gets, talking to the services
/// `config` names; without one, to the service chosen at start (ClientConfig::builtIn() when the
/// core is made).
void installModules(const std::optional<client::ClientConfig> &config = std::nullopt);

/// The host's client core (made now if no window made it yet); null before the modules ran.
client::ClientCore *processCore(host::HostApp &host);

} // namespace tolvan::app
