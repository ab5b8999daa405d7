#include "calllog.h"

Q_LOGGING_CATEGORY(lcCall, "tolvan.calls")
