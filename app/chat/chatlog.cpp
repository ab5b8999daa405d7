// SPDX-License-Identifier: GPL-3.0-or-later
#include "chatlog.h"

Q_LOGGING_CATEGORY(lcChat, "tolvan.chat")
