#pragma once

#include "clientconfig.h"

namespace tolvan::app {

/// Registers the application's modules with the host before it starts: fonts and style, the page
/// roots, and the client core every page gets, talking to the services `config` names.
void installModules(const client::ClientConfig &config = client::ClientConfig::builtIn());

} // namespace tolvan::app
