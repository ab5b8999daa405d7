#include "winklog.h"

Q_LOGGING_CATEGORY(lcWinks, "tolvan.chat.winks")
