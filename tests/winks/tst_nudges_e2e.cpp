// SPDX-License-Identifier: GPL-3.0-or-later
// Nudges and winks between two users through a real tolvan-server. Each user has a host and one
// client core of their own, as two running apps would: Bob's main window runs the incoming-message
// watcher, and each user has the chat window page open on a real window, on the same core. Ann
// nudges from her window's button and sends a wink from its media picker.
#include "apiclient.h"
#include "assetfonts.h"
#include "chatfixture.h"
#include "chatwindow.h"
#include "hostapp.h"
#include "incomingwatcher.h"
#include "mediapicker.h"
#include "messagelistmodel.h"
#include "nudges.h"
#include "pagecontext.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "serverprocess.h"
#include "windowhandle.h"
#include "windowmanager.h"
#include "windowshaker.h"
#include "winkoverlay.h"

#include <QNetworkReply>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QSignalSpy>
#include <QUrl>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::chat;

namespace {

constexpr int kWaitMs = 20000;

template <class T>
T await(QFuture<T> future)
{
    QTest::qWaitFor([&] { return future.isFinished(); }, kWaitMs);
    return future.takeResult();
}

/// The main window's own effects, except that sounds are written down instead of played and no
/// toast window is opened (there is no window service here).
class HeardEffects : public WatcherEffects
{
public:
    explicit HeardEffects(client::ClientCore *core) : m_host(makeHostWatcherEffects(core)) {}
    QStringList sounds;
    QStringList announced;
    QStringList toasts;
    void playNudgeSound() override { sounds << "nudge"; }
    void announceNudge(const QString &conversationId, const QString &senderId) override
    {
        announced << conversationId + " " + senderId;
        m_host->announceNudge(conversationId, senderId);
    }
    void playMessageSound() override { sounds << "message"; }
    void openToast(const QString &title, const QString &, const QString &) override { toasts << title; }
    bool isWindowFocused(const QString &label) const override { return m_host->isWindowFocused(label); }

private:
    std::unique_ptr<WatcherEffects> m_host;
};

/// One user's app: a host, its one client core with the main window's page, and (once opened) a
/// chat window with its own page and real top-level window on that same core.
struct UserApp
{
    QString email;
    QString password;
    QString id;
    host::HostApp host;
    QQmlEngine engine;
    host::PageContext mainPage{&host, "main", "index.html", {}};
    std::unique_ptr<client::ClientCore> mainCore;

    // The chat window, torn down page root first.
    std::unique_ptr<host::HostWindow> window;
    std::unique_ptr<host::PageContext> chatPage;
    std::unique_ptr<host::WindowHandle> handle;
    std::unique_ptr<QQuickItem> root;

    ~UserApp()
    {
        root.reset();
        handle.reset();
        chatPage.reset();
        window.reset();
    }

    std::unique_ptr<client::ClientCore> newCore(testsupport::ServerProcess &server, host::PageContext *page)
    {
        client::ClientConfig config{server.baseUrl(), server.baseUrl(), server.anonKey(), 10};
        return std::make_unique<client::ClientCore>(page, config, std::make_shared<client::MemoryTokenStorage>());
    }

    QString openChat(const UserApp &contact, const QPoint &at)
    {
        const QString label = "chat-" + contact.id;
        window = std::make_unique<host::HostWindow>(label);
        chatPage = std::make_unique<host::PageContext>(
            &host, label, "chat-window.html", QVariantMap{{"contactUserId", contact.id}, {"contactName", contact.email}});
        handle = std::make_unique<host::WindowHandle>(nullptr, window.get(), label);
        chatPage->setWindow(handle.get());
        chatPage->setCore(mainCore.get()); // the process's one core, already signed in

        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"));
        root.reset(qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"page", QVariant::fromValue<QObject *>(chatPage.get())}})));
        if (!root)
            return "the chat page did not load: " + component.errorString();
        window->setFlags(Qt::Window | Qt::FramelessWindowHint);
        window->resize(520, 600);
        window->setPosition(at);
        root->setParentItem(window->contentItem());
        root->setSize(QSizeF(520, 600));
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return "the chat window was not shown";
        return {};
    }

    ChatWindow *chat() const { return root ? root->property("chat").value<ChatWindow *>() : nullptr; }
    template <class T>
    T *find(const char *name) const
    {
        return root ? root->findChild<T *>(name) : nullptr;
    }
};

