// SPDX-License-Identifier: GPL-3.0-or-later
#include "winklog.h"

// Logging rules pick these messages by the name tolvan.chat.winks.
Q_LOGGING_CATEGORY(lcWinks, "tolvan.chat.winks")
