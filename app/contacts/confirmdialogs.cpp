// SPDX-License-Identifier: GPL-3.0-or-later
#include "confirmdialogs.h"

#include "contacts.h"
#include "windowevents.h"

#include <QRegularExpression>

namespace tolvan::windows {

// --- RemoveContactDialog ---

void RemoveContactDialog::started()
{
    // Both values come from the dialog's query; contactChanged announces them, and with them
    // question.
    m_contactId = queryValue(QStringLiteral("contactId"));
    m_contactName = queryValue(QStringLiteral("contactName"));
    emit contactChanged();
    // The Contacts helper is owned by the dialog and made in started, where core() and events()
    // are used.
    m_contacts = new client::Contacts(core(), events(), this);
}

QString RemoveContactDialog::question() const
{
    return QStringLiteral("Are you sure you want to remove ") + m_contactName +
           QStringLiteral(" from your contact list?");
}

void RemoveContactDialog::ok()
{
    // Ignores a second click while the request runs, and also after success while the delayed
    // close is pending.
    if (m_contactId.isEmpty() || m_busy || m_removed || !m_contacts)
        return;
    m_busy = true;
    emit stateChanged();
    // The dialog may be destroyed before the reply arrives, so self is checked before any member
    // is touched.
    QPointer<RemoveContactDialog> self(this);
    m_contacts->remove(m_contactId).then(this, [self](const Status &status) {
        if (!self)
            return;
        self->m_busy = false;
        if (status) {
            self->m_removed = true;
            self->m_error.clear();
            // The timer is bound to self, so it is dropped if the dialog goes first; removed stays
            // true meanwhile, so ok() does nothing.
            QTimer::singleShot(kCloseDelayMs, self, [self] {
                if (self)
                    self->close();
            });
        } else {
            qCWarning(lcDialogs).noquote() << "Failed to remove contact:" << status.error();
            self->m_error = status.error();
        }
        emit self->stateChanged();
    });
}

// --- AlertDialog ---

void AlertDialog::started()
{
    const QString title = queryValue(QStringLiteral("title"));
    const QString event = queryValue(QStringLiteral("event"));
    m_title = title.isEmpty() ? QStringLiteral("Alert") : title;
    m_description = asParagraph(queryValue(QStringLiteral("description")));
    m_event = event.isEmpty() ? QStringLiteral("event") : event;
    emit contentChanged();
}

QString AlertDialog::asParagraph(const QString &text)
{
    // \r\n is tried first so a CRLF pair becomes one space instead of two; a lone CR, LF, line
    // separator or paragraph separator each becomes one space. For example, "a\r\nb" gives "a b".
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|[\\r\\n\\x{2028}\\x{2029}]"));
    QString paragraph = text;
    return paragraph.replace(lineBreak, QStringLiteral(" "));
}

void AlertDialog::ok()
{
    host::WindowEvents *bus = events();
    // The warning is the only trace of the failure; the dialog shows no error.
    if (!bus) {
        qCWarning(lcDialogs).noquote() << "Failed to announce the confirmation answer" << m_event
                                       << "- no host";
        return;
    }
    bus->announceConfirmationAnswered(m_event);
    close();
}

} // namespace tolvan::windows
