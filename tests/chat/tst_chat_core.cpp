// SPDX-License-Identifier: GPL-3.0-or-later
// Conversations and messages without a window: paging, optimistic sending, unread upkeep, the
// message model, the incoming-message watcher's decisions and the typing service.
#include "chatfixture.h"
#include "conversations.h"
#include "emoticons.h"
#include "incomingwatcher.h"
#include "messagelistmodel.h"
#include "messagepages.h"
#include "typingservice.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

struct Pages
{
    StubHttpServer stub;
    std::unique_ptr<client::ClientCore> core;
    std::unique_ptr<Conversations> conversations;
    std::unique_ptr<MessagePages> pages;
    explicit Pages(std::function<StubReply(const StubRequest &)> handler)
    {
        stub.handler = std::move(handler);
        core = makeCore(stub);
        Conversations::applyCacheDefaults(core->cache());
        conversations = std::make_unique<Conversations>(core->api(), core->cache());
        pages = std::make_unique<MessagePages>(conversations.get());
    }
    QStringList ids() const
    {
        QStringList out;
        for (const QJsonValue &m : pages->messages())
            out.append(m.toObject().value("id").toString());
        return out;
    }
};

class RecordingEffects : public WatcherEffects
{
public:
    QStringList log;
    QStringList focused;
    void playNudgeSound() override { log << "nudge-sound"; }
    void announceNudge(const QString &c, const QString &s) override
    {
        log << "NUDGE_RECEIVED " + c + " " + s;
    }
    void playMessageSound() override { log << "message-sound"; }
    void playContactOnlineSound() override { log << "online-sound"; }
    void openToast(const QString &t, const QString &b, const QString &s) override
    {
        log << "toast " + t + "|" + b + "|" + s;
    }
    bool isWindowFocused(const QString &label) const override { return focused.contains(label); }
};

class FakeChannel : public TypingChannel
{
public:
    QList<QJsonObject> *tracked;
    bool *removed;
    FakeChannel(QList<QJsonObject> *t, bool *r) : tracked(t), removed(r) {}
    void track(const QJsonObject &payload) override { tracked->append(payload); }
    void remove() override { *removed = true; }
};

} // namespace

