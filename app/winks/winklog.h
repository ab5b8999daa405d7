// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QLoggingCategory>

// Nudges, winks and the media picker.
Q_DECLARE_LOGGING_CATEGORY(lcWinks)
