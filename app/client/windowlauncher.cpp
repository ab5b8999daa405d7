// SPDX-License-Identifier: GPL-3.0-or-later
#include "windowlauncher.h"

#include "featureslog.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "windowevents.h"

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

namespace tolvan::client {

namespace {

// Every confirmation opens under this one label. The host refuses a label that is already open, so
// only one alert dialog can be open at a time.
const QString kAlertLabel = QStringLiteral("alert-dialog");

// Wraps an outcome that is known at once in a future that has already finished.
QFuture<Status> ready(Status s)
{
    return QtFuture::makeReadyFuture(std::move(s));
}

} // namespace

WindowLauncher::WindowLauncher(host::PageContext *page, QObject *parent)
    : QObject(parent), m_page(page), m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    host::WindowEvents *events = page ? page->windowEvents() : nullptr;
    // Without window events, windows still open, but no answer or notice ever arrives. A pending
    // confirmation then stays pending until it is replaced.
    if (!events)
        return;
    // Every window hears when a confirmation dialog opens, so that requests whose dialogs were
    // cancelled or closed stop waiting for an OK that would belong to the new dialog.
    connect(events, &host::WindowEvents::confirmationOpened, this,
            [this](const QString &requestId) {
                // openAlertDialog announces the id of this window's own request right after its
                // dialog opens, so that notice keeps the request. Any other id drops it, including
                // the empty id sent when a dialog opens for a different event.
                if (m_pending && requestId != m_pending->requestId)
                    dropPending();
            });
    connect(events, &host::WindowEvents::confirmationAnswered, this, [this](const QString &answer) {
        // Answers are matched by event name only. An answer while nothing is pending, or one for
        // another event, is ignored.
        if (!m_pending || m_pending->eventName != answer)
            return;
        // The action is moved out before dropPending destroys the request. If the action calls
        // confirm, the new request it arms stays pending.
        const std::function<void()> run = std::move(m_pending->action);
        dropPending(); // once: the request is gone before its action runs
        if (run)
            run();
    });
}

WindowLauncher::~WindowLauncher() = default;

QFuture<Status> WindowLauncher::createWindow(const QString &label, const QString &pageAddress,
                                             const host::WindowOptions &options)
{
    // Both the page and its host must still exist; otherwise the call fails with "no window
    // service".
    host::WindowService *windows = m_page && m_page->host() ? m_page->host()->windows() : nullptr;
    const Status created = windows ? windows->createWindow(label, pageAddress, options)
                                   : Status(fail(QStringLiteral("no window service")));
    if (created)
        qCInfo(lcUi).noquote() << QStringLiteral("Window '%1' created successfully").arg(label);
    else
        qCWarning(lcUi).noquote() << QStringLiteral("Error creating window '%1':").arg(label)
                                  << created.error();
    // The window service answers synchronously, so this future is already finished.
    // openAlertDialog and confirm read its result at once without waiting.
    return ready(created);
}

QFuture<Status> WindowLauncher::openDialog(const QString &label, const QString &page,
                                           const Query &query, const QString &title, int width,
                                           int height, bool resizable)
{
    // Every dialog is undecorated, transparent, centred, focused and not always on top. Only the
    // label, page, query, title, size and resizability vary.
    host::WindowOptions options;
    options.title = title;
    options.width = width;
    options.height = height;
    options.resizable = resizable;
    options.decorations = false;
    options.transparent = true;
    options.center = true;
    options.alwaysOnTop = false;
    options.skipTaskbar = false;
    options.focus = true;
    // For example, "add-to-group.html" with contactId "7" and contactName "A B" becomes
    // "add-to-group.html?contactId=7&contactName=A%20B".
    return createWindow(label, pageAddress(page, query), options);
}

void WindowLauncher::openAddContact()
{
    (void)openDialog(QStringLiteral("add-contact"), QStringLiteral("add-contact.html"), {},
                     QStringLiteral("Add a Contact"), 640, 500, false);
}

void WindowLauncher::openAddGroup()
{
    (void)openDialog(QStringLiteral("add-group"), QStringLiteral("add-group.html"), {},
                     QStringLiteral("Add a New Group"), 640, 500, false);
}

void WindowLauncher::openAddToGroup(const QString &contactId, const QString &contactName)
{
    (void)openDialog(
        QStringLiteral("add-to-group"), QStringLiteral("add-to-group.html"),
        {{QStringLiteral("contactId"), contactId}, {QStringLiteral("contactName"), contactName}},
        QStringLiteral("Add to Group"), 640, 500, false);
}

void WindowLauncher::openRemoveContact(const QString &contactId, const QString &contactName)
{
    (void)openDialog(
        QStringLiteral("remove-contact"), QStringLiteral("remove-contact.html"),
        {{QStringLiteral("contactId"), contactId}, {QStringLiteral("contactName"), contactName}},
        QStringLiteral("Remove Contact"), 320, 140, true);
}

void WindowLauncher::openProfilePictureUpload()
{
    (void)openDialog(QStringLiteral("profile-picture-upload"),
                     QStringLiteral("profile-picture-upload.html"), {},
                     QStringLiteral("My Display Picture"), 400, 500, false);
}

void WindowLauncher::openOptions()
{
    (void)openDialog(QStringLiteral("options"), QStringLiteral("options.html"),
                     {{QStringLiteral("option"), QStringLiteral("profile")}},
                     QStringLiteral("Options"), 480, 600, false);
}

