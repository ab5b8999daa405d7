#pragma once

#include <QLoggingCategory>

// Nudges, winks and the media picker.
Q_DECLARE_LOGGING_CATEGORY(lcWinks)
