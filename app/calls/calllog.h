// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Calls: their state, signaling and media.
Q_DECLARE_LOGGING_CATEGORY(lcCall)
