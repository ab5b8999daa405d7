// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace tolvan::host {

/// The application configuration fixed at build time.
struct AppConfig
{
    static constexpr const char *productName = "Tolvan Messenger";
    static constexpr const char *version = "0.1.0";
    static constexpr const char *bundleIdentifier = "com.halvern.tolvan-messenger";
    static constexpr const char *mainWindowLabel = "main";
    static constexpr const char *mainWindowPage = "index.html";
};

} // namespace tolvan::host
