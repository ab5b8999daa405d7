// SPDX-License-Identifier: GPL-3.0-or-later
#include "calllog.h"

Q_LOGGING_CATEGORY(lcCall, "tolvan.calls")
