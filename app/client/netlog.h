// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Service API, cache, session and presence.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
// The realtime connection and its channels.
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)
