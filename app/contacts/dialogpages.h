// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tolvan::host {
class PageRouter;
}

namespace tolvan::windows {

/// Registers the dialog pages ("add-contact.html", "add-group.html", "add-to-group.html",
/// "remove-contact.html", "alert-dialog.html") with their QML roots. The application's own router
/// gets them at start without a call; other routers (tests) call this.
void registerDialogPages(host::PageRouter &router);

} // namespace tolvan::windows
