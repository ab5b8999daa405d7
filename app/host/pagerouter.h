// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QHash>
#include <QMutex>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace tolvan::host {

/// A page address split into the page name and its decoded query: "chat-window.html?contactUserId=7&
/// contactName=Ann%20Lee" → page "chat-window.html", query {contactUserId: "7", contactName: "Ann Lee"}.
struct PageAddress
{
    QString page;
    QVariantMap query;

    /// Parses an address among the application's pages. A leading "/" is dropped; a fragment is
    /// ignored; query values are percent-decoded as UTF-8 ("+" stays "+"); a key given twice keeps
    /// its first value. Fails for an empty page name or one that is not a plain file name.
    static Result<PageAddress> parse(const QString &address);
};

/// Maps page names ("index.html", "chat-window.html", …) to the QML component that is the page's
/// root. Feature modules register their roots at start; a window can only show a registered page.
/// A root is a QML Item with a required property `page` (the window's PageContext).
///
/// Thread-safe. `global()` is the process's router, used by the running application.
class PageRouter
{
public:
    /// Registers (or replaces) the root of a page.
    void registerPage(const QString &page, const QUrl &rootComponent);
    bool contains(const QString &page) const;
    /// The root of a page, or the error "Unknown page: <name>".
    Result<QUrl> resolve(const QString &page) const;
    QStringList pages() const;

    /// The address of `file` in the app's QML module Tolvan.<module> (resource prefix /qt/qml).
    static QUrl moduleFile(const char *module, const char *file)
    {
        return QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/%1/%2")
                        .arg(QLatin1String(module), QLatin1String(file)));
    }

    static PageRouter &global();

private:
    mutable QMutex m_mutex;
    QHash<QString, QUrl> m_roots;
};

/// Registers the host's own pages where no feature module has registered one: the main window's
/// frame ("index.html") until the sign-in screens provide theirs.
void registerHostPages(PageRouter &router);

} // namespace tolvan::host
