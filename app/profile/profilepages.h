// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

namespace tolvan::host {
class PageRouter;
}

namespace tolvan::windows {

/// Registers "profile-picture-upload.html" (My Display Picture) and "options.html" with their QML
/// roots. The application's own router gets them at start without a call; other routers (tests)
/// call this.
void registerProfilePages(host::PageRouter &router);

} // namespace tolvan::windows
