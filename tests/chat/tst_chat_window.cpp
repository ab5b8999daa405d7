// SPDX-License-Identifier: GPL-3.0-or-later
// The chat window's behaviour without a view: texts, composer keys and formatting, emoticon
// insertion, typing through the composer, sending and refusals, blocking state and the block
// itself, and the window's one sound player.
#include "chatfixture.h"
#include "chattext.h"
#include "chatwindow.h"
#include "composer.h"
#include "contacts.h"
#include "conversations.h"
#include "hostapp.h"
#include "incomingwatcher.h"
#include "messagelistmodel.h"
#include "nudges.h"
#include "pagecontext.h"
#include "settingsmirror.h"
#include "soundplayer.h"
#include "typingservice.h"
#include "windowevents.h"
#include "windowlauncher.h"
#include "windowservice.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {

/// A chat window with Ann (u2) over a stub service.
struct Window
{
    // Stub service the core talks to. Its handler is set in the constructor and reads the fields
    // below at request time, so a test can change them after construction.
    StubHttpServer stub;
    // ready() waits for the message list to hold three rows, which matches the size this history
    // is built with. A sent message appended here becomes the fourth row.
    StubConversation history{3};
    // Blocked-contacts list the stub serves. While it is empty the contact is not blocked; an
    // entry whose contactUser id is u2 blocks Ann.
    QJsonArray blocked;
    // Answers the POSTs that chatWindowReply leaves unanswered. If it is unset, those POSTs get a
    // 404.
    std::function<StubReply(const StubRequest &)> onPost;
    std::unique_ptr<client::ClientCore> core;
    ChatWindow chat;
    // contactName is only the name the window is opened with. titleFollowsTheContactsName shows
    // that the displayed name comes from the service instead.
    explicit Window(const QString &contactName = "Ann")
    {
        // Replies are tried in order: the fixture's canned chat-window replies first, then onPost
        // for POSTs only, and a 404 with an empty object for anything else.
        stub.handler = [this](const StubRequest &r) {
            if (auto reply = chatWindowReply(r, history, {}, blocked))
                return *reply;
            if (r.method == "POST" && onPost)
                return onPost(r);
            return StubReply{404, "{}"};
        };
        // core is declared before chat, so chat is destroyed first and never outlives the raw core
        // pointer that start() receives.
        core = makeCore(stub);
        chat.start(core.get(), "u2", contactName);
    }
    // True once handwriting can be sent and all three history rows are shown. waitFor gives false
    // on timeout, so callers wrap it in QVERIFY.
    bool ready()
    {
        return waitFor(
            [&] { return chat.canSendHandwriting() && chat.messages()->rowCount() == 3; });
    }
};

/// Window service stand-in: remembers the windows asked for and refuses a label that is open.
class FakeWindows : public host::WindowService
{
public:
    // Page addresses in the order they were requested. pressOk and the block test decode the last
    // one to read the dialog's query.
    QStringList addresses;
    // Labels currently open. pressOk removes "alert-dialog" from here so the same dialog can be
    // opened again.
    QStringList open;
    Status createWindow(const QString &label, const QString &pageAddress,
                        const host::WindowOptions &) override
    {
        // Refusing a label that is already open means a second request for the same window fails
        // until the label is removed.
        if (open.contains(label))
            return fail(QStringLiteral("a window with label '%1' already exists").arg(label));
        open.append(label);
        addresses.append(pageAddress);
        return {};
    }
    bool hasWindow(const QString &label) const override { return open.contains(label); }
    // Always reports unfocused, whatever the label.
    bool isWindowFocused(const QString &) const override { return false; }
    // The second argument is ignored; the window is labelled "chat-" plus the user id, so a second
    // call for the same user is refused.
    Status openChatWindow(const QString &userId, const std::optional<QString> &) override
    {
        return createWindow(QStringLiteral("chat-") + userId, QStringLiteral("chat-window.html"), {});
    }
};

