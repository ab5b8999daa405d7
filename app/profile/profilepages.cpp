// SPDX-License-Identifier: GPL-3.0-or-later
#include "profilepages.h"

#include "pagerouter.h"

namespace tolvan::windows {

namespace {

/// A page root in the QML module `module` (its resource prefix is /qt/qml).
QUrl pageRoot(const char *module, const char *file)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/%1/%2").arg(QLatin1String(module), QLatin1String(file)));
}

} // namespace

void registerProfilePages(host::PageRouter &router)
{
    router.registerPage(QStringLiteral("profile-picture-upload.html"),
                        pageRoot("Profile", "DisplayPicturePage.qml"));
    router.registerPage(QStringLiteral("options.html"),
                        pageRoot("Options", "OptionsPage.qml"));
}

} // namespace tolvan::windows
