// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"
#include "query.h"
#include "querycache.h"
#include "realtimechannel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::host {
class WindowEvents;
}

namespace tolvan::client {

/// Contacts, contact requests and contact groups.
Q_DECLARE_LOGGING_CATEGORY(lcContacts)

class ClientCore;
class CurrentUserWatch;

/// The user's contacts and contact requests as one window sees them: the service operations, the
/// changes the windows make (each followed by what keeps the caches right), and the cache entries
/// `contacts`, <status> holding the contacts of that status.
///
/// Every operation fails with the service's own text when it gives one (the add-contact dialog
/// compares "User with this email not found" and "Contact already exists"), else with the
/// operation's fixed "Failed to …" text. Changes are never retried and leave the caches as they
/// were on failure.
class Contacts : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the window's page")
    /// The accepted and the blocked contacts (`contacts`, "accepted" / "blocked").
    Q_PROPERTY(tolvan::client::Query *accepted READ accepted CONSTANT)
    Q_PROPERTY(tolvan::client::Query *blocked READ blocked CONSTANT)
public:
    /// `events` is where block and unblock announce the change to every window; without it they
    /// fail after the service has answered.
    Contacts(ClientCore *core, host::WindowEvents *events, QObject *parent = nullptr);

    static QueryKey contactsKey() { return QueryKey{QStringLiteral("contacts")}; }
    static QueryKey contactsKey(const QString &status)
    {
        return QueryKey{QStringLiteral("contacts"), status};
    }
    static QueryKey conversationKey() { return QueryKey{QStringLiteral("conversation")}; }

    // Service operations.
    QFuture<Status> sendContactRequest(const QString &email);
    QFuture<Status> acceptContactRequest(const QString &requestId);
    QFuture<Status> declineContactRequest(const QString &requestId);
    QFuture<Status> removeContact(const QString &contactId);
    /// Every contact when `status` is empty.
    QFuture<Result<QJsonArray>> getContacts(const QString &status = {});
    QFuture<Result<QJsonArray>> getPendingRequests();
    QFuture<Status> blockContact(const QString &contactId);
    QFuture<Status> unblockContact(const QString &contactId);

    // Changes: each invalidates `contacts` after success. Block and unblock first send
    // the change of that user to every window and count as done only once it is sent; they
    // invalidate `conversation` too.
    QFuture<Status> sendRequest(const QString &email);
    QFuture<Status> acceptRequest(const QString &requestId);
    QFuture<Status> declineRequest(const QString &requestId);
    QFuture<Status> remove(const QString &contactId);
    QFuture<Status> block(const QString &contactId, const QString &userId);
    QFuture<Status> unblock(const QString &contactId, const QString &userId);

    /// The fetcher of `contacts`, <status>.
    QueryFetcher contactsFetcher(const QString &status);
    /// The view of `contacts`, <status>, made on first use and owned by this object.
    Query *contactsQuery(const QString &status);
    Query *accepted() { return contactsQuery(QStringLiteral("accepted")); }
    Query *blocked() { return contactsQuery(QStringLiteral("blocked")); }

private:
    QFuture<Status> invalidateAfter(QFuture<Status> change);
    QFuture<Status> blockChange(QFuture<Status> call, const QString &userId);

    QPointer<ClientCore> m_core;
    QPointer<host::WindowEvents> m_events;
    QHash<QString, Query *> m_queries;
};

/// The contact requests waiting for the signed-in user, for one view: the list, a loading flag,
/// the last error and `refetch`. Follows the user: with nobody signed in the list is empty and not
/// loading; for a user it fetches the requests and listens on "pending-contact-requests" for rows
/// of `contacts` naming the user as `contact_user_id`. A new pending row refetches the list, a row
/// that stops being pending or goes away leaves it.
///
/// Roles: requestId, email, username, displayName, displayPictureUrl, contactUser (the record).
class PendingRequestsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the window's page")
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)
public:
    enum Role
    {
        RequestIdRole = Qt::UserRole + 1,
        EmailRole,
        UsernameRole,
        DisplayNameRole,
        DisplayPictureUrlRole,
        ContactUserRole
    };

    PendingRequestsModel(ClientCore *core, Contacts *contacts, QObject *parent = nullptr);
    ~PendingRequestsModel() override;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    bool loading() const { return m_loading; }
    QString error() const { return m_error; }
    QJsonArray requests() const { return m_requests; }
    /// The channel while a user is signed in.
    RealtimeChannel *channel() const { return m_channel; }

    /// Fetches the list again and replaces it; a failure is logged and keeps the list.
    Q_INVOKABLE void refetch();

signals:
    void loadingChanged();
    void errorChanged();
    void countChanged();

private:
    void restart(const QString &userId);
    void load();
    void onNotice(const QJsonObject &notice);
    void setRequests(const QJsonArray &requests);
    void removeRequest(const QString &id);
    void setLoading(bool loading);
    void setError(const QString &error);
    void closeChannel();

    QPointer<ClientCore> m_core;
    QPointer<Contacts> m_contacts;
    CurrentUserWatch *m_user = nullptr;
    QPointer<RealtimeChannel> m_channel;
    QJsonArray m_requests;
    bool m_loading = true;
    QString m_error;
    quint64 m_fetchSeq = 0; // only the latest fetch may replace the list
};

/// Keeps the contact lists of one window current while a user is signed in: row changes of the
/// user's own `contacts` rows ("contacts-realtime") and changes of any user's status, personal
/// message, name or picture ("presence-realtime") invalidate `contacts`. Mounted once, by the
/// contact list window.
class ContactsLiveUpdates : public QObject
{
    Q_OBJECT
public:
    explicit ContactsLiveUpdates(ClientCore *core, QObject *parent = nullptr);
    ~ContactsLiveUpdates() override;

    RealtimeChannel *contactsChannel() const { return m_contactsChannel; }
    RealtimeChannel *presenceChannel() const { return m_presenceChannel; }

    /// Whether a `users` row change shows something the contact lists display. Compared strictly:
    /// a column missing from the old image differs from any value in the new one.
    static bool userRowChanged(const QJsonObject &newRow, const QJsonObject &oldRow);
    /// Whether a `users` row shows something other than what the cached contact lists hold for
    /// that user. The service may tell one user another's row differently from how it stored
    /// it (a user who blocked them shows offline), so the old image alone can miss a change.
    static bool differsFromCached(const QueryCache *cache, const QJsonObject &newRow);

private:
    void restart(const QString &userId);
    void closeChannels();

    QPointer<ClientCore> m_core;
    CurrentUserWatch *m_user = nullptr;
    QPointer<RealtimeChannel> m_contactsChannel;
    QPointer<RealtimeChannel> m_presenceChannel;
};

} // namespace tolvan::client
