// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogpages.h"

#include "pagerouter.h"


namespace tolvan::windows {

namespace {

/// A page root in the QML module `module` (its resource prefix is /qt/qml).
QUrl pageRoot(const char *module, const char *file)
{
    return QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/%1/%2").arg(QLatin1String(module), QLatin1String(file)));
}

} // namespace

void registerDialogPages(host::PageRouter &router)
{
    router.registerPage(QStringLiteral("add-contact.html"), pageRoot("Contacts", "AddContactPage.qml"));
    router.registerPage(QStringLiteral("add-group.html"), pageRoot("Contacts", "AddGroupPage.qml"));
    router.registerPage(QStringLiteral("add-to-group.html"), pageRoot("Contacts", "AddToGroupPage.qml"));
    router.registerPage(QStringLiteral("remove-contact.html"), pageRoot("Contacts", "RemoveContactPage.qml"));
    router.registerPage(QStringLiteral("alert-dialog.html"), pageRoot("Contacts", "AlertDialogPage.qml"));
}

} // namespace tolvan::windows