/// Sound elements that record what they would play.
struct SoundLog
{
    // File paths in the order they were played.
    QStringList played;
};
class RecordingBackend : public client::SoundBackend
{
public:
    explicit RecordingBackend(std::shared_ptr<SoundLog> log) : m_log(std::move(log)) {}
    // The error callback is dropped. Every element shares the one log, so plays from several
    // elements land in a single list in order.
    Result<std::shared_ptr<client::SoundElement>>
    createElement(const QUrl &source, std::function<void(const QString &)>) override
    {
        struct Element : client::SoundElement
        {
            std::shared_ptr<SoundLog> log;
            QString file;
            // The double argument is ignored; each restart counts as one play of this element's
            // file.
            Status restart(double) override
            {
                log->played.append(file);
                return {};
            }
        };
        auto element = std::make_shared<Element>();
        element->log = m_log;
        // Only the URL's path is kept, which is why the tests expect strings like
        // "/sounds/nudge.mp3".
        element->file = source.path();
        return std::shared_ptr<client::SoundElement>(element);
    }

private:
    std::shared_ptr<SoundLog> m_log;
};

/// A chat window on a page of a host, as the app opens it, with Ann (u2) over a stub service.
struct HostedWindow
{
    host::HostApp host;
    FakeWindows windows;
    StubHttpServer stub;
    StubConversation history{3};
    QJsonArray blocked;
    std::function<StubReply(const StubRequest &)> onPost;
    host::PageContext page{
        &host, "chat-u2", "chat-window.html", {{"contactUserId", "u2"}, {"contactName", "Ann"}}};
    std::unique_ptr<client::ClientCore> core;
    ChatWindow chat;
    // The query defaults to the contact's id and name. openedWithoutAName passes only "contactId"
    // to check the other form of address.
    explicit HostedWindow(const QVariantMap &query = {{"contactUserId", "u2"}, {"contactName", "Ann"}})
        : page(&host, "chat-u2", "chat-window.html", query)
    {
        // Installed before anything runs, because the block confirmation and toasts open windows
        // through this service.
        host.setWindowService(&windows);
        stub.handler = [this](const StubRequest &r) {
            if (auto reply = chatWindowReply(r, history, {}, blocked))
                return *reply;
            if (r.method == "POST" && onPost)
                return onPost(r);
            return StubReply{404, "{}"};
        };
        client::ClientConfig config{stub.url(), stub.url(), QStringLiteral("anon"), 10};
        // The core is built on this window's page with in-memory tokens, so nothing persists
        // between tests.
        core = std::make_unique<client::ClientCore>(&page, config,
                                                    std::make_shared<client::MemoryTokenStorage>());
        // The current user is seeded as u1. Messages from u1 therefore count as the user's own:
        // the stub's sent message m-new is from u1, and u1's "thanks" needs no read mark.
        core->cache()->setQueryData(
            client::Session::currentUserKey(),
            QJsonObject{{"id", "u1"}, {"username", "me"}, {"displayName", "Me"}});
        // Gives the page its core. Tests that need the chat tied to the page also call
        // chat.setPage.
        page.setCore(core.get());
    }
    bool ready()
    {
        return waitFor(
            [&] { return chat.canSendHandwriting() && chat.messages()->rowCount() == 3; });
    }
    /// The open alert dialog answers OK the way its page does: it announces its answer, then
    /// closes.
    void pressOk()
    {
        // The last address requested is the dialog just opened; its query carries the event name
        // the answer must use.
        const QVariantMap query = client::WindowLauncher::decodeQuery(windows.addresses.last());
        // A short-lived page context for the dialog, on the same host, so its announcement reaches
        // the chat window's page.
        host::PageContext dialog(&host, "alert-dialog", "alert-dialog.html", query);
        // For blockContact the event read from the query is "block-contact", so this is the answer
        // the chat waits for.
        dialog.windowEvents()->announceConfirmationAnswered(query.value("event").toString());
        // Closing the label lets a later blockContact open the dialog again, because FakeWindows
        // refuses a label that is still open.
        windows.open.removeAll("alert-dialog");
    }
};

} // namespace

