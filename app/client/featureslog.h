// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

namespace tolvan::client {

/// Page-side user interface services: settings mirror, sounds, windows, application events.
Q_DECLARE_LOGGING_CATEGORY(lcUi)

} // namespace tolvan::client
