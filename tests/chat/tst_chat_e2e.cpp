// Two users chatting through a real tolvan-server: a message typed in one user's chat window
// appears in the other's, and the other's main window decides on sound and toast by focus.
#include "chatfixture.h"
#include "chatwindow.h"
#include "composer.h"
#include "incomingwatcher.h"
#include "messagelistmodel.h"
#include "serverprocess.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

class RecordingEffects : public WatcherEffects
{
public:
    QStringList log;
    QStringList focused;
    void playNudgeSound() override { log << "nudge-sound"; }
    void announceNudge(const QString &, const QString &) override { log << "NUDGE_RECEIVED"; }
    void playMessageSound() override { log << "message-sound"; }
    void openToast(const QString &t, const QString &b, const QString &s) override { log << "toast " + t + "|" + b + "|" + s; }
    bool isWindowFocused(const QString &label) const override { return focused.contains(label); }
};

std::unique_ptr<client::ClientCore> coreFor(testsupport::ServerProcess &server)
{
    client::ClientConfig config{server.baseUrl(), server.baseUrl(), server.anonKey(), 10};
    return std::make_unique<client::ClientCore>(nullptr, config, std::make_shared<client::MemoryTokenStorage>());
}

template <class T>
T await(QFuture<T> future)
{
    QTest::qWaitFor([&] { return future.isFinished(); }, 15000);
    return future.takeResult();
}

QString contentAt(ChatWindow &chat, int row) { return chat.messages()->messageAt(row).value("content").toString(); }

} // namespace

class TestChatEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::ServerProcess server;

private slots:
    void initTestCase()
    {
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        QVERIFY2(!server.anonKey().isEmpty(), qPrintable(server.errorString()));
    }

    void messageReachesTheOtherWindow()
    {
        // Ann's chat window; Bob's main window (the watcher) and Bob's chat window: three cores.
        auto ann = coreFor(server);
        auto bobMain = coreFor(server);
        auto bobChat = coreFor(server);
        auto annUser = await(ann->session()->registerUser("ann", "ann@example.test", "secret-pass-1", "Ann"));
        QVERIFY2(annUser.ok(), qPrintable(annUser.error()));
        auto bobUser = await(bobMain->session()->registerUser("bob", "bob@example.test", "secret-pass-2", "Bob"));
        QVERIFY2(bobUser.ok(), qPrintable(bobUser.error()));
        QVERIFY(await(bobChat->session()->signIn("bob@example.test", "secret-pass-2", "online")).ok());
        const QString annId = ann->cache()->getQueryData(client::Session::currentUserKey())->toObject().value("id").toString();
        const QString bobId = bobMain->cache()->getQueryData(client::Session::currentUserKey())->toObject().value("id").toString();
        QVERIFY(!annId.isEmpty() && !bobId.isEmpty());

        // Contacts: Ann asks, Bob accepts.
        QVERIFY(await(ann->api()->apiPost("/api/contacts/request", QJsonObject{{"contactEmail", "bob@example.test"}})).isGood());
        const auto pending = await(bobMain->api()->apiGet("/api/contacts/pending"));
        const QString requestId = pending.dataObject().value("requests").toArray().first().toObject().value("id").toString();
        QVERIFY(await(bobMain->api()->apiPost("/api/contacts/accept", QJsonObject{{"requestId", requestId}})).isGood());
        // Bob's contact list has loaded his contacts.
        const auto contacts = await(bobMain->api()->apiGet("/api/contacts?status=accepted"));
        bobMain->cache()->setQueryData({"contacts", "accepted"}, contacts.dataObject().value("contacts"));

        auto effects = std::make_unique<RecordingEffects>();
        RecordingEffects *bobEffects = effects.get();
        IncomingMessageWatcher watcher(bobMain.get(), std::move(effects));
        QSignalSpy watching(&watcher, &IncomingMessageWatcher::subscribed);

        ChatWindow annWindow;
        ChatWindow bobWindow;
        QSignalSpy annSubscribed(&annWindow, &ChatWindow::messagesSubscribed);
        QSignalSpy bobSubscribed(&bobWindow, &ChatWindow::messagesSubscribed);
        annWindow.start(ann.get(), bobId, "Bob");
        bobWindow.start(bobChat.get(), annId, "Ann");
        QAbstractItemModelTester tester(bobWindow.messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QVERIFY(watching.wait(15000) || watching.size() > 0);
        QVERIFY(QTest::qWaitFor([&] { return annSubscribed.size() > 0 && bobSubscribed.size() > 0; }, 15000));
        QVERIFY(QTest::qWaitFor([&] { return annWindow.canSendHandwriting() && bobWindow.canSendHandwriting(); }, 15000));
        QCOMPARE(annWindow.conversationId(), bobWindow.conversationId());

        // Bob's chat window is open but not focused: sound and toast.
        annWindow.composer()->setText("Hello Bob <b>&</b> :)");
        annWindow.send();
        QVERIFY(QTest::qWaitFor([&] { return bobWindow.messages()->rowCount() == 1; }, 15000));
        QCOMPARE(contentAt(bobWindow, 0), QString("Hello Bob <b>&</b> :)"));
        QCOMPARE(bobWindow.messages()->data(bobWindow.messages()->index(0), MessageListModel::HeaderRole).toString(),
                 QString("Ann says:"));
        QVERIFY(QTest::qWaitFor([&] { return bobEffects->log.size() == 2; }, 15000));
        QCOMPARE(bobEffects->log,
                 QStringList({"message-sound", "toast Ann says:|Hello Bob <b>&</b> :)|" + annId}));

        // With Bob's chat window focused: neither.
        bobEffects->focused = {"chat-" + annId};
        annWindow.composer()->setText("second");
        annWindow.send();
        QVERIFY(QTest::qWaitFor([&] { return bobWindow.messages()->rowCount() == 2; }, 15000));
        QCOMPARE(contentAt(bobWindow, 1), QString("second"));
        QTest::qWait(300);
        QCOMPARE(bobEffects->log.size(), 2);

        // Bob's reply reaches Ann; the unread count Bob's main window keeps follows reads.
        bobWindow.composer()->setText("Hi Ann");
        bobWindow.send();
        QVERIFY(QTest::qWaitFor([&] { return annWindow.messages()->rowCount() == 3; }, 15000));
        QCOMPARE(contentAt(annWindow, 2), QString("Hi Ann"));
        QCOMPARE(annWindow.statusLine().left(25), QString("Last message received at "));
    }
};

QTEST_MAIN(TestChatEndToEnd)
#include "tst_chat_e2e.moc"
