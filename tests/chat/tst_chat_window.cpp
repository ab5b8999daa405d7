// The chat window's behaviour without a view: texts, composer keys and formatting, emoticon
// insertion, typing through the composer, sending and refusals, blocking state.
#include "chatfixture.h"
#include "chattext.h"
#include "chatwindow.h"
#include "composer.h"
#include "conversations.h"
#include "messagelistmodel.h"
#include "typingservice.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

/// A chat window with Ann (u2) over a stub service.
struct Window
{
    StubHttpServer stub;
    StubConversation history{3};
    QJsonArray blocked;
    std::function<StubReply(const StubRequest &)> onPost;
    std::unique_ptr<client::ClientCore> core;
    ChatWindow chat;
    explicit Window(const QString &contactName = "Ann")
    {
        stub.handler = [this](const StubRequest &r) {
            if (r.method == "POST" && r.path == "/api/conversations")
                return ok({{"conversation", conversation()}});
            if (r.method == "GET" && r.path.startsWith("/api/conversations/c1/messages"))
                return history.page(r.path);
            if (r.method == "PUT" && r.path == "/api/conversations/c1/read")
                return ok({{"markedCount", 0}});
            if (r.method == "GET" && r.path == "/api/contacts?status=blocked")
                return ok({{"contacts", blocked}});
            if (r.method == "POST" && onPost)
                return onPost(r);
            return StubReply{404, "{}"};
        };
        core = makeCore(stub);
        chat.start(core.get(), "u2", contactName);
    }
    bool ready() { return waitFor([&] { return chat.canSendHandwriting() && chat.messages()->rowCount() == 3; }); }
};

} // namespace

