// SPDX-License-Identifier: GPL-3.0-or-later
#include "clientconfig.h"

#include "serviceaddress.h"

namespace tolvan::client {

// Gives both the API base and the project URL the same service address, picked by
// host::serviceaddress.
ClientConfig ClientConfig::builtIn()
{
    const QString address = host::serviceaddress::current();
    return ClientConfig{address, address, QString(), 10};
}

} // namespace tolvan::client
