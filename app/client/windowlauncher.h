// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"
#include "windowservice.h"

#include <functional>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

namespace tolvan::host {
class PageContext;
}

namespace tolvan::client {

/// Opens the secondary windows of one window's page under their fixed labels, pages and sizes,
/// asks the host for chat windows, and runs confirmations through the alert dialog.
///
/// Confirmation: the opener opens "alert-dialog" with the name of its answer in the page address
/// (`event`); the dialog's OK announces that answer to every window. A request is armed only once
/// its dialog really opened, runs its action at most once, and is dropped when this window asks for
/// another confirmation or when any window opens the next confirmation dialog (the
/// "confirmation-dialog-opened" notice). Since the dialog label is unique, the OK that arrives
/// always belongs to the one armed request, so a cancelled or closed dialog never lets a later OK
/// run an earlier action.
class WindowLauncher : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the window's client core")
    Q_PROPERTY(
        bool confirmationPending READ hasPendingConfirmation NOTIFY confirmationPendingChanged)
public:
    using Query = QList<QPair<QString, QString>>;

    explicit WindowLauncher(host::PageContext *page, QObject *parent = nullptr);
    ~WindowLauncher() override;

    /// Asks the host for the window and logs the outcome ("Window '<label>' created successfully"
    /// or "Error creating window '<label>':"). A label that is open already fails and leaves that
    /// window as it is. The future is the window's handle: it finishes with the outcome.
    QFuture<Status> createWindow(const QString &label, const QString &pageAddress,
                                 const host::WindowOptions &options);

    Q_INVOKABLE void openAddContact();
    Q_INVOKABLE void openAddGroup();
    Q_INVOKABLE void openAddToGroup(const QString &contactId, const QString &contactName);
    Q_INVOKABLE void openRemoveContact(const QString &contactId, const QString &contactName);
    Q_INVOKABLE void openProfilePictureUpload();
    Q_INVOKABLE void openOptions();
    /// The plain alert dialog; its OK announces the answer `event` to all windows.
    QFuture<Status> openAlertDialog(const QString &title, const QString &description,
                                    const QString &event);
    /// A toast labelled "notification-<ms since 1970>", always on top, out of the taskbar,
    /// unfocused.
    QFuture<Status> openNotificationWindow(const QString &message, const QString &description,
                                           const QString &senderId);
    /// Host command `open_chat_window`: opens the chat with that user or brings it forward.
    QFuture<Status> openChatWindow(const QString &userId, const QString &contactName);

    /// Opens the alert dialog and runs `action` once if (and only if) its OK answers. Replaces
    /// this window's earlier pending confirmation.
    QFuture<Status> confirm(const QString &title, const QString &description,
                            const QString &eventName, std::function<void()> action);
    QFuture<Status> confirmDeleteGroup(const QString &groupName, std::function<void()> action);
    QFuture<Status> confirmBlockContact(const QString &contactName, std::function<void()> action);
    bool hasPendingConfirmation() const { return bool(m_pending); }

    /// encodeURIComponent: everything but letters, digits and - _ . ! ~ * ' ( ) is %-escaped
    /// (UTF-8).
    static QString encodeQueryValue(const QString &value);
    /// "page.html" followed by "?key=value&…" with encoded values (no "?" for an empty query).
    static QString pageAddress(const QString &page, const Query &query);
    /// The decoded query of a page address ("page.html?a=b") or of a bare query ("a=b&c=d"). A "+"
    /// stays a plus sign (the encoder never writes one for a space).
    static QVariantMap decodeQuery(const QString &pageAddressOrQuery);

    /// Replaces the clock of the toast labels (milliseconds since 1970).
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

signals:
    void confirmationPendingChanged();

private:
    struct Pending
    {
        QString requestId;
        QString eventName;
        std::function<void()> action;
    };
    QFuture<Status> openDialog(const QString &label, const QString &page, const Query &query,
                               const QString &title, int width, int height, bool resizable);
    void dropPending();

    QPointer<host::PageContext> m_page;
    std::unique_ptr<Pending> m_pending;
    std::function<qint64()> m_clock;
};

} // namespace tolvan::client
