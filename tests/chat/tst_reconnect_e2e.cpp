// SPDX-License-Identifier: GPL-3.0-or-later
// Nothing lost across a realtime gap, against a real tolvan-server: messages sent while a user's
// connection was away show in the open chat window and the unread counts once it is back, with one
// toast for all of them; channels the service closes because their token expired join again with
// a fresh one, on every window of the user's core.
#include "apiclient.h"
#include "authclient.h"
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
                       // Both windows' first page of messages is in, so a later row can
                       // only have come over the realtime connection or its catch-up.
                       return !watching.isEmpty() && !senderJoined.isEmpty() &&
                              !receiverJoined.isEmpty() && senderWindow.canSendHandwriting() &&
                              receiverWindow.canSendHandwriting() && !senderWindow.loading() &&
                              !receiverWindow.loading();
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
    // A service whose access tokens live a few seconds.
    testsupport::TestUsers shortTokens{testsupport::TestUsers::Windows::WithoutHost};
    static constexpr int kTokenSeconds = 3;

    static QStringList channelsNotJoined(client::RealtimeClient *realtime)
    {
        QStringList names;
        for (client::RealtimeChannel *channel : realtime->channels())
            if (channel->state() != client::RealtimeChannel::State::Joined)
                names << channel->name();
        return names;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(users.start(), qPrintable(users.errorString()));
        shortTokens.server().setEnvironment(
            {QStringLiteral("TOLVAN_JWT_EXPIRY_SECONDS=%1").arg(kTokenSeconds)});
        QVERIFY2(shortTokens.start(), qPrintable(shortTokens.errorString()));
    }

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

    // Both sides sending at once, before and during a gap in the receiver's connection: each
    // window ends with exactly the service's messages, in the service's order.
    void burstsOnBothSidesKeepTheServiceOrder()
    {
        Pair p;
        QVERIFY(p.start(users, "Eve", "Fay"));
        const QString id = p.senderWindow.conversationId();
        const auto stored = [&] {
            const auto r = testsupport::await(p.sender->core.api()->apiGet(
                QStringLiteral("/api/conversations/%1/messages?limit=100").arg(id)));
            QStringList out;
            const QJsonArray list = r.dataObject().value("messages").toArray();
            for (qsizetype i = list.size() - 1; i >= 0; --i)
                out << list.at(i).toObject().value("content").toString();
            return out;
        };
        const auto shown = [](ChatWindow &w) {
            QStringList out;
            for (int row = 0; row < w.messages()->rowCount(); ++row)
                out << w.messages()->messageAt(row).value("content").toString();
            return out;
        };
        Conversations fromSender(p.sender->core.api(), p.sender->core.cache());
        Conversations fromReceiver(p.receiver->core.api(), p.receiver->core.cache());
        const auto burst = [&](const QString &tag) {
            QList<QFuture<Result<QJsonObject>>> sends;
            for (int i = 0; i < 4; ++i) {
                sends << fromSender.sendMessage(id, QStringLiteral("%1 e%2").arg(tag).arg(i));
                sends << fromReceiver.sendMessage(id, QStringLiteral("%1 f%2").arg(tag).arg(i));
            }
            bool ok = true;
            for (auto &sent : sends)
                ok = bool(testsupport::await(sent)) && ok;
            return ok;
        };
        const auto bothShow = [&](const QStringList &all) {
            return QTest::qWaitFor(
                [&] { return shown(p.senderWindow) == all && shown(p.receiverWindow) == all; },
                15'000);
        };

        QVERIFY(burst("live"));
        QStringList all = stored();
        QCOMPARE(all.size(), 8);
        QVERIFY2(bothShow(all), qPrintable(shown(p.receiverWindow).join(", ")));

        client::RealtimeClient *realtime = p.receiver->core.realtime();
        realtime->disconnectSocket();
        QVERIFY(burst("away"));
        realtime->connectSocket();
        all = stored();
        QCOMPARE(all.size(), 16);
        QVERIFY2(bothShow(all), qPrintable(shown(p.receiverWindow).join(", ")));
        QTest::qWait(300);
        QCOMPARE(shown(p.receiverWindow), all);
        QCOMPARE(shown(p.senderWindow), all);
    }

    void channelsKeepUpWithExpiringTokens_data()
    {
        QTest::addColumn<bool>("autoRefresh");
        // The everyday path: fresh tokens pushed to the joined channels before the old run out.
        QTest::newRow("refreshed in time") << true;
        // A machine that slept through its refresh: the service closes every channel for its
        // token, and each joins again with a fresh one.
        QTest::newRow("slept through the refresh") << false;
    }

    void channelsKeepUpWithExpiringTokens()
    {
        QFETCH(bool, autoRefresh);
        Pair p;
        QVERIFY(p.start(shortTokens, "Cid", "Dee"));
        client::RealtimeClient *realtime = p.receiver->core.realtime();
        const int channelCount = realtime->channels().size();
        QVERIFY(channelCount >= 4); // the watcher's and the chat window's channels
        QCOMPARE(channelsNotJoined(realtime), QStringList());

        client::AuthClient *auth = p.receiver->core.auth();
        auth->setAutoRefresh(autoRefresh);
        int refreshes = 0;
        connect(auth, &client::AuthClient::authStateChanged, this, [&](const QString &event) {
            refreshes += event == QLatin1String("TOKEN_REFRESHED");
        });
        QSet<client::RealtimeChannel *> rejoined;
        connect(realtime, &client::RealtimeClient::channelRejoined, this,
                [&](client::RealtimeChannel *channel) { rejoined.insert(channel); });
        QStringList sent;
        // Three lifetimes of a token, a message in each.
        for (int round = 1; round <= 3; ++round) {
            rejoined.clear();
            const QString text = QStringLiteral("round %1").arg(round);
            QVERIFY(p.send(*p.sender, text));
            sent << text;
            if (autoRefresh)
                QTest::qWait(kTokenSeconds * 1000);
            else
                QVERIFY2(QTest::qWaitFor([&] { return rejoined.size() == channelCount; },
                                         (kTokenSeconds + 10) * 1000),
                         qPrintable(QStringLiteral("round %1: %2 of %3 channels rejoined; not "
                                                   "joined: %4")
                                        .arg(round)
                                        .arg(rejoined.size())
                                        .arg(channelCount)
                                        .arg(channelsNotJoined(realtime).join(", "))));
            QVERIFY2(QTest::qWaitFor([&] { return channelsNotJoined(realtime).isEmpty(); },
                                     (kTokenSeconds + 10) * 1000),
                     qPrintable(QStringLiteral("round %1, not joined: %2")
                                    .arg(round)
                                    .arg(channelsNotJoined(realtime).join(", "))));
            QVERIFY2(p.receiver->core.auth()->currentSession().has_value(),
                     "the session ended on the way");
            QVERIFY(p.sender->core.auth()->currentSession().has_value());
        }

        // Refreshed as the tokens ran out (or just before), not over and over: a token that lives
        // less than the usual margin before expiry is not "expiring" from the moment it is issued.
        QVERIFY2(refreshes >= 3 && refreshes <= 20, qPrintable(QString::number(refreshes)));

        // Live on the current token: a message arrives as it is sent, in the chat window and as a
        // toast from the main window's watcher, after all the earlier ones.
        QVERIFY(p.send(*p.sender, "live"));
        sent << "live";
        QVERIFY(QTest::qWaitFor(
            [&] { return p.receiverWindow.messages()->rowCount() == sent.size(); }, 15'000));
        QStringList contents;
        for (int row = 0; row < sent.size(); ++row)
            contents << p.receiverWindow.messages()->messageAt(row).value("content").toString();
        QCOMPARE(contents, sent);
        QVERIFY(QTest::qWaitFor(
            [&] { return p.effects->log.contains("toast Cid says:|live|" + p.sender->userId); },
            15'000));
        QCOMPARE(channelsNotJoined(realtime), QStringList());
    }
};

QTEST_MAIN(TestReconnectEndToEnd)
#include "tst_reconnect_e2e.moc"
