/*
 * Maps five dialog page names ending in ".html" to QML files compiled into the resources and
 * registers each pair with the host's page router. `pageRoot` builds the resource URL for one
 * file, checking the "/qt/qml" prefix first and then the resource root, and returns the first path
 * that exists.
 */
#include "dialogpages.h"

#include "pagerouter.h"

#include <QFile>

namespace tolvan::windows {

namespace {

/// Where the module's QML files are compiled in (the module's resource prefix).
QUrl pageRoot(const QString &file)
{
    const QString path = QStringLiteral("/Tolvan/Windows/qml/dialogs/") + file;
    // For "AddContactPage.qml" it checks ":/qt/qml/Tolvan/Windows/qml/dialogs/AddContactPage.qml"
    // and then ":/Tolvan/Windows/qml/dialogs/AddContactPage.qml", and returns the match with
    // "qrc:" in place of ":".
    for (const QString &prefix : {QStringLiteral("/qt/qml"), QString()})
        if (QFile::exists(QStringLiteral(":") + prefix + path))
            return QUrl(QStringLiteral("qrc:") + prefix + path);
    // If neither resource exists, the "/qt/qml" form is returned anyway, so each page is still
    // registered with a URL.
    return QUrl(QStringLiteral("qrc:/qt/qml") + path);
}

} // namespace

void registerDialogPages(host::PageRouter &router)
{
    router.registerPage(QStringLiteral("add-contact.html"), pageRoot(QStringLiteral("AddContactPage.qml")));
    router.registerPage(QStringLiteral("add-group.html"), pageRoot(QStringLiteral("AddGroupPage.qml")));
    router.registerPage(QStringLiteral("add-to-group.html"), pageRoot(QStringLiteral("AddToGroupPage.qml")));
    router.registerPage(QStringLiteral("remove-contact.html"), pageRoot(QStringLiteral("RemoveContactPage.qml")));
    router.registerPage(QStringLiteral("alert-dialog.html"), pageRoot(QStringLiteral("AlertDialogPage.qml")));
}

} // namespace tolvan::windows