class TestChatWindow : public QObject
{
    Q_OBJECT
private slots:
    void statusLine_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("just after midnight") << QDateTime(QDate(2025, 1, 3), QTime(0, 5))
                                             << "Last message received at 12:05 AM on 1/3/2025.";
        QTest::newRow("noon") << QDateTime(QDate(2025, 11, 30), QTime(12, 0)) << "Last message received at 12:00 PM on 11/30/2025.";
        QTest::newRow("evening") << QDateTime(QDate(2024, 7, 4), QTime(23, 59)) << "Last message received at 11:59 PM on 7/4/2024.";
    }
    void statusLine()
    {
        QFETCH(QDateTime, local);
        QFETCH(QString, expected);
        QCOMPARE(chattext::lastReceivedLine(local), expected);
        QJsonObject m{{"createdAt", local.toUTC().toString(Qt::ISODateWithMs)}};
        QCOMPARE(chattext::statusLine(m), expected);
        QCOMPARE(chattext::statusLine({}), QString("No messages received yet."));
    }

    void texts()
    {
        QCOMPARE(chattext::typingText({"ann"}), QString("ann is typing..."));
        QCOMPARE(chattext::typingText({"ann", "bob"}), QString("ann and bob are typing..."));
        QCOMPARE(chattext::typingText({"ann", "bob", "cy"}), QString("Multiple people are typing..."));
        QCOMPARE(chattext::typingText({}), QString());
        QCOMPARE(chattext::presenceBanner("Ann", "online"), QString());
        QCOMPARE(chattext::presenceBanner("Ann", "away"),
                 QString("Ann may not reply because his or her status is set to away"));
        QCOMPARE(chattext::presenceBanner("Ann", "appear_offline"),
                 QString("Ann appears to be offline. Messages you send will be delivered when they sign in."));
        // Tooltip precedence: in a call, then blocked, then offline.
        QCOMPARE(chattext::callTooltip(true, true, false, false, false), QString("Start video call"));
        QCOMPARE(chattext::callTooltip(false, true, false, false, false), QString("Start voice call"));
        QCOMPARE(chattext::callTooltip(true, false, true, true, true), QString("You are already in a call"));
        QCOMPARE(chattext::callTooltip(true, false, false, true, true), QString("Cannot call blocked contact"));
        QCOMPARE(chattext::callTooltip(false, false, false, false, true), QString("Contact is offline"));
    }

    void formattingKeysAndPalette()
    {
        Composer composer;
        QSignalSpy send(&composer, &Composer::sendRequested);
        QVERIFY(composer.handleKey(Qt::Key_Return, Qt::NoModifier));
        QVERIFY(composer.handleKey(Qt::Key_Enter, Qt::KeypadModifier));
        QCOMPARE(send.size(), 2);
        QVERIFY(!composer.handleKey(Qt::Key_Return, Qt::ShiftModifier));  // a line break goes in
        QCOMPARE(send.size(), 2);
        QVERIFY(composer.handleKey(Qt::Key_B, Qt::ControlModifier));
        QVERIFY(composer.handleKey(Qt::Key_I, Qt::MetaModifier));
        QVERIFY(composer.bold() && composer.italic());
        QVERIFY(!composer.handleKey(Qt::Key_B, Qt::NoModifier));
        QVERIFY(composer.handleKey(Qt::Key_B, Qt::ControlModifier));
        QVERIFY(!composer.bold());
        QCOMPARE(composer.formattingRecord(), QJsonObject({{"bold", false}, {"italic", true}}));

        QCOMPARE(composer.palette().size(), 12);
        composer.setFormatPopupOpen(true);
        composer.setPaletteOpen(true);
        composer.chooseColor("#FF0000");
        QCOMPARE(composer.color(), QString("#FF0000"));
        QVERIFY(!composer.paletteOpen());
        QVERIFY(composer.formatPopupOpen());
        composer.chooseColor("#FF0000");  // the current colour again clears it
        QCOMPARE(composer.color(), QString());
        composer.resetToBlack();
        QCOMPARE(composer.color(), QString("#000000"));
        composer.resetToBlack();  // black when black is current clears it too
        QCOMPARE(composer.color(), QString());
        composer.toggleItalic();
        QCOMPARE(composer.formattingRecord(), QJsonObject());
        composer.setFormatPopupOpen(false);
        QVERIFY(!composer.paletteOpen());
    }

    void emoticonInsertion_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<int>("caret");
        QTest::newRow("at the caret") << "hello world" << 5 << 5 << "hello:)  world" << 8;
        QTest::newRow("over a selection") << "hello world" << 6 << 11 << "hello :) " << 9;
        QTest::newRow("selection made backwards") << "hello world" << 11 << 6 << "hello :) " << 9;
        QTest::newRow("empty box") << "" << 0 << 0 << ":) " << 3;
    }
    void emoticonInsertion()
    {
        QFETCH(QString, text);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, expected);
        QFETCH(int, caret);
        Composer composer;
        composer.setText(text);
        composer.setEmoticonPickerOpen(true);
        QSignalSpy caretSpy(&composer, &Composer::caretRequested);
        QCOMPARE(composer.insertEmoticon("regular_smile", start, end), caret);
        QCOMPARE(composer.text(), expected);
        QVERIFY(!composer.emoticonPickerOpen());
        QCOMPARE(caretSpy.last().at(0).toInt(), caret);
        QCOMPARE(composer.insertEmoticon("no-such-emoticon", 0, 0), -1);
    }

    void typingFromComposer()
    {
        Window w;
        QList<QJsonObject> tracked;
        class Channel : public TypingChannel
        {
        public:
            QList<QJsonObject> *out;
            explicit Channel(QList<QJsonObject> *o) : out(o) {}
            void track(const QJsonObject &p) override { out->append(p); }
            void remove() override {}
        };
        auto *typing = new TypingService(
            [&](const QString &, const QString &, TypingChannel::Events) { return std::make_unique<Channel>(&tracked); },
            [](int, std::function<void()>) { return std::function<void()>([] {}); }, [] { return qint64(1); }, &w.chat);
        // The service is swapped in before the conversation is known.
        w.chat.setTypingService(typing);
        QVERIFY(w.ready());
        Composer *c = w.chat.composer();
        c->setText("h");
        c->setText("hi");
        c->setText("");
        c->setText("x");
        QList<bool> states;
        for (const QJsonObject &t : tracked)
            states.append(t.value("isTyping").toBool());
        QCOMPARE(states, QList<bool>({true, false, true}));
    }

    void sendTypedMessage()
    {
        Window w;
        QJsonObject posted;
        w.onPost = [&](const StubRequest &r) {
            posted = r.json();
            const QJsonObject m = message("m-new", "u1", posted.value("content").toString());
            w.history.messages.append(m);
            return ok({{"message", m}});
        };
        QVERIFY(w.ready());
        QSignalSpy scrolled(&w.chat, &ChatWindow::scrollToBottomRequested);
        QCOMPARE(w.chat.title(), QString("Ann - Conversation"));
        w.chat.composer()->toggleBold();
        w.chat.composer()->setText("   ");
        QVERIFY(!w.chat.canSend());
        w.chat.composer()->setText("  hey :) you\n ");
        QVERIFY(w.chat.canSend());
        w.chat.send();
        QVERIFY(w.chat.sending());
        QVERIFY(!w.chat.canSend());
        QCOMPARE(w.chat.messages()->rowCount(), 4);  // the optimistic entry
        QVERIFY(waitFor([&] { return !w.chat.sending(); }));
        QCOMPARE(w.chat.composer()->text(), QString());
        QCOMPARE(posted.value("content").toString(), QString("hey :) you"));
        QCOMPARE(posted.value("metadata").toObject().value("emoticons").toArray(),
                 QJsonArray({QJsonObject{{"position", 4}, {"code", "regular_smile"}}}));
        QCOMPARE(posted.value("metadata").toObject().value("formatting").toObject(),
                 QJsonObject({{"bold", true}, {"italic", false}}));
        QVERIFY(waitFor([&] { return w.chat.messages()->messageAt(3).value("id").toString() == "m-new"; }));
        QVERIFY(scrolled.size() >= 1);
    }

    void refusedSendsKeepTheComposer()
    {
        Window w;
        w.onPost = [](const StubRequest &) { return refused(413, "Message is too long"); };
        QVERIFY(w.ready());
        const QString typed(20000, 'x');
        w.chat.composer()->setText(typed);
        QTest::ignoreMessage(QtWarningMsg, "Failed to send message: Message is too long");
        w.chat.send();
        QVERIFY(waitFor([&] { return !w.chat.sending(); }));
        QCOMPARE(w.chat.composer()->text(), typed);
        QCOMPARE(w.chat.messages()->rowCount(), 3);

        QSignalSpy cleared(&w.chat, &ChatWindow::handwritingSent);
        QTest::ignoreMessage(QtWarningMsg, "Failed to send message: Message is too long");
        QTest::ignoreMessage(QtWarningMsg, "Failed to send handwriting: Message is too long");
        w.chat.sendHandwriting("data:image/png;base64,iVBORw0KGgo=");
        QVERIFY(waitFor([&] { return !w.chat.sending(); }));
        QCOMPARE(cleared.size(), 0);  // the drawing stays
        QCOMPARE(w.chat.messages()->rowCount(), 3);
    }

    void blockedContact()
    {
        Window w;
        w.blocked = {QJsonObject{{"id", "k2"}, {"status", "blocked"}, {"contactUser", QJsonObject{{"id", "u2"}}}}};
        QVERIFY(waitFor([&] { return w.chat.blocked(); }));
        w.chat.composer()->setText("hello");
        QVERIFY(!w.chat.canSend());
        QVERIFY(!w.chat.canCall());
        QCOMPARE(w.chat.videoTooltip(), QString("Cannot call blocked contact"));
        w.chat.send();
        QCOMPARE(w.stub.requestsTo("/api/messages").size(), 0);
    }

    void displayNameAndBanner()
    {
        Window w("");
        QVERIFY(w.ready());
        QCOMPARE(w.chat.displayName(), QString("Ann"));
        QCOMPARE(w.chat.presenceBanner(), QString());
        QCOMPARE(w.chat.statusLine(), chattext::lastReceivedLine(QDateTime(QDate(2025, 1, 3), QTime(0, 5), Qt::UTC).toLocalTime()));
        QVERIFY(w.chat.canCall());
        QCOMPARE(w.chat.audioTooltip(), QString("Start voice call"));
    }

    void unreadBlinkFollowsFocus()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(!w.chat.blinking());
        const int reads = int(w.stub.requestsTo("/api/conversations/c1/read").size());
        w.chat.setFocused(false);
        QVERIFY(w.chat.blinking());  // messages from Ann have no read time
        QVERIFY(waitFor([&] { return w.chat.blinkOrange(); }, 1500));
        w.chat.setFocused(true);
        QVERIFY(!w.chat.blinking());
        QVERIFY(!w.chat.blinkOrange());
        QVERIFY(waitFor([&] { return w.stub.requestsTo("/api/conversations/c1/read").size() == reads + 1; }));
    }
};

QTEST_MAIN(TestChatWindow)
#include "tst_chat_window.moc"
