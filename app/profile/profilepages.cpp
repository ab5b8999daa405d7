// SPDX-License-Identifier: GPL-3.0-or-later
#include "profilepages.h"

#include "pagerouter.h"

namespace tolvan::windows {

// Binds two page names to QML roots given as a module and a file name: the display-picture upload
// page from Profile and the options page from Options.
void registerProfilePages(host::PageRouter &router)
{
    router.registerPage(QStringLiteral("profile-picture-upload.html"),
                        host::PageRouter::moduleFile("Profile", "DisplayPicturePage.qml"));
    router.registerPage(QStringLiteral("options.html"),
                        host::PageRouter::moduleFile("Options", "OptionsPage.qml"));
}

} // namespace tolvan::windows
