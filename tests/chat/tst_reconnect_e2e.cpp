// Nothing lost across a realtime gap, against a real tolvan-server: messages sent while a user's
// connection was away show in the open chat window and the unread counts once it is back, with one
// toast for all of them.
#include "apiclient.h"
#include "chatwindow.h"
#include "conversations.h"
#include "incomingwatcher.h"
#include "messagelistmodel.h"
#include "realtimeclient.h"
#include "testusers.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::chat;

namespace {

class RecordingEffects : public WatcherEffects
{
public:
    QStringList log;
    void playNudgeSound() override { log << "nudge-sound"; }
    void announceNudge(const QString &, const QString &) override { log << "nudge"; }
    void playMessageSound() override { log << "message-sound"; }
    void openToast(const QString &t, const QString &b, const QString &s) override
    {
        log << "toast " + t + "|" + b + "|" + s;
    }
    bool isWindowFocused(const QString &) const override { return false; }
};

/// Two befriended users: the sender's chat window, and the receiver's main-window watcher and chat
/// window on the receiver's one core.
struct Pair
{
    std::unique_ptr<testsupport::UserWindow> sender, receiver;
    RecordingEffects *effects = nullptr;
    std::unique_ptr<IncomingMessageWatcher> watcher;
    ChatWindow senderWindow, receiverWindow;

    bool start(testsupport::TestUsers &users, const QString &senderName,
               const QString &receiverName)
    {
        sender = users.signUp(senderName);
        receiver = users.signUp(receiverName);
        if (!sender || !receiver || testsupport::befriend(*sender, *receiver).isEmpty())
            return false;
        const auto contacts =
            testsupport::await(receiver->core.api()->apiGet("/api/contacts?status=accepted"));
        receiver->core.cache()->setQueryData({"contacts", "accepted"},
                                             contacts.dataObject().value("contacts"));
        auto recording = std::make_unique<RecordingEffects>();
        effects = recording.get();
        watcher = std::make_unique<IncomingMessageWatcher>(&receiver->core, std::move(recording));
        QSignalSpy watching(watcher.get(), &IncomingMessageWatcher::subscribed);
        QSignalSpy senderJoined(&senderWindow, &ChatWindow::messagesSubscribed);
        QSignalSpy receiverJoined(&receiverWindow, &ChatWindow::messagesSubscribed);
        senderWindow.start(&sender->core, receiver->userId, receiverName);
        receiverWindow.start(&receiver->core, sender->userId, senderName);
        return QTest::qWaitFor(
                   [&] {
                       return !watching.isEmpty() && !senderJoined.isEmpty() &&
                              !receiverJoined.isEmpty() && senderWindow.canSendHandwriting() &&
                              receiverWindow.canSendHandwriting();
                   },
                   15'000) &&
               senderWindow.conversationId() == receiverWindow.conversationId();
    }
    bool send(testsupport::UserWindow &from, const QString &text)
    {
        Conversations conversations(from.core.api(), from.core.cache());
        return bool(
            testsupport::await(conversations.sendMessage(senderWindow.conversationId(), text)));
    }
    int unreadFromSender() const
    {
        const auto counts = receiver->core.cache()->getQueryData(Conversations::unreadCountsKey());
        return counts ? counts->toObject().value(sender->userId).toInt() : -1;
    }
};

} // namespace

class TestReconnectEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users{testsupport::TestUsers::Windows::WithoutHost};

private slots:
    void initTestCase() { QVERIFY2(users.start(), qPrintable(users.errorString())); }

    void whatCameWhileAwayShowsOnceBack()
    {
        Pair p;
        QVERIFY(p.start(users, "Ann", "Bob"));
        client::RealtimeClient *realtime = p.receiver->core.realtime();
        QCOMPARE(p.receiverWindow.messages()->rowCount(), 0);

        // Bob's connection goes; Ann sends three messages and Bob one from another window.
        realtime->disconnectSocket();
        for (const QString text : {"one", "two", "three"})
            QVERIFY(p.send(*p.sender, text));
        auto bobElsewhere = users.windowOf(*p.receiver, "elsewhere");
        QVERIFY(bobElsewhere);
        QVERIFY(p.send(*bobElsewhere, "mine"));
        QTest::qWait(300);
        QCOMPARE(p.receiverWindow.messages()->rowCount(), 0);
        QVERIFY(p.effects->log.isEmpty());

        // Back: the open chat window shows all four, the unread count Ann's three, and one toast
        // with one sound stands for Ann's messages (none for Bob's own).
        realtime->connectSocket();
        QVERIFY(
            QTest::qWaitFor([&] { return p.receiverWindow.messages()->rowCount() == 4; }, 15'000));
        QStringList contents;
        for (int row = 0; row < 4; ++row)
            contents << p.receiverWindow.messages()->messageAt(row).value("content").toString();
        QCOMPARE(contents, (QStringList{"one", "two", "three", "mine"}));
        QVERIFY(QTest::qWaitFor([&] { return p.effects->log.size() == 2; }, 15'000));
        QCOMPARE(p.effects->log, (QStringList{"message-sound", "toast Ann says:|3 new messages|" +
                                                                   p.sender->userId}));
        QVERIFY(QTest::qWaitFor([&] { return p.unreadFromSender() == 3; }, 15'000));
        QTest::qWait(300);
        QCOMPARE(p.effects->log.size(), 2);

        // Live again: the next message arrives as it is sent, with its own toast.
        QVERIFY(p.send(*p.sender, "live"));
        QVERIFY(
            QTest::qWaitFor([&] { return p.receiverWindow.messages()->rowCount() == 5; }, 15'000));
        QVERIFY(QTest::qWaitFor([&] { return p.effects->log.size() == 4; }, 15'000));
        QCOMPARE(p.effects->log.last(), "toast Ann says:|live|" + p.sender->userId);
    }
};

QTEST_MAIN(TestReconnectEndToEnd)
#include "tst_reconnect_e2e.moc"
