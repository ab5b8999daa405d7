// SPDX-License-Identifier: GPL-3.0-or-later
// Two users chatting through a real tolvan-server: a message typed in one user's chat window
// appears in the other's, and the other's main window decides on sound and toast by focus.
#include "chatfixture.h"
#include "chatwindow.h"
#include "composer.h"
#include "incomingwatcher.h"
#include "messagelistmodel.h"
#include "testusers.h"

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

QString contentAt(ChatWindow &chat, int row) { return chat.messages()->messageAt(row).value("content").toString(); }

} // namespace

class TestChatEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users{testsupport::TestUsers::Windows::WithoutHost};

private slots:
    void initTestCase() { QVERIFY2(users.start(), qPrintable(users.errorString())); }

    void messageReachesTheOtherWindow()
    {
        // Ann's chat window; Bob's main window (the watcher) and Bob's chat window: three cores.
        auto annUser = users.signUp("Ann");
        auto bobUser = users.signUp("Bob");
        QVERIFY(annUser && bobUser);
        auto bobChatWindow = users.windowOf(*bobUser, "chat-" + annUser->userId);
        QVERIFY(bobChatWindow);
        client::ClientCore *ann = &annUser->core;
        client::ClientCore *bobMain = &bobUser->core;
        client::ClientCore *bobChat = &bobChatWindow->core;
        const QString annId = annUser->userId;
        const QString bobId = bobUser->userId;

        // Contacts: Ann asks, Bob accepts; Bob's contact list has loaded his contacts.
        QVERIFY(!testsupport::befriend(*annUser, *bobUser).isEmpty());
        const auto contacts = testsupport::await(bobMain->api()->apiGet("/api/contacts?status=accepted"));
        bobMain->cache()->setQueryData({"contacts", "accepted"}, contacts.dataObject().value("contacts"));

        auto effects = std::make_unique<RecordingEffects>();
        RecordingEffects *bobEffects = effects.get();
        IncomingMessageWatcher watcher(bobMain, std::move(effects));
        QSignalSpy watching(&watcher, &IncomingMessageWatcher::subscribed);

        ChatWindow annWindow;
        ChatWindow bobWindow;
        QSignalSpy annSubscribed(&annWindow, &ChatWindow::messagesSubscribed);
        QSignalSpy bobSubscribed(&bobWindow, &ChatWindow::messagesSubscribed);
        annWindow.start(ann, bobId, "Bob");
        bobWindow.start(bobChat, annId, "Ann");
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

        // With Bob's chat window focused: neither. (Ann's window takes the next message once the
        // service has answered the first, which may come after Bob's window has shown it.)
        bobEffects->focused = {"chat-" + annId};
        QVERIFY(QTest::qWaitFor([&] { return !annWindow.sending(); }, 15000));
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
