/*
 * Registers the profile-picture upload page and the options page with the page router, each mapped
 * to a QML file in the profile folder. The local `pageRoot` finds that file the same way as the
 * dialog pages: "/qt/qml" prefix first, then the resource root, and otherwise the "/qt/qml" URL.
 */
#include "profilepages.h"

#include "pagerouter.h"

#include <QCoreApplication>
#include <QFile>

namespace tolvan::windows {

namespace {

QUrl pageRoot(const QString &file)
{
    const QString path = QStringLiteral("/Tolvan/Windows/qml/profile/") + file;
    for (const QString &prefix : {QStringLiteral("/qt/qml"), QString()})
        if (QFile::exists(QStringLiteral(":") + prefix + path))
            return QUrl(QStringLiteral("qrc:") + prefix + path);
    return QUrl(QStringLiteral("qrc:/qt/qml") + path);
}

} // namespace

void registerProfilePages(host::PageRouter &router)
{
    router.registerPage(QStringLiteral("profile-picture-upload.html"),
                        pageRoot(QStringLiteral("DisplayPicturePage.qml")));
    router.registerPage(QStringLiteral("options.html"),
                        pageRoot(QStringLiteral("OptionsPage.qml")));
}

} // namespace tolvan::windows
