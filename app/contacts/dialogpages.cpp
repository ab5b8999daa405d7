// SPDX-License-Identifier: GPL-3.0-or-later
#include "dialogpages.h"

#include "pagerouter.h"

namespace tolvan::windows {

// Maps each dialog page name to the QML file of that page in the Contacts module. A later
// registration of the same name is left to PageRouter::registerPage to handle.
void registerDialogPages(host::PageRouter &router)
{
    router.registerPage(QStringLiteral("add-contact.html"), host::PageRouter::moduleFile("Contacts", "AddContactPage.qml"));
    router.registerPage(QStringLiteral("add-group.html"), host::PageRouter::moduleFile("Contacts", "AddGroupPage.qml"));
    router.registerPage(QStringLiteral("add-to-group.html"), host::PageRouter::moduleFile("Contacts", "AddToGroupPage.qml"));
    router.registerPage(QStringLiteral("remove-contact.html"), host::PageRouter::moduleFile("Contacts", "RemoveContactPage.qml"));
    router.registerPage(QStringLiteral("alert-dialog.html"), host::PageRouter::moduleFile("Contacts", "AlertDialogPage.qml"));
}

} // namespace tolvan::windows