QFuture<Status> WindowLauncher::openAlertDialog(const QString &title, const QString &description,
                                                const QString &event)
{
    QFuture<Status> opened = openDialog(kAlertLabel, QStringLiteral("alert-dialog.html"),
                                        {{QStringLiteral("title"), title},
                                         {QStringLiteral("description"), description},
                                         {QStringLiteral("event"), event}},
                                        title, 320, 140, true);
    // The notice is sent only when the dialog really opened. It carries the pending request's id
    // only if that request is for this same event; otherwise it is empty, and every window drops
    // its pending request.
    if (opened.result()) {
        const QString requestId =
            m_pending && m_pending->eventName == event ? m_pending->requestId : QString();
        if (host::WindowEvents *events = m_page ? m_page->windowEvents() : nullptr)
            events->announceConfirmationOpened(requestId);
    }
    return opened;
}

QFuture<Status> WindowLauncher::openNotificationWindow(const QString &message,
                                                       const QString &description,
                                                       const QString &senderId)
{
    // For example, a clock reading of 42 gives the label "notification-42". Two toasts in the same
    // millisecond share a label, and the second one then fails as already open.
    const QString label = QStringLiteral("notification-%1").arg(m_clock());
    host::WindowOptions options;
    options.width = 300;
    options.height = 120;
    options.decorations = false;
    options.transparent = true;
    options.alwaysOnTop = true;
    options.skipTaskbar = true;
    options.resizable = false;
    options.center = false;
    // Toasts are neither centred nor focused, unlike the dialogs.
    options.focus = false;
    return createWindow(label,
                        pageAddress(QStringLiteral("notification.html"),
                                    {{QStringLiteral("message"), message},
                                     {QStringLiteral("description"), description},
                                     {QStringLiteral("senderId"), senderId}}),
                        options);
}

QFuture<Status> WindowLauncher::openChatWindow(const QString &userId, const QString &contactName)
{
    if (!m_page)
        return ready(fail(QStringLiteral("no host")));
    // The continuation runs in this object's context. On failure it logs and passes the same error
    // text on; on success it returns an empty Status.
    return m_page->calls()
        .openChatWindow(userId, std::optional<QString>(contactName))
        .then(this, [](const Status &r) -> Status {
            if (!r) {
                qCWarning(lcUi).noquote() << "Failed to open chat window:" << r.error();
                return Error{r.error()};
            }
            return {};
        });
}

QFuture<Status> WindowLauncher::confirm(const QString &title, const QString &description,
                                        const QString &eventName, std::function<void()> action)
{
    // Any earlier request is dropped first, so its action can no longer run even while its dialog
    // is still showing.
    dropPending();
    auto pending = std::make_unique<Pending>();
    pending->requestId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    pending->eventName = eventName;
    pending->action = std::move(action);
    // The request is armed before the dialog opens, so openAlertDialog can announce this request's
    // own id. This window's listener then keeps the request instead of dropping it.
    m_pending = std::move(pending);
    QFuture<Status> opened = openAlertDialog(title, description, eventName);
    // If the dialog could not open, for instance because the alert label is already open in some
    // window, the request is dropped again and no action can run.
    if (!opened.result())
        dropPending(); // the dialog that is open belongs to someone else
    else
        emit confirmationPendingChanged();
    return opened;
}

QFuture<Status> WindowLauncher::confirmDeleteGroup(const QString &groupName,
                                                   std::function<void()> action)
{
    return confirm(QStringLiteral("Delete Group"),
                   QStringLiteral("Are you sure you want to delete the group \"%1\"?\n\n"
                                  "Contacts in this group will not be removed.")
                       .arg(groupName),
                   QStringLiteral("delete-group"), std::move(action));
}

QFuture<Status> WindowLauncher::confirmBlockContact(const QString &contactName,
                                                    std::function<void()> action)
{
    return confirm(QStringLiteral("Block Contact"),
                   QStringLiteral("Are you sure you want to block \"%1\"?").arg(contactName),
                   QStringLiteral("block-contact"), std::move(action));
}

void WindowLauncher::dropPending()
{
    if (!m_pending)
        return;
    // The request is moved to a local first, so hasPendingConfirmation is already false when the
    // signal's handlers run. The request itself is destroyed only after the signal.
    const std::unique_ptr<Pending> gone = std::move(m_pending);
    emit confirmationPendingChanged();
}

QString WindowLauncher::encodeQueryValue(const QString &value)
{
    // Letters, digits and -._~ are never escaped; these five characters are kept as well. For
    // example, "a b&c" becomes "a%20b%26c". The output is ASCII, so fromLatin1 loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral("!*'()")));
}

QString WindowLauncher::pageAddress(const QString &page, const Query &query)
{
    QString out = page;
    // Keys are encoded as well as values. An empty query returns the page unchanged.
    for (qsizetype i = 0; i < query.size(); ++i) {
        out += i == 0 ? u'?' : u'&';
        out += encodeQueryValue(query[i].first) + u'=' + encodeQueryValue(query[i].second);
    }
    return out;
}

QVariantMap WindowLauncher::decodeQuery(const QString &pageAddressOrQuery)
{
    // One parser for every page address: the host's, which opens the windows.
    QString address = pageAddressOrQuery;
    // A bare query "a=b&c=d" becomes "page?a=b&c=d" and is parsed as an address. Text with neither
    // "?" nor "=" answers an empty map.
    if (!address.contains(u'?')) {
        if (!address.contains(u'='))
            return {}; // a page address without query
        address.prepend(u'?');
    }
    // A leading "?" gets a placeholder page name, so the host parser always sees a full page
    // address.
    if (address.startsWith(u'?'))
        address.prepend(QStringLiteral("page"));
    const auto parsed = host::PageAddress::parse(address);
    // A parse failure answers an empty map, the same as an address without a query.
    return parsed ? parsed->query : QVariantMap();
}

} // namespace tolvan::client
