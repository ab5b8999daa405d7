// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

namespace tolvan::host {

/// The profile chosen at start, from MESSENGER_PROFILE. Never changes after set-up.
struct AppState
{
    std::optional<QString> profile;
};

} // namespace tolvan::host
