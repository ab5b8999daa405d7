// SPDX-License-Identifier: GPL-3.0-or-later
#include "featureslog.h"

namespace tolvan::client {

Q_LOGGING_CATEGORY(lcUi, "tolvan.ui")

} // namespace tolvan::client