bool joined(const client::ClientCore &core, const QString &channelName)
{
    const auto channels = core.realtime()->channels();
    return std::any_of(channels.begin(), channels.end(), [&](const client::RealtimeChannel *channel) {
        return channel->name() == channelName && channel->state() == client::RealtimeChannel::State::Joined;
    });
}

/// Rows of the list showing a wink picture at `source`.
int inlineWinks(const MessageListModel *model, const QString &source)
{
    int found = 0;
    for (int row = 0; row < model->rowCount(); ++row) {
        const QModelIndex index = model->index(row);
        if (index.data(MessageListModel::KindRole).toString() == "wink"
            && index.data(MessageListModel::WinkSourceRole).toString() == source)
            ++found;
    }
    return found;
}

/// Whether a visible picture item below `item`, outside `skipped`, shows `source` and has loaded it.
bool pictureShown(QQuickItem *item, const QString &source, const QQuickItem *skipped)
{
    if (item == skipped)
        return false;
    if (item->property("source").toUrl() == QUrl(source) && item->property("status").toInt() == 1 /* Ready */
        && item->isVisible())
        return true;
    const auto children = item->childItems();
    return std::any_of(children.begin(), children.end(),
                       [&](QQuickItem *c) { return pictureShown(c, source, skipped); });
}

} // namespace

class TestNudgesEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::ServerProcess server;

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY2(!server.anonKey().isEmpty(), qPrintable(server.errorString()));
    }

    void nudgeAndWinkBetweenTwoUsers()
    {
        UserApp ann;
        UserApp bob;
        for (auto [user, name] : {std::pair{&ann, QString("ann")}, std::pair{&bob, QString("bob")}}) {
            user->engine.addImportPath("qrc:/qt/qml");
            user->email = name + "@example.test";
            user->password = "secret-pass-" + name;
            user->mainCore = user->newCore(server, &user->mainPage);
            user->mainPage.setCore(user->mainCore.get());
            const auto registered = await(user->mainCore->session()->registerUser(name, user->email, user->password,
                                                                                  name.toUpper()));
            QVERIFY2(registered.ok(), qPrintable(registered.error()));
            user->id = user->mainCore->cache()->getQueryData(client::Session::currentUserKey())->toObject().value("id").toString();
            QVERIFY(!user->id.isEmpty());
        }
        QVERIFY(await(ann.mainCore->api()->apiPost("/api/contacts/request", QJsonObject{{"contactEmail", bob.email}})).isGood());
        const auto pending = await(bob.mainCore->api()->apiGet("/api/contacts/pending"));
        const QString requestId = pending.dataObject().value("requests").toArray().first().toObject().value("id").toString();
        QVERIFY(await(bob.mainCore->api()->apiPost("/api/contacts/accept", QJsonObject{{"requestId", requestId}})).isGood());

        // Bob's main window has his contacts (as its contact list loads them) and watches his
        // incoming messages.
        const auto contacts = await(bob.mainCore->api()->apiGet("/api/contacts?status=accepted"));
        QVERIFY(contacts.isGood());
        bob.mainCore->cache()->setQueryData({"contacts", "accepted"}, contacts.dataObject().value("contacts"));
        auto effects = std::make_unique<HeardEffects>(bob.mainCore.get());
        HeardEffects *heard = effects.get();
        IncomingMessageWatcher watcher(bob.mainCore.get(), std::move(effects));
        QSignalSpy watching(&watcher, &IncomingMessageWatcher::subscribed);

        // Both chat windows open, side by side.
        QString opened = ann.openChat(bob, QPoint(40, 60));
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        opened = bob.openChat(ann, QPoint(600, 80));
        QVERIFY2(opened.isEmpty(), qPrintable(opened));
        ChatWindow *annChat = ann.chat();
        ChatWindow *bobChat = bob.chat();
        QVERIFY(annChat && bobChat);
        // Each window is on its process's one core: one session, one realtime connection.
        QCOMPARE(annChat->core(), ann.mainCore.get());
        QCOMPARE(bobChat->core(), bob.mainCore.get());
        QVERIFY(QTest::qWaitFor([&] { return !annChat->conversationId().isEmpty(); }, kWaitMs));
        const QString conversationId = annChat->conversationId();
        QVERIFY(QTest::qWaitFor([&] { return bobChat->conversationId() == conversationId; }, kWaitMs));
        // Notices sent before a channel has joined are not delivered: wait for every listener.
        QVERIFY(QTest::qWaitFor([&] { return !watching.isEmpty(); }, kWaitMs));
        const QString messages = "conversation-messages-" + conversationId;
        QVERIFY(QTest::qWaitFor(
            [&] { return joined(*ann.mainCore, messages) && joined(*bob.mainCore, messages); },
            kWaitMs));

        auto *annNudges = ann.find<NudgeController>("nudges");
        auto *bobNudges = bob.find<NudgeController>("nudges");
        auto *nudgeButton = ann.find<QQuickItem>("nudgeButton");
        QVERIFY(annNudges && bobNudges && nudgeButton);
        int annNudgeSounds = 0;
        annNudges->setSound([&] { ++annNudgeSounds; });
        // Each window shakes through its own window; record where the windows stand.
        QVERIFY(annNudges->shaker() && bobNudges->shaker());
        QList<QPoint> bobPlaces;
        QList<QPoint> annPlaces;
        const QPoint bobStart = bob.handle->outerPosition();
        const QPoint annStart = ann.handle->outerPosition();
        QObject recording; // ends the recording before the lists go
        for (auto [user, places] : {std::pair{&bob, &bobPlaces}, std::pair{&ann, &annPlaces}}) {
            auto record = [user, places] { places->append(user->handle->outerPosition()); };
            connect(user->window.get(), &QWindow::xChanged, &recording, record);
            connect(user->window.get(), &QWindow::yChanged, &recording, record);
        }
        QSignalSpy shaken(bobNudges->shaker(), &WindowShaker::finished);

        // Ann nudges; a second click while the first is on its way sends nothing.
        int nudgeRequests = 0;
        connect(ann.mainCore->network(), &QNetworkAccessManager::finished, &recording,
                [&](QNetworkReply *reply) {
                    if (reply->url().path().endsWith("/nudge"))
                        ++nudgeRequests;
                });
        const QPoint buttonCentre = nudgeButton->mapToScene(QPointF(nudgeButton->width() / 2, nudgeButton->height() / 2)).toPoint();
        QCOMPARE(nudgeButton->opacity(), 1.0);
        QSignalSpy sent(annNudges, &NudgeController::sent);
        QTest::mouseClick(ann.window.get(), Qt::LeftButton, {}, buttonCentre);
        QVERIFY(annNudges->pending());
        QCOMPARE(nudgeButton->opacity(), 0.5);
        QTest::mouseClick(ann.window.get(), Qt::LeftButton, {}, buttonCentre);
        QVERIFY(sent.isEmpty()); // the second click came while the first was pending
        QVERIFY(!sent.isEmpty() || sent.wait(kWaitMs));
        QVERIFY(!annNudges->pending());
        QCOMPARE(nudgeButton->opacity(), 1.0);
        QCOMPARE(annNudgeSounds, 1);
        QCOMPARE(nudgeRequests, 1);

        // Bob's main window hears it and tells his windows; his chat window shakes and returns.
        QVERIFY(QTest::qWaitFor([&] { return !heard->announced.isEmpty(); }, kWaitMs));
        QCOMPARE(heard->sounds, QStringList{"nudge"});
        QCOMPARE(heard->announced, QStringList{conversationId + " " + ann.id});
        QVERIFY(heard->toasts.isEmpty());
        QVERIFY(!shaken.isEmpty() || shaken.wait(kWaitMs));
        QVERIFY(!bobPlaces.isEmpty());
        for (const QPoint &place : bobPlaces) {
            const QPoint d = place - bobStart;
            QVERIFY(d.x() >= -10 && d.x() < 10 && d.y() >= -10 && d.y() < 10);
        }
        QCOMPARE(bob.handle->outerPosition(), bobStart);
        // Ann's window heard no nudge of its own and stood still.
        QVERIFY(!annNudges->shaker()->running());
        QVERIFY(annPlaces.isEmpty());
        QCOMPARE(ann.handle->outerPosition(), annStart);

        // One nudge stored, shown in both lists with the service's text.
        auto nudgesIn = [](const ChatWindow *chat) {
            int count = 0;
            for (int row = 0; row < chat->messages()->rowCount(); ++row)
                if (chat->messages()->messageAt(row).value("metadata").toObject().value("action").toString() == "nudge")
                    ++count;
            return count;
        };
        QVERIFY(QTest::qWaitFor([&] { return nudgesIn(annChat) == 1 && nudgesIn(bobChat) == 1; }, kWaitMs));
        const auto stored = await(bob.mainCore->api()->apiGet("/api/conversations/" + conversationId + "/messages?limit=50"));
        QVERIFY(stored.isGood());
        QCOMPARE(stored.dataObject().value("messages").toArray().size(), 1);
        QCOMPARE(bobChat->messages()->messageAt(0).value("content").toString(), QString("ANN sent a nudge!"));
        QCOMPARE(annChat->messages()->messageAt(0).value("content").toString(), QString("ANN sent a nudge!"));

        // Ann sends the first GIF of her picker as a wink. The winks stay up while the test looks.
        for (UserApp *user : {&ann, &bob}) {
            auto *overlay = user->find<WinkOverlay>("winks");
            QVERIFY(overlay);
            overlay->setDisplayMs(10 * kWaitMs);
        }
        auto *picker = ann.find<MediaPicker>("mediaPicker");
        QVERIFY(picker);
        picker->openPicker();
        QVERIFY(QTest::qWaitFor([&] { return picker->results()->rowCount() > 0; }, kWaitMs));
        const QString winkPath = picker->results()->index(0).data(MediaResultsModel::UrlRole).toString();
        QVERIFY(winkPath.startsWith("/media/"));
        picker->choose(0);
        QVERIFY(QTest::qWaitFor([&] { return !picker->isOpen(); }, kWaitMs));
        const QString picture = server.baseUrl() + winkPath;

        // Both windows play it over the window; neither hears a sound for it.
        for (UserApp *user : {&ann, &bob}) {
            auto *overlay = user->find<WinkOverlay>("winks");
            QVERIFY(overlay);
            QVERIFY2(QTest::qWaitFor([&] { return overlay->active(); }, kWaitMs), qPrintable(user->email));
            QCOMPARE(overlay->store()->currentWink()->url, winkPath);
            QCOMPARE(overlay->store()->currentWink()->type, QString("gif"));
            QVERIFY(overlay->store()->winkQueue().isEmpty());
            QCOMPARE(overlay->source(), picture);
            QVERIFY2(QTest::qWaitFor([&] { return overlay->loaded(); }, kWaitMs), qPrintable(user->email));
            QVERIFY(QTest::qWaitFor(
                [&] {
                    auto *card = user->find<QQuickItem>("winkCard");
                    return card && card->isVisible() && card->opacity() == 1.0;
                },
                kWaitMs));
            QVERIFY(overlay->timing());
        }
        // The overlay is silent; Bob's main window treats the wink as any message from Ann, as
        // his chat window does not have the focus.
        QVERIFY(QTest::qWaitFor([&] { return heard->sounds.size() == 2; }, kWaitMs));
        QCOMPARE(heard->sounds, QStringList({"nudge", "message"}));
        QCOMPARE(heard->toasts, QStringList{"ANN says:"});
        QCOMPARE(annNudgeSounds, 1);

        // The wink stays in both lists as an inline picture.
        for (UserApp *user : {&ann, &bob}) {
            ChatWindow *chat = user->chat();
            QVERIFY(QTest::qWaitFor([&] { return inlineWinks(chat->messages(), picture) == 1; }, kWaitMs));
            const QJsonObject wink = chat->messages()->messageAt(chat->messages()->rowCount() - 1);
            QCOMPARE(wink.value("content").toString(), QString("Sent a gif"));
            QCOMPARE(wink.value("metadata").toObject().value("winkType").toString(), QString("gif"));
            // In the list, not the overlay's picture.
            const QQuickItem *card = user->find<QQuickItem>("winkCard");
            QVERIFY2(QTest::qWaitFor([&] { return pictureShown(user->root.get(), picture, card); }, kWaitMs),
                     qPrintable(user->email));
        }
    }
};

QTEST_MAIN(TestNudgesEndToEnd)
#include "tst_nudges_e2e.moc"