class TestChatWindow : public QObject
{
    Q_OBJECT
private slots:
    // Rows cover a 12-hour clock with the midnight hour shown as 12 AM and noon as 12 PM, and
    // month/day/year dates without leading zeros.
    void statusLine_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("expected");
        QTest::newRow("just after midnight") << QDateTime(QDate(2025, 1, 3), QTime(0, 5))
                                             << "Last message received at 12:05 AM on 1/3/2025.";
        QTest::newRow("noon") << QDateTime(QDate(2025, 11, 30), QTime(12, 0))
                              << "Last message received at 12:00 PM on 11/30/2025.";
        QTest::newRow("evening") << QDateTime(QDate(2024, 7, 4), QTime(23, 59))
                                 << "Last message received at 11:59 PM on 7/4/2024.";
    }
    // Both routes are checked against the same text. The message's createdAt is written as UTC ISO
    // with milliseconds, so statusLine must convert it back to local time to match. An empty
    // message object gives the "no messages" line.
    void statusLine()
    {
        QFETCH(QDateTime, local);
        QFETCH(QString, expected);
        QCOMPARE(chattext::lastReceivedLine(local), expected);
        QJsonObject m{{"createdAt", local.toUTC().toString(Qt::ISODateWithMs)}};
        QCOMPARE(chattext::statusLine(m), expected);
        QCOMPARE(chattext::statusLine({}), QString("No messages received yet."));
    }

    // Typing text names one or two people, falls back to a generic line for three or more, and is
    // empty for nobody. The presence banner is empty for "online".
    void texts()
    {
        QCOMPARE(chattext::typingText({"ann"}), QString("ann is typing..."));
        QCOMPARE(chattext::typingText({"ann", "bob"}), QString("ann and bob are typing..."));
        QCOMPARE(chattext::typingText({"ann", "bob", "cy"}),
                 QString("Multiple people are typing..."));
        QCOMPARE(chattext::typingText({}), QString());
        QCOMPARE(chattext::presenceBanner("Ann", "online"), QString());
        QCOMPARE(chattext::presenceBanner("Ann", "away"),
                 QString("Ann may not reply because his or her status is set to away"));
        QCOMPARE(chattext::presenceBanner("Ann", "appear_offline"),
                 QString("Ann appears to be offline. Messages you send will be delivered when they "
                         "sign in."));
        // Tooltip precedence: in a call, then blocked, then offline.
        QCOMPARE(chattext::callTooltip(true, true, false, false, false),
                 QString("Start video call"));
        // The first flag picks video over voice in the start text: the same flags with it cleared
        // give "Start voice call".
        QCOMPARE(chattext::callTooltip(false, true, false, false, false),
                 QString("Start voice call"));
        QCOMPARE(chattext::callTooltip(true, false, true, true, true),
                 QString("You are already in a call"));
        QCOMPARE(chattext::callTooltip(true, false, false, true, true),
                 QString("Cannot call blocked contact"));
        QCOMPARE(chattext::callTooltip(false, false, false, false, true),
                 QString("Contact is offline"));
    }

    void formattingKeysAndPalette()
    {
        Composer composer;
        QSignalSpy send(&composer, &Composer::sendRequested);
        QVERIFY(composer.handleKey(Qt::Key_Return, Qt::NoModifier));
        QVERIFY(composer.handleKey(Qt::Key_Enter, Qt::KeypadModifier));
        QCOMPARE(send.size(), 2);
        QVERIFY(!composer.handleKey(Qt::Key_Return, Qt::ShiftModifier)); // a line break goes in
        QCOMPARE(send.size(), 2);
        QVERIFY(composer.handleKey(Qt::Key_B, Qt::ControlModifier));
        QVERIFY(composer.handleKey(Qt::Key_I, Qt::MetaModifier));
        QVERIFY(composer.bold() && composer.italic());
        QVERIFY(!composer.handleKey(Qt::Key_B, Qt::NoModifier));
        QVERIFY(composer.handleKey(Qt::Key_B, Qt::ControlModifier));
        QVERIFY(!composer.bold());
        // While any style is set, the record holds both flags, including the false one. Once bold
        // and italic are off and the colour is cleared, the record is an empty object.
        QCOMPARE(composer.formattingRecord(), QJsonObject({{"bold", false}, {"italic", true}}));

        // Choosing a colour closes the palette but leaves the format popup open. Closing the
        // format popup also closes the palette.
        QCOMPARE(composer.palette().size(), 12);
        composer.setFormatPopupOpen(true);
        composer.setPaletteOpen(true);
        composer.chooseColor("#FF0000");
        QCOMPARE(composer.color(), QString("#FF0000"));
        QVERIFY(!composer.paletteOpen());
        QVERIFY(composer.formatPopupOpen());
        composer.chooseColor("#FF0000"); // the current colour again clears it
        QCOMPARE(composer.color(), QString());
        composer.resetToBlack();
        QCOMPARE(composer.color(), QString("#000000"));
        composer.resetToBlack(); // black when black is current clears it too
        QCOMPARE(composer.color(), QString());
        composer.toggleItalic();
        QCOMPARE(composer.formattingRecord(), QJsonObject());
        composer.setFormatPopupOpen(false);
        QVERIFY(!composer.paletteOpen());
    }

    // "regular_smile" inserts ":)" followed by a space. At caret 5 in "hello world": "hello" + ":)
    // " + " world" = "hello:)  world", caret 5+3 = 8. Replacing the selection 6..11 gives "hello "
    // + ":) ", caret 6+3 = 9, and reversed ends give the same result.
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
    // insertEmoticon returns the new caret, emits caretRequested with the same value and closes
    // the picker. An unknown code returns -1.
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

    // Each payload the service tracks is recorded. The timer factory never runs its callback and
    // the clock is fixed at 1, so only composer changes drive the states. "h" starts typing, "hi"
    // tracks nothing new, "" stops, and "x" starts again: true, false, true.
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
            [&](const QString &, const QString &, TypingChannel::Events) {
                return std::make_unique<Channel>(&tracked);
            },
            [](int, std::function<void()>) { return std::function<void()>([] {}); },
            [] { return qint64(1); }, &w.chat);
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

    // The POST handler records the body and appends the new message to the history, so the refetch
    // after sending returns it as row 3 with id m-new.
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
        // Text that is only spaces cannot be sent.
        w.chat.composer()->setText("   ");
        QVERIFY(!w.chat.canSend());
        w.chat.composer()->setText("  hey :) you\n ");
        QVERIFY(w.chat.canSend());
        w.chat.send();
        QVERIFY(w.chat.sending());
        QVERIFY(!w.chat.canSend());
        // While the request is in flight, a fourth, optimistic row is shown and canSend is false,
        // so a second send cannot overlap.
        QCOMPARE(w.chat.messages()->rowCount(), 4); // the optimistic entry
        QVERIFY(waitFor([&] { return !w.chat.sending(); }));
        QCOMPARE(w.chat.composer()->text(), QString());
        // Content is trimmed: "  hey :) you\n " becomes "hey :) you".
        QCOMPARE(posted.value("content").toString(), QString("hey :) you"));
        // The emoticon's position is its index in the trimmed text: "hey " is 4 characters, so
        // ":)" starts at 4.
        QCOMPARE(posted.value("metadata").toObject().value("emoticons").toArray(),
                 QJsonArray({QJsonObject{{"position", 4}, {"code", "regular_smile"}}}));
        // Bold was toggled before typing, so the metadata carries the full record with italic
        // false.
        QCOMPARE(posted.value("metadata").toObject().value("formatting").toObject(),
                 QJsonObject({{"bold", true}, {"italic", false}}));
        QVERIFY(waitFor(
            [&] { return w.chat.messages()->messageAt(3).value("id").toString() == "m-new"; }));
        QVERIFY(scrolled.size() >= 1);
    }

    // A 413 refusal is logged as a warning. The typed text stays in the composer and the
    // optimistic row is removed, leaving three rows.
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

        // A refused handwriting send logs two warnings, one for the message and one for the
        // handwriting. handwritingSent is not emitted, so the view keeps the drawing.
        QSignalSpy cleared(&w.chat, &ChatWindow::handwritingSent);
        QTest::ignoreMessage(QtWarningMsg, "Failed to send message: Message is too long");
        QTest::ignoreMessage(QtWarningMsg, "Failed to send handwriting: Message is too long");
        w.chat.sendHandwriting("data:image/png;base64,iVBORw0KGgo=");
        QVERIFY(waitFor([&] { return !w.chat.sending(); }));
        QCOMPARE(cleared.size(), 0); // the drawing stays
        QCOMPARE(w.chat.messages()->rowCount(), 3);
    }

    void blockedContact()
    {
        Window w;
        // Set right after construction, before the event loop runs, so the first blocked-list
        // fetch already names u2.
        w.blocked = {QJsonObject{
            {"id", "k2"}, {"status", "blocked"}, {"contactUser", QJsonObject{{"id", "u2"}}}}};
        QVERIFY(waitFor([&] { return w.chat.blocked(); }));
        w.chat.composer()->setText("hello");
        QVERIFY(!w.chat.canSend());
        QVERIFY(!w.chat.canCall());
        QCOMPARE(w.chat.videoTooltip(), QString("Cannot call blocked contact"));
        // A blocked contact's send is dropped before any request: the stub sees nothing on
        // /api/messages.
        w.chat.send();
        QCOMPARE(w.stub.requestsTo("/api/messages").size(), 0);
    }

    // The block goes through a confirmation dialog, then the service. On success it is announced
    // to every window of the host and the blocked list is refetched.
    void blockGoesThroughTheSharedContacts()
    {
        HostedWindow w;
        w.chat.setPage(&w.page);
        QVERIFY(w.ready());
        // Another window hears what the block announces.
        host::PageContext other(&w.host, "index", "index.html", {});
        QSignalSpy heard(other.windowEvents(), &host::WindowEvents::blockUpdated);
        // Waiting for exactly one blocked-list fetch settles the window before the block attempts
        // begin.
        QVERIFY(
            waitFor([&] { return w.stub.requestsTo("/api/contacts?status=blocked").size() == 1; }));

        // Refused: logged, nothing announced, still not blocked.
        w.onPost = [](const StubRequest &) { return refused(404, "Contact not found"); };
        w.chat.blockContact();
        // blockContact first asks for a confirmation dialog; its title, description and answer
        // event travel in the address's query.
        const QVariantMap asked = client::WindowLauncher::decodeQuery(w.windows.addresses.last());
        QCOMPARE(asked.value("title").toString(), QString("Block Contact"));
        QCOMPARE(asked.value("description").toString(),
                 QString("Are you sure you want to block \"Ann\"?"));
        QCOMPARE(asked.value("event").toString(), QString("block-contact"));
        QTest::ignoreMessage(QtWarningMsg, "Failed to block contact: Contact not found");
        w.pressOk();
        QVERIFY(waitFor([&] { return w.stub.requestsTo("/api/contacts/k2/block").size() == 1; }));
        // The pause gives any announcement time to arrive before checking that none came.
        QTest::qWait(100);
        QVERIFY(heard.isEmpty());
        QVERIFY(!w.chat.blocked());

        // Accepted: the service is asked once, every window hears the user id, and this window's
        // blocked list is fetched again and shows the block.
        w.onPost = [&](const StubRequest &r) {
            if (r.path != "/api/contacts/k2/block")
                return StubReply{404, "{}"};
            w.blocked = {QJsonObject{
                {"id", "k2"}, {"status", "blocked"}, {"contactUser", QJsonObject{{"id", "u2"}}}}};
            return ok({{"contact", w.blocked.first()}});
        };
        w.chat.blockContact();
        w.pressOk();
        QVERIFY(waitFor([&] { return w.chat.blocked(); }));
        // The second block request is the accepted one, and its body is an empty object.
        QCOMPARE(w.stub.requestsTo("/api/contacts/k2/block").size(), 2);
        QCOMPARE(w.stub.requestsTo("/api/contacts/k2/block").last().json(), QJsonObject());
        QVERIFY(waitFor([&] { return heard.size() == 1; }));
        QCOMPARE(heard.first().first().toString(), QString("u2"));
        // The blocked list was fetched again after the block, so it now equals what the stub
        // serves.
        QCOMPARE(w.chat.contacts()->blocked()->value()->toArray(), w.blocked);
        QVERIFY(!w.chat.canCall());
    }

    void openedWithoutAName()
    {
        // The host's address for a chat opened with the id alone names it "contactId".
        HostedWindow w({{"contactId", "u2"}});
        w.chat.setPage(&w.page);
        QVERIFY(w.ready());
        const auto asked = w.stub.requestsTo("/api/conversations");
        QVERIFY(!asked.isEmpty());
        // With only "contactId" in the address, the conversation is still opened with u2 as its
        // sole participant.
        QCOMPARE(asked.first().json().value("participantIds").toArray(), QJsonArray{"u2"});
    }

    // What a received message does under the notification settings: "Enable all notifications"
    // off silences and hides everything, "Show desktop notifications" off hides the toast, the
    // sound setting governs the sound alone.
    void notificationSettingsGovernToastsAndSounds_data()
    {
        // Expected results: sound when enabled and soundEnabled are both on, toast when enabled
        // and desktopAlerts are both on.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("desktopAlerts");
        QTest::addColumn<bool>("soundEnabled");
        QTest::addColumn<bool>("sound");
        QTest::addColumn<bool>("toast");
        QTest::newRow("all on") << true << true << true << true << true;
        QTest::newRow("all notifications off") << false << true << true << false << false;
        QTest::newRow("desktop notifications off") << true << false << true << true << false;
        QTest::newRow("sounds off") << true << true << false << false << true;
    }
    void notificationSettingsGovernToastsAndSounds()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, desktopAlerts);
        QFETCH(bool, soundEnabled);
        QFETCH(bool, sound);
        QFETCH(bool, toast);
        HostedWindow w;
        // The temporary directory is removed when the test ends, so the settings kept there do not
        // leak into other rows.
        QTemporaryDir appData; // the host keeps the settings the mirror sends it
        w.host.setUp(appData.path(), std::nullopt);
        auto log = std::make_shared<SoundLog>();
        auto *player = new client::SoundPlayer(&w.page, w.core->settings(),
                                               std::make_unique<RecordingBackend>(log));
        // setSounds must succeed for the effects below to play through the recording backend.
        QVERIFY(w.core->setSounds(player));
        (void)w.core->settings()->updateNotificationSettings(
            {{"enabled", enabled}, {"desktopAlerts", desktopAlerts}, {"soundEnabled", soundEnabled}});
        auto effects = makeHostWatcherEffects(w.core.get());
        effects->playMessageSound();
        effects->playNudgeSound();
        effects->openToast("Ann says:", "hello", "u2");
        // Plays and toasts happen asynchronously; the pause lets them finish. Two sounds are
        // expected when on, one for the message and one for the nudge, and toast windows are
        // counted by their "notification-" label prefix.
        QTest::qWait(200);
        QCOMPARE(log->played.size(), sound ? 2 : 0);
        QCOMPARE(w.windows.open.filter("notification-").size(), toast ? 1 : 0);
    }

    // A sent nudge, the watcher's message sound and a host sound request all play through the one
    // player set on the core, and each plays exactly once.
    void oneSoundPlayerPerWindow()
    {
        HostedWindow w;
        auto log = std::make_shared<SoundLog>();
        auto *player = new client::SoundPlayer(&w.page, w.core->settings(),
                                               std::make_unique<RecordingBackend>(log));
        QVERIFY(w.core->setSounds(player));
        // Only the nudge endpoint of conversation c1 answers; any other POST gets a 404.
        w.onPost = [](const StubRequest &r) {
            if (r.path != "/api/conversations/c1/nudge")
                return StubReply{404, "{}"};
            return ok({{"message", message("n1", "u1", "Me sent a nudge!")}});
        };
        w.chat.setPage(&w.page);
        NudgeController nudges;
        nudges.setChat(&w.chat);
        QVERIFY(w.ready());
        QCOMPARE(w.core->sounds(), player);

        // A sent nudge asks the host once and plays once here, through the window's player.
        QSignalSpy sent(&nudges, &NudgeController::sent);
        nudges.send();
        QVERIFY(sent.wait());
        // The nudge plays here once, through the recording backend, so the log holds exactly its
        // path.
        QVERIFY(waitFor([&] { return log->played.size() == 1; }));
        QCOMPARE(log->played, QStringList{"/sounds/nudge.mp3"});

        // The main page's watcher in the same window plays through that player as well.
        auto effects = makeHostWatcherEffects(w.core.get());
        effects->playMessageSound();
        QVERIFY(waitFor([&] { return log->played.size() == 2; }));
        // The pause after reaching two plays catches a duplicate play that would arrive late.
        QTest::qWait(100);
        QCOMPARE(log->played, (QStringList{"/sounds/nudge.mp3", "/sounds/new_mesage.mp3"}));
        // One listener for the whole process: one host request plays once more, not twice.
        w.host.events().requestSound("sounds/nudge.mp3", 0.5);
        QVERIFY(waitFor([&] { return log->played.size() == 3; }));
        QTest::qWait(100);
        QCOMPARE(log->played.size(), 3);
        QCOMPARE(w.core->sounds(), player);
    }

    // The title follows the contact's current name, not the one the window was opened with.
    void titleFollowsTheContactsName()
    {
        // The window is opened with an outdated name, but the title and displayName use the
        // service's "Ann".
        Window w("Ann (old name)");
        QVERIFY(w.ready());
        QCOMPARE(w.chat.displayName(), QString("Ann"));
        QCOMPARE(w.chat.title(), QString("Ann - Conversation"));
    }

    void displayNameAndBanner()
    {
        // Opened with an empty name, the window still shows "Ann", its banner is empty and calls
        // can start.
        Window w("");
        QVERIFY(w.ready());
        QCOMPARE(w.chat.displayName(), QString("Ann"));
        QCOMPARE(w.chat.presenceBanner(), QString());
        // The expected line is built from 00:05 UTC on 2025-01-03 converted to local time, so the
        // check holds in any time zone.
        QCOMPARE(w.chat.statusLine(),
                 chattext::lastReceivedLine(
                     QDateTime(QDate(2025, 1, 3), QTime(0, 5), Qt::UTC).toLocalTime()));
        QVERIFY(w.chat.canCall());
        QCOMPARE(w.chat.audioTooltip(), QString("Start voice call"));
    }

    // Losing focus with unread messages from Ann starts blinking, and the orange phase appears
    // within 1.5 seconds. Regaining focus stops both and marks the conversation read once more.
    void unreadBlinkFollowsFocus()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(!w.chat.blinking());
        const int reads = int(w.stub.requestsTo("/api/conversations/c1/read").size());
        w.chat.setFocused(false);
        QVERIFY(w.chat.blinking()); // messages from Ann have no read time
        QVERIFY(waitFor([&] { return w.chat.blinkOrange(); }, 1500));
        w.chat.setFocused(true);
        QVERIFY(!w.chat.blinking());
        QVERIFY(!w.chat.blinkOrange());
        QVERIFY(waitFor(
            [&] { return w.stub.requestsTo("/api/conversations/c1/read").size() == reads + 1; }));
    }

    // While focused, a new message from Ann triggers one read mark, the user's own message
    // triggers none, and while unfocused nothing is marked and the window blinks.
    void messagesArrivingWhileFocusedAreRead()
    {
        Window w;
        QVERIFY(w.ready());
        QVERIFY(w.chat.focused());
        // Counts read-mark requests so far; every check compares against a baseline taken after a
        // pause, so marks made on opening don't count.
        const auto reads = [&] {
            return int(w.stub.requestsTo("/api/conversations/c1/read").size());
        };
        QVERIFY(waitFor([&] { return reads() >= 1; })); // on opening
        QTest::qWait(200);
        const int before = reads();
        // Ann's answer arrives in the focused window: it is read there, so it is marked read.
        w.history.messages.append(message("m3", "u2", "an answer"));
        // Invalidating the conversation's message queries makes the window refetch and pick up the
        // appended message.
        w.core->cache()->invalidateQueries(Conversations::messagesPrefix("c1"));
        QVERIFY(waitFor([&] { return w.chat.messages()->rowCount() == 4; }));
        QVERIFY(waitFor([&] { return reads() == before + 1; }));
        // The user's own message needs no mark.
        w.history.messages.append(message("m4", "u1", "thanks"));
        w.core->cache()->invalidateQueries(Conversations::messagesPrefix("c1"));
        QVERIFY(waitFor([&] { return w.chat.messages()->rowCount() == 5; }));
        QTest::qWait(200);
        QCOMPARE(reads(), before + 1);
        // Unfocused, nothing is marked: the window blinks instead.
        w.chat.setFocused(false);
        const int unfocused = reads();
        w.history.messages.append(message("m5", "u2", "hello?"));
        w.core->cache()->invalidateQueries(Conversations::messagesPrefix("c1"));
        QVERIFY(waitFor([&] { return w.chat.messages()->rowCount() == 6; }));
        QTest::qWait(200);
        QCOMPARE(reads(), unfocused);
        QVERIFY(w.chat.blinking());
    }
};

// Creates the application object the hosts and the event loop used by waitFor and qWait need, then
// runs every private slot as a test.
QTEST_MAIN(TestChatWindow)
#include "tst_chat_window.moc"
