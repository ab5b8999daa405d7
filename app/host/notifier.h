// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QString>
#include <QStringList>

namespace tolvan::host {

/// Desktop notifications: the freedesktop notification service on the session bus, or the
/// Notification Centre on macOS. Safe to call from any thread.
namespace notifier {

/// The permission state of the desktop's notification service; desktops grant it without asking.
QString permissionState();

/// Shows a notification with the title, the body and the desktop's instant-message sound. The
/// error is the bus's description (no session bus, no notification daemon, a refused call).
Status show(const QString &title, const QString &body);

/// The osascript arguments that post a notification to the macOS Notification Centre with the
/// default sound. The title and the body travel as the script's arguments, never inside its text,
/// so nothing in them is run.
QStringList notificationCentreArguments(const QString &title, const QString &body);

} // namespace notifier
} // namespace tolvan::host
