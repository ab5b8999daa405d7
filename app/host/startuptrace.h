// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

class QQuickWindow;

namespace tolvan::host {

/// With TOLVAN_STARTUP_TRACE set, writes a line to standard error at the main window's first frame
/// and whenever a later frame shows another screen: "startup-trace <µs> first-frame",
/// "startup-trace <µs> screen initializing|sign-in|contacts <rows>". The time is CLOCK_MONOTONIC
/// in microseconds, so a program that started the app can subtract its own clock reading taken
/// before the exec. Without the variable it does nothing.
void traceStartup(QQuickWindow *window);

} // namespace tolvan::host
