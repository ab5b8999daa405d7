#pragma once

#include "result.h"

#include <QString>

namespace tolvan::host {

/// Desktop notifications through the freedesktop notification service on the session bus. Safe to
/// call from any thread.
namespace notifier {

/// The permission state of the desktop's notification service; desktops grant it without asking.
QString permissionState();

/// Shows a notification with the title, the body and the desktop's instant-message sound. The
/// error is the bus's description (no session bus, no notification daemon, a refused call).
Status show(const QString &title, const QString &body);

} // namespace notifier
} // namespace tolvan::host
