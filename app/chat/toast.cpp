// SPDX-License-Identifier: GPL-3.0-or-later
#include "toast.h"

#include "chatlog.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "windowevents.h"

#include <QJsonObject>

namespace tolvan::chat {

Toast::Toast(QObject *parent) : QObject(parent)
{
    // The timer is single-shot, so the toast closes on its own at most once, kLifetimeMs after its
    // page is set.
    m_lifetime.setSingleShot(true);
    m_lifetime.setInterval(kLifetimeMs);
    connect(&m_lifetime, &QTimer::timeout, this, &Toast::close);
}

Toast::~Toast() = default;

void Toast::setPage(QObject *pageObject)
{
    // Only the first non-null page is taken; later calls, even with a different page, are ignored,
    // so the fields are read and the lifetime starts once.
    if (m_page || !pageObject)
        return;
    m_page = pageObject;
    auto *page = qobject_cast<host::PageContext *>(pageObject);
    if (page) {
        const QString message = page->queryValue(QStringLiteral("message"));
        // An empty or missing message falls back to "Unknown", the same as the member's initial
        // value.
        m_message = message.isEmpty() ? QStringLiteral("Unknown") : message;
        m_description = page->queryValue(QStringLiteral("description"));
        m_senderId = page->queryValue(QStringLiteral("senderId"));
        if (host::WindowHandle *window = page->window())
            window->moveToNotificationCorner();
        else
            qCWarning(lcChat) << "Failed to position notification window:" << "the page has no window";
    }
    emit pageChanged();
    // The lifetime also starts when the page is not a PageContext, so such a toast still closes
    // after kLifetimeMs.
    m_lifetime.start();
}

void Toast::click()
{
    if (m_closed)
        return;
    // Without a sender a click only closes the toast; nothing is announced.
    if (!m_senderId.isEmpty()) {
        // A failed announcement leaves the toast to its timer.
        auto *page = qobject_cast<host::PageContext *>(m_page.data());
        host::WindowEvents *events = page ? page->windowEvents() : nullptr;
        if (!events) {
            qCWarning(lcChat) << "Failed to emit notification click:" << m_senderId;
            return;
        }
        events->announceChatNotificationClicked(m_senderId);
    }
    close();
}

void Toast::close()
{
    if (m_closed)
        return;
    m_closed = true;
    m_lifetime.stop();
    emit closeRequested();
    if (auto *page = qobject_cast<host::PageContext *>(m_page.data()))
        if (host::WindowHandle *window = page->window())
            window->close();
}

} // namespace tolvan::chat
