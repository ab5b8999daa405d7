#pragma once

#include "clientconfig.h"

namespace tolvan::host {
class HostApp;
}
namespace tolvan::client {
class ClientCore;
}

namespace tolvan::app {

/// Registers the application's modules with the host before it starts: fonts and style, the page
/// roots, and the one client core every page of the process gets, talking to the services
/// `config` names.
void installModules(const client::ClientConfig &config = client::ClientConfig::builtIn());

/// The host's client core (made now if no window made it yet); null before the modules ran.
client::ClientCore *processCore(host::HostApp &host);

} // namespace tolvan::app