class TestChatCore : public QObject
{
    Q_OBJECT
private slots:
    void paging_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("nextAfterFirst");
        QTest::addColumn<int>("afterSecond");
        QTest::newRow("exactly 50") << 50 << true << 50;
        QTest::newRow("49") << 49 << false << 49;
        QTest::newRow("75") << 75 << true << 75;
    }
    void paging()
    {
        QFETCH(int, count);
        QFETCH(bool, nextAfterFirst);
        QFETCH(int, afterSecond);
        StubConversation conversation(count);
        Pages p([&](const StubRequest &r) {
            return r.path.startsWith("/api/conversations/c1/messages") ? conversation.page(r.path)
                                                                       : StubReply{404, "{}"};
        });
        p.pages->setConversationId("c1");
        QVERIFY(waitFor([&] { return p.pages->hasData(); }));
        const auto first = p.stub.requestsTo("/api/conversations/c1/messages");
        QCOMPARE(first.size(), 1);
        QCOMPARE(first[0].path, QString("/api/conversations/c1/messages?limit=50"));
        QCOMPARE(p.pages->messages().size(), std::min(count, 50));
        // Oldest first, ending with the newest message.
        QCOMPARE(p.ids().last(), QString("m%1").arg(count - 1));
        QCOMPARE(p.pages->hasNextPage(), nextAfterFirst);
        if (!nextAfterFirst)
            return;
        p.pages->fetchNextPage();
        QVERIFY(p.pages->isFetchingNextPage());
        QVERIFY(waitFor([&] { return !p.pages->isFetchingNextPage(); }));
        QCOMPARE(
            p.stub.requestsTo("/api/conversations/c1/messages").last().path,
            QString("/api/conversations/c1/messages?limit=50&beforeMessageId=m%1").arg(count - 50));
        QCOMPARE(p.pages->messages().size(), afterSecond);
        QCOMPARE(p.ids().first(), QString("m0"));
        QVERIFY(!p.pages->hasNextPage());

        // A refresh refetches every loaded page in order.
        const int before = int(p.stub.requests.size());
        p.core->cache()->invalidateQueries(Conversations::messagesPrefix("c1"));
        QVERIFY(waitFor([&] { return !p.pages->fetching(); }));
        QVERIFY(waitFor([&] { return p.stub.requests.size() >= before + 2; }));
        QCOMPARE(p.stub.requests.mid(before).size(), 2);
        QCOMPARE(p.ids().size(), afterSecond);
    }

    void optimisticSend()
    {
        StubConversation conversation(2);
        Pages p([&](const StubRequest &r) {
            if (r.method == "POST" && r.path == "/api/messages") {
                const QJsonObject m = message("m-new", "u1", r.json().value("content").toString());
                conversation.messages.append(m);
                return ok({{"message", m}});
            }
            return r.path.startsWith("/api/conversations/c1/messages") ? conversation.page(r.path)
                                                                       : StubReply{404, "{}"};
        });
        p.pages->setConversationId("c1");
        QVERIFY(waitFor([&] { return p.pages->hasData(); }));
        p.conversations->setClock([] { return qint64(1700000000000); });
        auto sent = p.conversations->sendMessage("c1", "hello there");
        // Shown at once, at the end, before the service has answered.
        QCOMPARE(p.ids(), QStringList({"m0", "m1", "temp-1700000000000"}));
        QCOMPARE(
            p.pages->messages().last().toObject().value("sender").toObject().value("id").toString(),
            QString("u1"));
        QVERIFY(waitFor([&] { return sent.isFinished(); }));
        QVERIFY(sent.result().ok());
        QVERIFY(waitFor([&] { return p.ids() == QStringList({"m0", "m1", "m-new"}); }));
        const QJsonObject body = p.stub.requestsTo("/api/messages").first().json();
        QCOMPARE(body.value("messageType").toString(), QString("text"));
        QCOMPARE(body.value("metadata").toObject(), QJsonObject());
    }

    void failedSendRollsBack()
    {
        StubConversation conversation(3);
        Pages p([&](const StubRequest &r) {
            if (r.method == "POST")
                return refused(413, "Message is too long");
            return r.path.startsWith("/api/conversations/c1/messages") ? conversation.page(r.path)
                                                                       : StubReply{404, "{}"};
        });
        p.pages->setConversationId("c1");
        QVERIFY(waitFor([&] { return p.pages->hasData(); }));
        QTest::ignoreMessage(QtWarningMsg, "Failed to send message: Message is too long");
        auto sent = p.conversations->sendMessage("c1", QString(20000, 'x'));
        QCOMPARE(p.ids().size(), 4);
        QVERIFY(waitFor([&] { return sent.isFinished(); }));
        QCOMPARE(sent.result().error(), QString("Message is too long"));
        QCOMPARE(p.ids(), QStringList({"m0", "m1", "m2"}));
    }

    // Row notices keep the pages up to date without loading them again: a new row asks only for
    // what came after the newest message held, a changed row is applied where it is held. Mixed
    // with the window's own sends (answered before the notice of an earlier row) and a refetch of
    // everything (as after a reconnect), nothing is lost, doubled or out of order.
    void noticesFetchOnlyWhatIsNew()
    {
        StubConversation conversation(60);
        int posted = 0;
        Pages p([&](const StubRequest &r) {
            if (r.method == "POST" && r.path == "/api/messages") {
                // Someone else's message is stored just before this one.
                conversation.add(QString("x%1").arg(posted), "u2");
                return ok({{"message", conversation.add(QString("own%1").arg(posted++), "u1",
                                                        r.json().value("content").toString())}});
            }
            return r.path.startsWith("/api/conversations/c1/messages") ? conversation.page(r.path)
                                                                       : StubReply{404, "{}"};
        });
        const auto notice = [](const QString &type, const QString &id, const QJsonObject &more = {}) {
            QJsonObject row{{"id", id}, {"conversation_id", "c1"}, {"sender_id", "u2"}};
            for (auto it = more.begin(); it != more.end(); ++it)
                row.insert(it.key(), it.value());
            return QJsonObject{{"eventType", type}, {"new", row}};
        };
        const auto reads = [&] { return p.stub.requestsTo("/api/conversations/c1/messages"); };
        const auto whole = [&] {
            int n = 0;
            for (const StubRequest &r : reads())
                n += !r.path.contains("afterMessageId");
            return n;
        };
        const auto settled = [&] {
            return waitFor([&] { return !p.pages->fetching(); }) && (QTest::qWait(50), true);
        };
        // What the pages show is the newest part of the conversation, in its order.
        const auto showsNewest = [&] {
            const QStringList all = conversation.ids();
            return p.ids() == all.mid(all.size() - p.ids().size());
        };
        p.pages->setConversationId("c1");
        QVERIFY(waitFor([&] { return p.pages->hasData(); }));
        QVERIFY(settled());
        QCOMPARE(whole(), 1);

        // Two new rows, the second noticed while the first's request is under way.
        conversation.add("m60", "u2");
        p.pages->applyNotice(notice("INSERT", "m60"));
        conversation.add("m61", "u2");
        p.pages->applyNotice(notice("INSERT", "m61"));
        QVERIFY(waitFor([&] { return p.ids().last() == "m61"; }));
        QVERIFY(settled());
        QCOMPARE(reads().at(1).path, QString("/api/conversations/c1/messages?limit=50&afterMessageId=m59"));
        QVERIFY(reads().size() <= 3);
        QCOMPARE(p.ids().size(), 52);
        QVERIFY(showsNewest());

        // A complete new row shows at once; the request after the newest message fetched follows
        // a moment later, once for the rows of that moment, and fills the gap of a lost notice.
        const int beforeRows = int(reads().size());
        conversation.add("lost", "u2");
        const QJsonObject row = conversation.add("m62", "u2");
        const QJsonObject row2 = conversation.add("m63", "u2");
        for (const QJsonObject &r : {row, row2})
            p.pages->applyNotice(notice("INSERT", r.value("id").toString(),
                                        {{"seq", r.value("seq")}, {"content", r.value("content")},
                                         {"message_type", "text"}}));
        QCOMPARE(p.ids().mid(p.ids().size() - 2), QStringList({"m62", "m63"}));
        QCOMPARE(reads().size(), beforeRows);
        QVERIFY(waitFor([&] { return p.ids().contains("lost"); }));
        QVERIFY(settled());
        QCOMPARE(reads().size(), beforeRows + 1);
        QCOMPARE(reads().last().path, QString("/api/conversations/c1/messages?limit=50&afterMessageId=m61"));
        QVERIFY(showsNewest());

        // A changed row is applied as it comes; one older than the pages changes nothing.
        const int before = int(reads().size());
        p.pages->applyNotice(notice("UPDATE", "m58", {{"read_at", "2025-01-03T00:06:00.000Z"}, {"seq", 59}}));
        p.pages->applyNotice(notice("UPDATE", "m2", {{"read_at", "2025-01-03T00:06:00.000Z"}, {"seq", 3}}));
        const QJsonObject m58 = p.pages->messages().at(p.ids().indexOf("m58")).toObject();
        QCOMPARE(m58.value("readAt").toString(), QString("2025-01-03T00:06:00.000Z"));
        QCOMPARE(m58.value("content").toString(), QString("message 58"));
        QVERIFY(settled());
        QCOMPARE(reads().size(), before);

        // The answer to a send comes before the notice of the row stored just before it: that row
        // is still fetched, and the own message moves behind it. Its own notice asks for nothing.
        auto sent = p.conversations->sendMessage("c1", "mine");
        QVERIFY(waitFor([&] { return sent.isFinished(); }));
        QCOMPARE(p.ids().last(), QString("own0"));
        p.pages->applyNotice(notice("INSERT", "x0"));
        p.pages->applyNotice(notice("INSERT", "own0"));
        QVERIFY(waitFor([&] { return p.ids().contains("x0"); }));
        QVERIFY(settled());
        QVERIFY(showsNewest());

        // Everything refetched (a reconnect's catch-up), then the next row comes incrementally.
        p.core->cache()->invalidateQueries({});
        QVERIFY(settled());
        QCOMPARE(whole(), 2);
        QCOMPARE(p.ids().size(), 50);
        QVERIFY(showsNewest());
        conversation.add("m64", "u2");
        p.pages->applyNotice(notice("INSERT", "m64"));
        QVERIFY(waitFor([&] { return p.ids().last() == "m64"; }));
        QVERIFY(settled());
        QCOMPARE(whole(), 2);
        QVERIFY(showsNewest());
        QVERIFY(p.pages->hasNextPage()); // the older messages are still there to load
    }

    // A window open for long keeps as many pages as it loaded, the newest ones, and pages older
    // from the oldest message it kept.
    void longOpenWindowKeepsItsPages()
    {
        StubConversation conversation(60);
        Pages p([&](const StubRequest &r) {
            return r.path.startsWith("/api/conversations/c1/messages") ? conversation.page(r.path)
                                                                       : StubReply{404, "{}"};
        });
        const auto showsNewest = [&] {
            const QStringList all = conversation.ids();
            return p.ids() == all.mid(all.size() - p.ids().size());
        };
        p.pages->setConversationId("c1");
        QVERIFY(waitFor([&] { return p.pages->hasData() && !p.pages->fetching(); }));
        for (int i = 0; i < 130; ++i) {
            const QString id = QString("n%1").arg(i);
            conversation.add(id, "u2");
            p.pages->applyNotice({{"eventType", "INSERT"}, {"new", QJsonObject{{"id", id}, {"sender_id", "u2"}}}});
            if (i % 10 == 9)
                QVERIFY(waitFor([&] { return p.ids().last() == id; }));
            QVERIFY(p.ids().size() < 100);
        }
        QVERIFY(showsNewest());
        QCOMPARE(p.ids().size(), 80); // a page, and 30 since
        QVERIFY(p.pages->hasNextPage());
        p.pages->fetchNextPage();
        QVERIFY(waitFor([&] { return !p.pages->isFetchingNextPage(); }));
        QCOMPARE(p.stub.requestsTo("/api/conversations/c1/messages").last().path,
                 QString("/api/conversations/c1/messages?limit=50&beforeMessageId=n50"));
        QCOMPARE(p.ids().size(), 130);
        QVERIFY(showsNewest());
    }

    void sendBeforePagesLoadedShowsNoEntry()
    {
        Pages p([&](const StubRequest &r) {
            if (r.method == "POST")
                return ok({{"message", message("m9", "u1")}});
            return StubReply{404, "{}"};
        });
        auto sent = p.conversations->sendMessage("c1", "early");
        QVERIFY(!p.core->cache()->getQueryData(Conversations::messagesKey("c1")));
        QVERIFY(waitFor([&] { return sent.isFinished(); }));
        QVERIFY(sent.result().ok());
    }

    void unreadUpkeep_data()
    {
        QTest::addColumn<QJsonValue>("before"); // null: nothing cached
        QTest::addColumn<QJsonObject>("notice");
        QTest::addColumn<QJsonObject>("after");
        auto notice = [](const QString &type, const QJsonValue &oldRead,
                         const QJsonValue &newRead) {
            QJsonObject old;
            if (!oldRead.isUndefined())
                old.insert("read_at", oldRead);
            return QJsonObject{{"eventType", type},
                               {"new", QJsonObject{{"sender_id", "s1"}, {"read_at", newRead}}},
                               {"old", old}};
        };
        const QJsonValue none(QJsonValue::Null);
        QTest::newRow("insert, nothing cached")
            << none << notice("INSERT", QJsonValue::Undefined, none) << QJsonObject{{"s1", 1}};
        QTest::newRow("insert adds")
            << QJsonValue(QJsonObject{{"s1", 2}, {"s2", 1}})
            << notice("INSERT", QJsonValue::Undefined, none) << QJsonObject{{"s1", 3}, {"s2", 1}};
        QTest::newRow("read removes the last")
            << QJsonValue(QJsonObject{{"s1", 1}}) << notice("UPDATE", none, "2025-01-03T00:05:00Z")
            << QJsonObject{};
        QTest::newRow("read subtracts")
            << QJsonValue(QJsonObject{{"s1", 3}}) << notice("UPDATE", none, "2025-01-03T00:05:00Z")
            << QJsonObject{{"s1", 2}};
        QTest::newRow("old row without read_at counts as unread")
            << QJsonValue(QJsonObject{{"s1", 1}})
            << notice("UPDATE", QJsonValue::Undefined, "2025-01-03T00:05:00Z") << QJsonObject{};
        QTest::newRow("read time changed")
            << QJsonValue(QJsonObject{{"s1", 2}})
            << notice("UPDATE", "2025-01-01T00:00:00Z", "2025-01-03T00:05:00Z")
            << QJsonObject{{"s1", 2}};
        QTest::newRow("never below zero")
            << QJsonValue(QJsonObject{{"s2", 1}}) << notice("UPDATE", none, "2025-01-03T00:05:00Z")
            << QJsonObject{{"s2", 1}};
        QTest::newRow("update, nothing cached")
            << none << notice("UPDATE", none, "2025-01-03T00:05:00Z") << QJsonObject{};
    }
    void unreadUpkeep()
    {
        QFETCH(QJsonValue, before);
        QFETCH(QJsonObject, notice);
        QFETCH(QJsonObject, after);
        client::QueryCache cache;
        Conversations conversations(nullptr, &cache);
        if (!before.isNull())
            cache.setQueryData(Conversations::unreadCountsKey(), before);
        conversations.applyUnreadNotice(notice);
        QCOMPARE(cache.getQueryData(Conversations::unreadCountsKey())->toObject(), after);
    }

    void modelFollowsPages()
    {
        MessageListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.setMessages({message("m2", "u2"), message("m3", "u2")});
        model.setMessages(
            {message("m0", "u2"), message("m1", "u2"), message("m2", "u2"), message("m3", "u2")});
        QCOMPARE(inserted.last().at(1).toInt(), 0); // older page at the top
        QCOMPARE(inserted.last().at(2).toInt(), 1);
        model.setMessages({message("m0", "u2"), message("m1", "u2"), message("m2", "u2"),
                           message("m3", "u2"), message("temp-1", "u1")});
        QCOMPARE(inserted.last().at(1).toInt(), 4); // new message at the end
        model.setMessages({message("m0", "u2"), message("m1", "u2"), message("m2", "u2"),
                           message("m3", "u2"), message("m4", "u1")});
        QCOMPARE(removed.last().at(1).toInt(), 4); // stored message replaces the optimistic one
        QCOMPARE(model.data(model.index(4), MessageListModel::MessageIdRole).toString(),
                 QString("m4"));
        QCOMPARE(reset.size(), 0);

        // A full newest page: a new message pushes the oldest one out. Only those two rows change.
        removed.clear();
        inserted.clear();
        model.setMessages({message("m1", "u2"), message("m2", "u2"), message("m3", "u2"),
                           message("m4", "u1"), message("m5", "u2")});
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed.first().at(1).toInt(), 0);
        QCOMPARE(removed.first().at(2).toInt(), 0);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 4);
        QCOMPARE(inserted.first().at(2).toInt(), 4);
        // Rows out of order are replaced from the first difference on; the rows follow the pages.
        model.setMessages(
            {message("m1", "u2"), message("m3", "u2"), message("m2", "u2"), message("m6", "u2")});
        QStringList ids;
        for (int i = 0; i < model.rowCount(); ++i)
            ids << model.data(model.index(i), MessageListModel::MessageIdRole).toString();
        QCOMPARE(ids, QStringList({"m1", "m3", "m2", "m6"}));
        model.setMessages({});
        QCOMPARE(model.rowCount(), 0);
    }

    void modelRoles()
    {
        MessageListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setParticipants({QJsonObject{{"id", "u2"}, {"displayName", "Ann"}}});
        QJsonObject markup =
            message("a", "u2", "<b>bold</b> <a href=\"javascript:x()\">x</a>\nnext :)");
        markup.insert("metadata", QJsonObject{{"formatting",
                                               QJsonObject{{"bold", true}, {"color", "#FF0000"}}}});
        QJsonObject image = message("b", "u9", "Handwriting");
        image.insert("messageType", "image");
        image.insert("metadata", QJsonObject{{"imageData", "javascript:alert(1)"}});
        QJsonObject system = message("c", "u2", "Call ended");
        system.insert("messageType", "system");
        QJsonObject badColor = message("d", "u2", "x");
        badColor.insert("metadata",
                        QJsonObject{{"formatting", QJsonObject{{"color", "red;font-size:99px"}}}});
        model.setMessages({markup, image, system, badColor});

        QCOMPARE(model.data(model.index(0), MessageListModel::HeaderRole).toString(),
                 QString("Ann says:"));
        const QVariantList runs = model.data(model.index(0), MessageListModel::RunsRole).toList();
        QString text;
        QStringList kinds;
        for (const QVariant &run : runs) {
            text += run.toMap().value("text").toString();
            kinds << run.toMap().value("kind").toString();
        }
        // The markup stays literal text; the line break becomes a space; ":)" is a picture.
        QCOMPARE(text, QString("<b>bold</b> <a href=\"javascript:x()\">x</a> next :)"));
        QCOMPARE(kinds.last(), QString("emoticon"));
        QCOMPARE(kinds.count("emoticon"), client::parseEmoticons(text).size());
        QVERIFY(model.data(model.index(0), MessageListModel::BoldRole).toBool());
        QCOMPARE(model.data(model.index(0), MessageListModel::ColorRole).toString(),
                 QString("#FF0000"));
        // Unknown sender, "sends" for pictures, and only picture data URLs load.
        QCOMPARE(model.data(model.index(1), MessageListModel::HeaderRole).toString(),
                 QString("Unknown sends:"));
        QCOMPARE(model.data(model.index(1), MessageListModel::KindRole).toString(),
                 QString("image"));
        QCOMPARE(model.data(model.index(1), MessageListModel::ImageSourceRole).toString(),
                 QString());
        QCOMPARE(model.data(model.index(2), MessageListModel::HeaderRole).toString(), QString());
        QCOMPARE(model.data(model.index(3), MessageListModel::ColorRole).toString(),
                 QString("#000000"));
    }

    void watcherDecisions_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QStringList>("focused");
        QTest::addColumn<QStringList>("expected");
        const QJsonObject fromAnn{{"sender_id", "u2"},
                                  {"conversation_id", "c1"},
                                  {"content", "hi & <b>"},
                                  {"metadata", QJsonObject()}};
        QJsonObject nudge = fromAnn;
        nudge.insert("metadata", QJsonObject{{"action", "nudge"}});
        QJsonObject fromBot = fromAnn;
        fromBot.insert("sender_id", "bot1");
        QJsonObject fromStranger = fromAnn;
        fromStranger.insert("sender_id", "u7");
        fromStranger.remove("content");
        QTest::newRow("nudge") << nudge << QStringList()
                               << QStringList({"nudge-sound", "NUDGE_RECEIVED c1 u2"});
        QTest::newRow("nudge while focused")
            << nudge << QStringList({"chat-u2"})
            << QStringList({"nudge-sound", "NUDGE_RECEIVED c1 u2"});
        QTest::newRow("contact, window not focused")
            << fromAnn << QStringList({"chat-u9"})
            << QStringList({"message-sound", "toast Ann Lee says:|hi & <b>|u2"});
        QTest::newRow("contact, window focused")
            << fromAnn << QStringList({"chat-u2"}) << QStringList();
        QTest::newRow("bot") << fromBot << QStringList()
                             << QStringList({"message-sound", "toast Helper says:|hi & <b>|bot1"});
        QTest::newRow("unknown sender")
            << fromStranger << QStringList()
            << QStringList({"message-sound", "toast Unknown says:||u7"});
    }
    void watcherDecisions()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QStringList, focused);
        QFETCH(QStringList, expected);
        StubHttpServer stub;
        stub.handler = [](const StubRequest &) { return StubReply{404, "{}"}; };
        auto core = makeCore(stub);
        core->cache()->setQueryData(
            {"contacts", "accepted"},
            QJsonArray{QJsonObject{
                {"id", "k2"},
                {"status", "accepted"},
                {"contactUser", QJsonObject{{"id", "u2"}, {"displayName", "Ann Lee"}}}}});
        core->cache()->setQueryData(
            {"bots"}, QJsonArray{QJsonObject{{"id", "bot1"}, {"displayName", "Helper"}}});
        auto effects = std::make_unique<RecordingEffects>();
        RecordingEffects *log = effects.get();
        log->focused = focused;
        IncomingMessageWatcher watcher(core.get(), std::move(effects));
        QCOMPARE(watcher.userId(), QString("u1"));
        watcher.handleNewMessage(row);
        QCOMPARE(log->log, expected);
    }

    // A contact coming online is announced once a minute at most, with the sign-in sound and a
    // toast; other changes, strangers and the user's own row announce nothing.
    void contactSignInIsAnnounced()
    {
        StubHttpServer stub;
        stub.handler = [](const StubRequest &) { return StubReply{404, "{}"}; };
        auto core = makeCore(stub);
        core->cache()->setQueryData(
            {"contacts", "accepted"},
            QJsonArray{QJsonObject{{"id", "k2"},
                                   {"status", "accepted"},
                                   {"contactUser", QJsonObject{{"id", "u2"},
                                                               {"displayName", "Ann Lee"},
                                                               {"presenceStatus", "offline"},
                                                               {"personalMessage", "back!"}}}}});
        auto effects = std::make_unique<RecordingEffects>();
        RecordingEffects *log = effects.get();
        IncomingMessageWatcher watcher(core.get(), std::move(effects));
        qint64 now = 1'000'000;
        watcher.setClock([&now] { return now; });
        const auto row = [](const QString &id, const QString &status) {
            return QJsonObject{{"id", id}, {"presence_status", status}};
        };
        const QStringList announced{"online-sound", "toast Ann Lee has just signed in|back!|u2"};

        watcher.handleUserRow(row("u3", "online"), row("u3", "offline")); // not a contact
        watcher.handleUserRow(row("u1", "online"), row("u1", "offline")); // the user's own
        watcher.handleUserRow(row("u2", "away"), row("u2", "online"));    // already online
        watcher.handleUserRow(row("u2", "appear_offline"), row("u2", "offline"));
        QCOMPARE(log->log, QStringList());
        watcher.handleUserRow(row("u2", "online"), row("u2", "offline"));
        QCOMPARE(log->log, announced);
        // Off and on again within the minute: once only; after it, again.
        now += 30'000;
        watcher.handleUserRow(row("u2", "busy"), row("u2", "offline"));
        QCOMPARE(log->log, announced);
        now += 31'000;
        watcher.handleUserRow(row("u2", "online"), row("u2", "offline"));
        QCOMPARE(log->log, announced + announced);
        // Without the row before the change, the list's status tells (offline here).
        now += 61'000;
        watcher.handleUserRow(row("u2", "online"), {});
        QCOMPARE(log->log.size(), 6);
    }

    void typingTrueFalseTrueAndTimeout()
    {
        QList<QJsonObject> tracked;
        bool removed = false;
        TypingChannel::Events events;
        QList<std::pair<int, std::function<void()>>> timers;
        QList<bool> cancelled;
        qint64 now = 1000;
        TypingService typing(
            [&](const QString &name, const QString &key,
                TypingChannel::Events e) -> std::unique_ptr<TypingChannel> {
                [&] {
                    QCOMPARE(name, QString("conversation:c1"));
                    QCOMPARE(key, QString("u1"));
                }();
                events = e;
                return std::make_unique<FakeChannel>(&tracked, &removed);
            },
            [&](int ms, std::function<void()> fire) -> std::function<void()> {
                const qsizetype index = timers.size();
                timers.append({ms, fire});
                cancelled.append(false);
                return [&cancelled, index] { cancelled[index] = true; };
            },
            [&] { return now; });

        QList<QList<TypingUser>> seen;
        auto unsubscribe = typing.subscribeToTyping(
            "c1", "u1", [&](const QList<TypingUser> &u) { seen.append(u); });
        events.subscribed();
        QCOMPARE(tracked.size(), 1);
        QCOMPARE(tracked[0].value("isTyping").toBool(), false);

        auto states = [&] {
            QList<bool> out;
            for (const QJsonObject &t : tracked.mid(1))
                out.append(t.value("isTyping").toBool());
            return out;
        };
        typing.setTyping("c1", "u1", true);
        typing.setTyping("c1", "u1", false);
        now = 2000;
        typing.setTyping("c1", "u1", true);
        QCOMPARE(states(), QList<bool>({true, false, true}));
        QCOMPARE(tracked.last().value("lastTypingAt").toDouble(), 2000.0);
        QCOMPARE(timers.size(), 2);
        QCOMPARE(timers[1].first, 3000);
        QVERIFY(cancelled[0]); // the second true restarted the timer
        timers[1].second();    // three seconds after the last true
        QCOMPARE(states(), QList<bool>({true, false, true, false}));
        QCOMPARE(typing.pendingTimeouts(), 0);

        // Presence sync: others who type, not the own user.
        events.sync(QJsonObject{
            {"u1", QJsonArray{QJsonObject{{"userId", "u1"}, {"isTyping", true}}}},
            {"u2",
             QJsonArray{QJsonObject{{"userId", "u2"}, {"isTyping", true}, {"lastTypingAt", 5}}}},
            {"u3", QJsonArray{QJsonObject{{"userId", "u3"}, {"isTyping", false}}}}});
        QCOMPARE(seen.size(), 1);
        QCOMPARE(seen[0], QList<TypingUser>({TypingUser{"u2", true, 5}}));

        typing.setTyping("c1", "u1", true);
        typing.unsubscribeFromTyping("c1");
        QVERIFY(removed);
        QVERIFY(cancelled.last());
        QTest::ignoreMessage(QtWarningMsg, "Channel not found for conversation: c1");
        typing.setTyping("c1", "u1", true);
        unsubscribe();
    }
};

QTEST_MAIN(TestChatCore)
#include "tst_chat_core.moc"
