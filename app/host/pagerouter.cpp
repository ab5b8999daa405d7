// SPDX-License-Identifier: GPL-3.0-or-later
#include "pagerouter.h"

#include <QMutexLocker>

namespace tolvan::host {

// Parses page addresses and keeps the table from page names to QML root components. parse drops
// the fragment, splits off the query and accepts only a plain page name, so a page can never name
// a path. The router guards its hash with one mutex in every method. registerHostPages fills
// "index.html" only when nothing holds it, so it works before or after feature modules register,
// because registerPage replaces an earlier entry.
Result<PageAddress> PageAddress::parse(const QString &address)
{
    QString rest = address;
    // The fragment is cut first, so a "?" inside it is never seen: "a.html#x?y=1" gives page
    // "a.html" and no query.
    if (const qsizetype hash = rest.indexOf(QLatin1Char('#')); hash >= 0)
        rest.truncate(hash);
    const qsizetype mark = rest.indexOf(QLatin1Char('?'));
    QString page = mark >= 0 ? rest.left(mark) : rest;
    const QString query = mark >= 0 ? rest.mid(mark + 1) : QString();
    // Only one slash is dropped, so "//a.html" still holds "/" and is refused below.
    if (page.startsWith(QLatin1Char('/')))
        page.remove(0, 1);
    if (page.isEmpty())
        return fail(QStringLiteral("Invalid page address '%1': no page name").arg(address));
    if (page.contains(QLatin1Char('/')) || page.contains(QLatin1Char('\\')) || page == QLatin1String("..")
        || page == QLatin1String("."))
        return fail(QStringLiteral("Invalid page address '%1': the page must be one of the application's pages")
                        .arg(address));

    PageAddress out;
    out.page = page;
    // SkipEmptyParts drops the gaps in "&&". A pair without "=" gets an empty value.
    const QStringList pairs = query.split(QLatin1Char('&'), Qt::SkipEmptyParts);
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        const QString rawKey = eq >= 0 ? pair.left(eq) : pair;
        const QString rawValue = eq >= 0 ? pair.mid(eq + 1) : QString();
        const QString key = QString::fromUtf8(QByteArray::fromPercentEncoding(rawKey.toUtf8()));
        // Keys are decoded before the duplicate check, so "a=1&%61=2" keeps a = "1". An empty key,
        // as in "=5", is skipped.
        if (key.isEmpty() || out.query.contains(key))
            continue;
        out.query.insert(key, QString::fromUtf8(QByteArray::fromPercentEncoding(rawValue.toUtf8())));
    }
    return out;
}

void PageRouter::registerPage(const QString &page, const QUrl &rootComponent)
{
    QMutexLocker lock(&m_mutex);
    m_roots.insert(page, rootComponent);
}

bool PageRouter::contains(const QString &page) const
{
    QMutexLocker lock(&m_mutex);
    return m_roots.contains(page);
}

Result<QUrl> PageRouter::resolve(const QString &page) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_roots.constFind(page);
    if (it == m_roots.constEnd())
        return fail(QStringLiteral("Unknown page: %1").arg(page));
    return it.value();
}

QStringList PageRouter::pages() const
{
    QMutexLocker lock(&m_mutex);
    // Sorted because QHash keeps no fixed order.
    QStringList out = m_roots.keys();
    out.sort();
    return out;
}

void registerHostPages(PageRouter &router)
{
    if (!router.contains(QStringLiteral("index.html")))
        router.registerPage(QStringLiteral("index.html"), QUrl(QStringLiteral("qrc:/tolvan/host/qml/MainShell.qml")));
}

PageRouter &PageRouter::global()
{
    static PageRouter router;
    return router;
}

} // namespace tolvan::host
