#include "chatpages.h"

#include "callstore.h"
#include "clientcore.h"
#include "incomingwatcher.h"
#include "mainscreen.h"
#include "pagerouter.h"
#include "peerservice.h"
#include "uploadstore.h"

#include <QUrl>

namespace tolvan::chat {

void registerChatPages()
{
    auto &router = host::PageRouter::global();
    router.registerPage(QStringLiteral("chat-window.html"),
                        QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/Chat/qml/ChatWindowPage.qml")));
    router.registerPage(QStringLiteral("notification.html"),
                        QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/Chat/qml/ToastPage.qml")));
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
            return duty;
        });
    // The upload host: offered files, uploaded once accepted.
    windows::MainScreen::registerBackgroundDuty(
        [](client::ClientCore *core) -> std::unique_ptr<QObject> {
            return std::make_unique<UploadHost>(core);
        });
}

} // namespace tolvan::chat
