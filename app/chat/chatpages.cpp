// SPDX-License-Identifier: GPL-3.0-or-later
#include "chatpages.h"

#include "callstore.h"
#include "clientcore.h"
#include "contacts.h"
#include "incomingwatcher.h"
#include "mainscreen.h"
#include "pagerouter.h"
#include "peerservice.h"
#include "uploadstore.h"
#include "windowlauncher.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QUrl>

namespace tolvan::chat {

namespace {

/// The name the contact list shows for `userId` (empty when the lists do not hold them: the chat
/// window then names the conversation's other participants).
QString contactName(client::ClientCore *core, const QString &userId)
{
    const auto contacts =
        core->cache()->getQueryData(client::Contacts::contactsKey(QStringLiteral("accepted")));
    if (!contacts)
        return {};
    for (const QJsonValue &contact : contacts->toArray()) {
        const QJsonObject user = contact.toObject().value(QLatin1String("contactUser")).toObject();
        if (user.value(QLatin1String("id")).toString() != userId)
            continue;
        const QString name = user.value(QLatin1String("displayName")).toString();
        return name.isEmpty() ? user.value(QLatin1String("username")).toString() : name;
    }
    return {};
}

} // namespace

void registerChatPages()
{
    auto &router = host::PageRouter::global();
    router.registerPage(QStringLiteral("chat-window.html"),
                        host::PageRouter::moduleFile("Chat", "ChatWindowPage.qml"));
    router.registerPage(QStringLiteral("notification.html"),
                        host::PageRouter::moduleFile("Chat", "ToastPage.qml"));
    windows::MainScreen::registerBackgroundDuty(
        [](client::ClientCore *core) -> std::unique_ptr<QObject> {
            return std::make_unique<IncomingMessageWatcher>(core);
        });
    // Calls go through the WebRTC peer service (settings from the environment).
    CallStore::setMediaFactory([](QObject *parent) { return new PeerService(parent); });
    // The relay of the user's call events, with the ringing.
    windows::MainScreen::registerBackgroundDuty(
        [](client::ClientCore *core) -> std::unique_ptr<QObject> {
            CallStore *store = CallStore::of(core);
            store->startRelay();
            auto duty = std::make_unique<QObject>();
            QObject::connect(duty.get(), &QObject::destroyed, store, &CallStore::stopRelay);
            // A call that rings brings its chat window up (opened if need be), where it is
            // answered or declined.
            auto *launcher = new client::WindowLauncher(core->page(), duty.get());
            QPointer<client::ClientCore> guard(core);
            QObject::connect(store, &CallStore::incomingCall, launcher,
                             [launcher, guard](const QString &callerId) {
                                 if (!callerId.isEmpty() && guard)
                                     (void)launcher->openChatWindow(callerId,
                                                                    contactName(guard, callerId));
                             });
            return duty;
        });
    // The upload host: offered files, uploaded once accepted.
    windows::MainScreen::registerBackgroundDuty(
        [](client::ClientCore *core) -> std::unique_ptr<QObject> {
            return std::make_unique<UploadHost>(core);
        });
}

} // namespace tolvan::chat
