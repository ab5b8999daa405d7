// SPDX-License-Identifier: GPL-3.0-or-later
#include "netlog.h"

// Separate category names let network and realtime logging be filtered independently.
Q_LOGGING_CATEGORY(lcNet, "tolvan.net")
Q_LOGGING_CATEGORY(lcRealtime, "tolvan.realtime")
