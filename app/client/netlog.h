#pragma once

#include <QLoggingCategory>

// Service API, cache, session and presence.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
// The realtime connection and its channels.
Q_DECLARE_LOGGING_CATEGORY(lcRealtime)
