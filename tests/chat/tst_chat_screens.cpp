// SPDX-License-Identifier: GPL-3.0-or-later
// The chat window and the toast rendered offscreen: layout rules read back from the items, and
// screenshots for a human look.
#include "assetfonts.h"
#include "botavatar.h"
#include "chatfixture.h"
#include "chatwindow.h"
#include "composer.h"
#include "conversations.h"
#include "hostapp.h"
#include "messagelistmodel.h"
#include "pagecontext.h"
#include "toast.h"
#include "voiceclips.h"
#include "wavfile.h"

#include <functional>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>
#include <QWheelEvent>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

// Every test drives one QML page against canned HTTP replies. It builds a StubHttpServer with a
// handler, a core from makeCore, and a PageContext that points at that core. It loads the page
// through show and then works on the returned window and root. Items are found by object name, so
// renaming an objectName in the QML breaks these lookups.
class TestChatScreens : public QObject
{
    Q_OBJECT
    QQmlEngine *m_engine = nullptr;
    // Passed as the host of every PageContext the tests build. It lives as long as the test
    // object, so it outlives each context.
    host::HostApp m_host;

    // Returned by value from show. The unique_ptr owns the window; root is only observed, because
    // show parents it to the window.
    struct Shown
    {
        std::unique_ptr<QQuickWindow> window;
        // Stays null when the component fails or does not create a QQuickItem. Callers check it
        // with QVERIFY before using it.
        QQuickItem *root = nullptr;
    };

    // Loads a QML component, creates it with its "page" property already set to the context, and
    // places the result in a fresh window of the given size. Component errors are only logged, so
    // a broken page shows up later as a null root.
    Shown show(const QUrl &page, host::PageContext *context, QSize size)
    {
        Shown shown;
        QQmlComponent component(m_engine, page);
        // Errors are printed but not fatal. The QVERIFY(shown.root) in each caller reports the
        // failure.
        if (component.isError())
            qWarning() << component.errors();
        shown.window = std::make_unique<QQuickWindow>();
        shown.window->resize(size);
        // Areas the page leaves unpainted come out transparent in the saved screenshots rather
        // than in a default window colour.
        shown.window->setColor(Qt::transparent);
        // Setting "page" at creation time rather than afterwards means bindings that read page see
        // the context from their first evaluation.
        QObject *object = component.createWithInitialProperties(
            {{"page", QVariant::fromValue<QObject *>(context)}});
        shown.root = qobject_cast<QQuickItem *>(object);
        // Returns the window without showing it. The caller's QVERIFY(shown.root) then fails the
        // test.
        if (!shown.root)
            return shown;
        // setParentItem puts the root in the visual tree so it is drawn and receives input.
        // setParent gives the window QObject ownership, so the root is destroyed with the window.
        shown.root->setParentItem(shown.window->contentItem());
        shown.root->setParent(shown.window.get());
        // The root is not anchored to the window, so its size is set by hand. Later resizes in the
        // tests call setSize on the root for the same reason.
        shown.root->setSize(size);
        shown.window->show();
        return shown;
    }

    void save(QQuickWindow *window, const QString &name)
    {
        // SCREENSHOT_DIR is a string literal macro. mkpath creates it if needed and does nothing
        // if it already exists, so repeated runs simply overwrite the PNG files.
        QDir().mkpath(SCREENSHOT_DIR);
        // The grab fails when the window is not exposed. Tests call qWaitForWindowExposed before
        // saving.
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)));
    }

    /// The first item in the visual tree whose object name starts with `prefix`.
    static QQuickItem *findNamed(QQuickItem *root, const QString &prefix)
    {
        // Depth-first search in childItems order, checking the parent before its children, so the
        // first match in drawing-tree order wins. The root itself can match. Unlike findChild,
        // this follows visual parents, which reaches items reparented into the window's overlay.
        if (root->objectName().startsWith(prefix))
            return root;
        for (QQuickItem *child : root->childItems())
            if (QQuickItem *hit = findNamed(child, prefix))
                return hit;
        return nullptr;
    }

    /// Whether sibling `a` is painted after (above) sibling `b`: higher z, or same z and later.
    static bool paintedAbove(QQuickItem *a, QQuickItem *b)
    {
        // Assumes both items share a parent item. Different z decides alone: for example, z 1
        // against z 0 is above whatever the order. With equal z, a later position in childItems
        // means painted later.
        if (a->z() != b->z())
            return a->z() > b->z();
        // a must have a parent item, otherwise this dereferences null.
        const QList<QQuickItem *> siblings = a->parentItem()->childItems();
        return siblings.indexOf(a) > siblings.indexOf(b);
    }

    // Uses findChild, which searches the QObject tree. An item that does not exist counts as not
    // visible, so a negative check cannot tell a hidden item from a missing one.
    static bool visibleItem(QQuickItem *root, const char *name)
    {
        auto *item = root->findChild<QQuickItem *>(name);
        return item && item->isVisible();
    }

private slots:
    // Runs once before all tests. The style and fonts must be in place before the first component
    // is created, so every screenshot uses the same look.
    void initTestCase()
    {
        // Fixes the Controls style so the pages and screenshots do not depend on the platform's
        // default style.
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        m_engine = new QQmlEngine(this);
        // The page URLs used below live under qrc:/qt/qml/Tolvan, so module imports are resolved
        // from the same resource root.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // Tab in the message box moves the focus on instead of typing a tab; Esc closes an open
    // picker first and the chat window after it.
    void tabMovesFocusAndEscClosesTheWindow()
    {
        // One stub message in the history. Any request chatWindowReply does not recognise gets a
        // 404 with an empty JSON object.
        StubHttpServer stub;
        StubConversation history(1);
        stub.handler = [&](const StubRequest &r) {
            return chatWindowReply(r, history).value_or(StubReply{404, "{}"});
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-u2", "chat-window.html",
                               {{"contactUserId", "u2"}, {"contactName", "Ann"}});
        page.setCore(core.get());
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"), &page, QSize(520, 600));
        QVERIFY(shown.root);
        auto *chat = shown.root->property("chat").value<ChatWindow *>();
        QVERIFY(chat);
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        auto *box = shown.root->findChild<QQuickItem *>("messageBox");
        QVERIFY(box);
        // Focus is forced only once the box is enabled, since the box is enabled only after
        // loading has finished.
        QTRY_VERIFY(box->isEnabled());
        box->forceActiveFocus();
        QTRY_VERIFY(box->hasActiveFocus());
        QTest::keyClick(shown.window.get(), 'a');
        QTest::keyClick(shown.window.get(), Qt::Key_Tab);
        // Text still being "a" after the Tab key shows the tab character was not inserted.
        QCOMPARE(chat->composer()->text(), QString("a"));

        // First Esc with a picker open: after a short wait the window must still be visible. Only
        // the second Esc, with the picker closed, hides it.
        chat->composer()->setEmoticonPickerOpen(true);
        QTest::keyClick(shown.window.get(), Qt::Key_Escape);
        QTest::qWait(100);
        QVERIFY(shown.window->isVisible());
        chat->composer()->setEmoticonPickerOpen(false);
        QTRY_VERIFY(shown.window->isVisible());
        QTest::keyClick(shown.window.get(), Qt::Key_Escape);
        QTRY_VERIFY(!shown.window->isVisible());
    }

    void chatWindow()
    {
        StubHttpServer stub;
        // Starts empty; the messages are added below so their text and senders are known.
        StubConversation history(0);
        const QStringList texts{"Hi! Are you there? :)",
                                "Yes, just got back (coffee) — what's up?",
                                "<b>Not bold</b> & <i>not italic</i>: markup stays text",
                                "Line one\nline two arrive as one line ;)",
                                "Great (Y)",
                                "See " + QString(90, 'x') + " :)"};
        for (int i = 0; i < texts.size(); ++i) {
            // Senders alternate by index: odd rows come from u1 (the user) and even rows from u2
            // (Ann). For example, i = 1 gives u1, and that message also gets bold blue formatting
            // metadata. The last text holds a 90-character word for the wrapping check.
            QJsonObject m = message(QStringLiteral("m%1").arg(i), i % 2 ? "u1" : "u2", texts[i]);
            if (i == 1)
                m.insert(
                    "metadata",
                    QJsonObject{{"formatting", QJsonObject{{"bold", true}, {"color", "#0000FF"}}}});
            history.messages.append(m);
        }
        // Profiles the stub serves for the conversation. Ann's "away" status is what the presence
        // banner reports.
        QJsonArray people{
            QJsonObject{{"id", "u1"},
                        {"username", "me"},
                        {"displayName", "Me"},
                        {"presenceStatus", "online"}},
            QJsonObject{{"id", "u2"},
                        {"username", "ann"},
                        {"displayName", "Ann Lee"},
                        {"presenceStatus", "away"},
                        {"contactId", "k2"},
                        {"displayPictureUrl", "/default-profile-pictures/friendly_dog.png"}}};
        stub.handler = [&](const StubRequest &r) {
            return chatWindowReply(r, history, people).value_or(StubReply{404, "{}"});
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-u2", "chat-window.html",
                               {{"contactUserId", "u2"}, {"contactName", "Ann Lee"}});
        page.setCore(core.get());
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"), &page, QSize(520, 600));
        QVERIFY(shown.root);
        auto *chat = shown.root->property("chat").value<ChatWindow *>();
        QVERIFY(chat);
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        // Waits until all six texts are rows in the model before checking the title, banner and
        // layout.
        QVERIFY(QTest::qWaitFor([&] { return chat->messages()->rowCount() == texts.size(); }));
        QCOMPARE(chat->title(), QString("Ann Lee - Conversation"));
        QVERIFY(chat->presenceBanner().endsWith("set to away"));
        // The banner sits above the list: the first message line is not under it.
        auto *banner = shown.root->findChild<QQuickItem *>("presenceBanner");
        auto *list = shown.root->findChild<QQuickItem *>("messageList");
        QVERIFY(banner && list);
        QTRY_VERIFY(banner->isVisible());
        // Compares scene coordinates: the banner's bottom edge must not be lower than the list's
        // top edge.
        QVERIFY(banner->mapToScene({0, banner->height()}).y() <= list->mapToScene({0, 0}).y());
        // A word wider than the list breaks inside the list instead of running past its edge.
        QQuickItem *longWord = nullptr;
        // Walks the visual tree and keeps the last item whose text starts with the 90 x's. It
        // keeps overwriting longWord as it goes, so a retry finds the current item.
        std::function<void(QQuickItem *)> findLongWord = [&](QQuickItem *item) {
            if (item->property("text").toString().startsWith(QString(90, 'x')))
                longWord = item;
            for (QQuickItem *child : item->childItems())
                findLongWord(child);
        };
        // The comma operator reruns the whole search on each retry, so the check passes once the
        // delegate exists, even if it is created late.
        QTRY_VERIFY((findLongWord(list), longWord != nullptr));
        QTRY_VERIFY(longWord->height() > 0);
        // Maps the word's right edge into list coordinates. A value within the list width means
        // the text did not run past the edge, and lineCount above one shows it wrapped.
        const qreal right = longWord->mapToItem(list, QPointF(longWord->width(), 0)).x();
        QVERIFY2(right <= list->width(),
                 qPrintable(QString("word ends at %1 of %2").arg(right).arg(list->width())));
        QVERIFY(longWord->property("lineCount").toInt() > 1);
        chat->composer()->setText("Typing something :D");
        QTest::qWait(300);
        QVERIFY(visibleItem(shown.root, "gamesButton"));
        QVERIFY(visibleItem(shown.root, "pictureColumn"));
        save(shown.window.get(), "chat-window");

        // At 400 px: Invite, Send Files, Webcam and Audio, no Games, no picture column.
        shown.window->resize(400, 600);
        // The window size alone does not reach the page, because the root's size is set by hand.
        // From here on, only the root is resized.
        shown.root->setSize(QSize(400, 600));
        QTest::qWait(100);
        for (const char *name : {"inviteButton", "sendFilesButton", "webcamButton", "audioButton"})
            QVERIFY2(visibleItem(shown.root, name), name);
        QVERIFY(!visibleItem(shown.root, "gamesButton"));
        QVERIFY(!visibleItem(shown.root, "pictureColumn"));
        save(shown.window.get(), "chat-window-400");
        // Narrower still: Audio goes at 388, the rest at 346.
        shown.root->setSize(QSize(380, 600));
        QTest::qWait(50);
        QVERIFY(!visibleItem(shown.root, "audioButton"));
        QVERIFY(visibleItem(shown.root, "webcamButton"));
        shown.root->setSize(QSize(340, 600));
        QTest::qWait(50);
        QVERIFY(!visibleItem(shown.root, "inviteButton"));

        // Handwrite mode and the font popup.
        shown.root->setSize(QSize(520, 600));
        // Opens the handwrite mode, font popup and palette together so one screenshot shows all
        // three. They are closed again before the emoticon check.
        chat->composer()->setMode("handwrite");
        chat->composer()->setFormatPopupOpen(true);
        chat->composer()->setPaletteOpen(true);
        QTest::qWait(200);
        save(shown.window.get(), "chat-window-handwrite");
        chat->composer()->setFormatPopupOpen(false);
        chat->composer()->setMode("type");
        chat->composer()->setEmoticonPickerOpen(true);
        QTest::qWait(300);
        // Hovering an emoticon shows its name and shortcut, drawn above the picker.
        QQuickItem *cell = findNamed(shown.window->contentItem(), "emoticon-");
        QVERIFY(cell);
        QTest::mouseMove(
            shown.window.get(),
            cell->mapToScene(QPointF(cell->width() / 2, cell->height() / 2)).toPoint());
        // The tooltip is a QObject found by name, not an item. Its drawn part is its "background"
        // item.
        auto *tip = shown.root->findChild<QObject *>("emoticonTip");
        QVERIFY(tip);
        QTRY_VERIFY(tip->property("opened").toBool());
        // The expected text is built from the cell's parent item, which carries name and shortcut,
        // giving "name (shortcut)".
        QCOMPARE(tip->property("text").toString(),
                 cell->parentItem()->property("name").toString() + " (" +
                     cell->parentItem()->property("shortcut").toString() + ")");
        auto *tipItem = tip->property("background").value<QQuickItem *>();
        auto *pickerItem = cell;
        // Climbs from the cell until it reaches the ancestor that shares a parent with the
        // tooltip's background's parent. Those two siblings can then be compared by paint order.
        // If no such ancestor exists, the loop ends at null and the next check fails.
        while (pickerItem && pickerItem->parentItem() != tipItem->parentItem()->parentItem())
            pickerItem = pickerItem->parentItem();
        QVERIFY(pickerItem);
        QVERIFY2(paintedAbove(tipItem->parentItem(), pickerItem),
                 "the tooltip is drawn beneath the picker");
        save(shown.window.get(), "chat-window-emoticons");
    }

    void fileCardsAndVoicePlayer()
    {
        // An offer from Ann waiting for an answer, one of mine she accepted, and a voice message.
        StubHttpServer stub;
        StubConversation history(0);
        // Builds a message of type "file" whose fileTransferRequest metadata carries the name,
        // byte size and MIME type the card displays.
        auto file = [](const QString &id, const QString &sender, const QString &name, qint64 size,
                       const QString &type) {
            QJsonObject m = message(id, sender, name);
            m.insert("messageType", "file");
            m.insert("metadata",
                     QJsonObject{{"fileTransferRequest", QJsonObject{{"filename", name},
                                                                     {"size", double(size)},
                                                                     {"mimeType", type}}}});
            return m;
        };
        // 1536 bytes is 1.5 × 1024, shown as "(1.50 KB)". 1048576 is 1024 × 1024, shown as "(1.00
        // MB)".
        history.messages.append(file("f1", "u2", "holiday photo.png", 1536, "image/png"));
        history.messages.append(file("f2", "u1", "notes.txt", 1048576, "text/plain"));
        QJsonObject voice = message("v1", "u2", "Voice clip");
        voice.insert("messageType", "voice");
        voice.insert("metadata",
                     QJsonObject{{"voiceClipUrl", "/api/messages/voice-clip/x"}, {"duration", 7}});
        history.messages.append(voice);
        // Conversation requests are tried first. The two per-message transfer lookups answer
        // pending for Ann's offer and accepted for the user's own file. Anything else, including
        // the voice clip URL, gets a 404.
        stub.handler = [&](const StubRequest &r) {
            if (auto reply = chatWindowReply(r, history))
                return *reply;
            if (r.path == "/api/files/message/f1/transfer")
                return ok({{"transferRequest", QJsonObject{{"id", "t1"}, {"status", "pending"}}}});
            if (r.path == "/api/files/message/f2/transfer")
                return ok({{"transferRequest", QJsonObject{{"id", "t2"}, {"status", "accepted"}}}});
            return StubReply{404, "{}"};
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-u2", "chat-window.html",
                               {{"contactUserId", "u2"}, {"contactName", "Ann"}});
        page.setCore(core.get());
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"), &page, QSize(520, 600));
        QVERIFY(shown.root);
        auto *chat = shown.root->property("chat").value<ChatWindow *>();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        QVERIFY(QTest::qWaitFor([&] { return chat->messages()->rowCount() == 3; }));
        auto *sendFiles = shown.root->findChild<QQuickItem *>("sendFilesButton");
        QVERIFY(sendFiles);
        QTRY_VERIFY(sendFiles->isEnabled());
        // Both cards and the player show what they know; the clip cannot be fetched here.
        QTRY_VERIFY(stub.requestsTo("/api/files/message/").size() >= 2);
        QTRY_VERIFY(stub.requestsTo("/api/messages/voice-clip/x").size() == 1);
        QTest::qWait(300);
        save(shown.window.get(), "chat-window-files");
        QList<QObject *> cards;
        int players = 0;
        // A card is any item with a non-null "card" object, and a player any item with a non-null
        // "player" object. The walk covers the whole visual tree under the root.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            // Cards and players keep their width of at most 320 px in a wider list.
            if (auto *card = item->property("card").value<QObject *>()) {
                cards.append(card);
                QVERIFY2(item->width() <= 320, qPrintable(QString::number(item->width())));
            }
            if (item->property("player").value<QObject *>()) {
                ++players;
                QVERIFY2(item->width() <= 320, qPrintable(QString::number(item->width())));
            }
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(shown.root);
        QCOMPARE(cards.size(), 2);
        QCOMPARE(players, 1);
        QStringList texts;
        for (QObject *card : cards)
            texts << card->property("sizeText").toString() + " " +
                         card->property("state").toString() + " " +
                         card->property("progressText").toString() +
                         card->property("stateText").toString();
        // Sorting makes the comparison independent of row order. The pending card's progress and
        // state texts are empty, which leaves its trailing space.
        texts.sort();
        QCOMPARE(texts,
                 QStringList({"(1.00 MB) accepted Preparing upload...", "(1.50 KB) pending "}));

        // The recorder in place of the message box: recording, then the clip to listen to.
        auto *recorder = shown.root->findChild<VoiceRecorder *>("voiceRecorder");
        auto *voiceButton = shown.root->findChild<QQuickItem *>("voiceClipButton");
        auto *panel = shown.root->findChild<QQuickItem *>("voiceRecorderPanel");
        auto *messageBox = shown.root->findChild<QQuickItem *>("messageBox");
        QVERIFY(recorder && voiceButton && panel && messageBox);
        QTRY_VERIFY(voiceButton->isEnabled());
        // Stands in for the recorder's recording source. stop returns the prepared WAV path once
        // per start. std::exchange reads running and clears it in one step, so a second stop
        // returns the failure.
        class Clip : public RecordingSource
        {
        public:
            QString wav;
            bool running = false;
            bool available() const override { return true; }
            QString start() override
            {
                running = true;
                return {};
            }
            Result<QString> stop() override
            {
                if (!std::exchange(running, false))
                    return fail(
                        QStringLiteral("Failed to stop recording: no recording is running"));
                return wav;
            }
        };
        QTemporaryDir dir;
        auto clip = std::make_unique<Clip>();
        clip->wav = dir.filePath("clip.wav");
        // Writes a 4.0-second WAV file, which later shows as the "0:04" total in timeText.
        QVERIFY(writeWav(clip->wav, 4.0));
        recorder->setSource(std::move(clip));
        // One day in milliseconds (24 × 3600 × 1000), so the four manual tick() calls, not elapsed
        // time, advance the recording.
        recorder->setTickIntervalMs(24 * 3600 * 1000);
        recorder->open();
        for (int i = 0; i < 4; ++i)
            recorder->tick();
        QTRY_VERIFY(panel->isVisible());
        QVERIFY(!messageBox->isVisible());
        save(shown.window.get(), "chat-window-recording");
        recorder->stop();
        // After stop, the panel switches from recording to playback of the 4-second clip, at
        // position 0:00.
        QTRY_COMPARE(recorder->timeText(), QString("0:00 / 0:04"));
        save(shown.window.get(), "chat-window-recorded");
        // Cancel discards the clip, hides the panel and brings the message box back.
        recorder->cancel();
        QTRY_VERIFY(!panel->isVisible());
        QVERIFY(messageBox->isVisible());
    }

    void incomingMessagesKeepTheReaderAtTheEnd()
    {
        StubHttpServer stub;
        // With 60 messages, only the newest 50 are loaded. Each new arrival therefore pushes the
        // oldest loaded message out of the page.
        StubConversation history(60); // more than a page: the newest page is full
        stub.handler = [&](const StubRequest &r) {
            return chatWindowReply(r, history).value_or(StubReply{404, "{}"});
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-u2", "chat-window.html",
                               {{"contactUserId", "u2"}, {"contactName", "Ann"}});
        page.setCore(core.get());
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"), &page, QSize(520, 600));
        QVERIFY(shown.root);
        auto *chat = shown.root->property("chat").value<ChatWindow *>();
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        auto *list = shown.root->findChild<QQuickItem *>("messageList");
        auto *marker = shown.root->findChild<QQuickItem *>("newMessagesMarker");
        QVERIFY(list && marker);
        QTRY_COMPARE(chat->messages()->rowCount(), 50);
        QTRY_VERIFY(list->property("atYEnd").toBool());
        // The id of the last row, which is the newest loaded message.
        const auto newestId = [&] {
            const int last = chat->messages()->rowCount() - 1;
            return chat->messages()
                ->data(chat->messages()->index(last), MessageListModel::MessageIdRole)
                .toString();
        };
        // Adds a message to the stub's history and invalidates the cached message queries for
        // conversation "c1" so the core fetches again. It then waits until the new id is the last
        // row.
        const auto arrive = [&](const QString &id) {
            history.messages.append(message(id, "u2", "news " + id));
            core->cache()->invalidateQueries(Conversations::messagesPrefix("c1"));
            QTRY_COMPARE(newestId(), id);
            QTest::qWait(100); // the view settles
        };
        // Probes indexAt at x = 20 and y = contentY + 10, 13, 16, … until a row is hit or dy
        // reaches 200. If nothing is hit, row stays -1, its index is invalid, and the id comes
        // back empty, which the caller checks.
        const auto idAtTop = [&] {
            // The first message at the top of the view (between messages lies their spacing).
            int row = -1;
            for (qreal dy = 10; row < 0 && dy < 200; dy += 3)
                QMetaObject::invokeMethod(list, "indexAt", Q_RETURN_ARG(int, row), Q_ARG(qreal, 20),
                                          Q_ARG(qreal, list->property("contentY").toReal() + dy));
            return chat->messages()
                ->data(chat->messages()->index(row), MessageListModel::MessageIdRole)
                .toString();
        };

        // At the end: each new message comes into view.
        for (const QString id : {"n1", "n2"}) {
            // The failure message dumps the list's scroll geometry and row count, so a failed
            // follow-to-end check shows where the view stood.
            arrive(id);
            QTRY_VERIFY2(list->property("atYEnd").toBool(),
                         qPrintable(QString("%1 y %2 h %3 ch %4 oy %5 follow %6 rows %7")
                                        .arg(id)
                                        .arg(list->property("contentY").toReal())
                                        .arg(list->height())
                                        .arg(list->property("contentHeight").toReal())
                                        .arg(list->property("originY").toReal())
                                        .arg(list->property("followEnd").toBool())
                                        .arg(chat->messages()->rowCount())));
            QVERIFY(!marker->isVisible());
        }

        // Scrolled up on purpose: the place is kept and the marker says something is below.
        const QPointF inside = list->mapToScene(QPointF(list->width() / 2, list->height() / 2));
        // A positive y angle delta of 600, five standard 120 notches, scrolls toward older
        // messages. The event is sent to the window so it reaches the list under the given point.
        QWheelEvent wheel(inside, shown.window->mapToGlobal(inside.toPoint()), QPoint(),
                          QPoint(0, 600), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(shown.window.get(), &wheel);
        QTRY_VERIFY(!list->property("moving").toBool() && !list->property("atYEnd").toBool());
        const QString top = idAtTop();
        QVERIFY(!top.isEmpty());
        arrive("n3");
        QVERIFY(!list->property("atYEnd").toBool());
        // The reader stays where they were: at most the message that left the top of the full
        // page moves the view by one (it never jumps to the top or to the end).
        const QString next = "m" + QString::number(top.mid(1).toInt() + 1);
        QVERIFY2(idAtTop() == top || idAtTop() == next, qPrintable(idAtTop() + " after " + top));
        QVERIFY(marker->isVisible());
        save(shown.window.get(), "chat-window-new-messages");

        // The marker takes the reader to the newest message.
        QTest::mouseClick(
            shown.window.get(), Qt::LeftButton, {},
            marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2)).toPoint());
        // Clicking the marker's centre must bring the list back to its end and hide the marker.
        // The next arrival then follows the end again.
        QTRY_VERIFY(list->property("atYEnd").toBool());
        QVERIFY(!marker->isVisible());
        arrive("n4");
        QTRY_VERIFY(list->property("atYEnd").toBool());

        // The Winks panel opens below the title bar even where the window is short.
        QMetaObject::invokeMethod(shown.root->findChild<QObject *>("mediaPicker"), "toggle");
        auto *panel = shown.root->findChild<QObject *>("mediaPickerPanel");
        QVERIFY(panel);
        QTRY_VERIFY(panel->property("opened").toBool());
        auto *panelBox = panel->property("background").value<QQuickItem *>();
        QVERIFY(panelBox->mapToScene({0, 0}).y() >= 28);
    }

    void botChatWindow()
    {
        StubHttpServer stub;
        StubConversation history(0);
        history.messages.append(message("m0", "u1", "Hello there :)"));
        history.messages.append(message("m1", "b1", "Hi! How can I help you today?"));
        // The bot's displayName is empty, so its avatar name must come from the username.
        QJsonArray people{
            QJsonObject{{"id", "u1"},
                        {"username", "me"},
                        {"displayName", "Me"},
                        {"presenceStatus", "online"}},
            QJsonObject{{"id", "b1"},
                        {"username", "helper_bot"},
                        {"displayName", ""},
                        {"presenceStatus", "online"},
                        {"isAiBot", true},
                        {"displayPictureUrl", "/default-profile-pictures/friendly_dog.png"}}};
        // The handler captures people by reference, so the change made further down is served on
        // the next fetch.
        stub.handler = [&](const StubRequest &r) {
            return chatWindowReply(r, history, people).value_or(StubReply{404, "{}"});
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-b1", "chat-window.html",
                               {{"contactUserId", "b1"}, {"contactName", "Helper"}});
        page.setCore(core.get());
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"), &page, QSize(520, 600));
        QVERIFY(shown.root);
        auto *chat = shown.root->property("chat").value<ChatWindow *>();
        QVERIFY(chat);
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        QVERIFY(QTest::qWaitFor([&] { return chat->messages()->rowCount() == 2; }));

        // The bot's frame shows its generated face, square, 96 px, drawn from the username when
        // there is no display name; the picture address is not used.
        QVERIFY(chat->contactIsBot());
        QCOMPARE(chat->contactAvatarName(), QString("helper_bot"));
        auto *frame = shown.root->findChild<QQuickItem *>("contactPictureFrame");
        QVERIFY(frame);
        QVERIFY(QTest::qWaitFor(
            [&] { return frame->findChild<windows::BotAvatar *>("botAvatar") != nullptr; }));
        auto *avatar = frame->findChild<windows::BotAvatar *>("botAvatar");
        QCOMPARE(avatar->name(), QString("helper_bot"));
        QVERIFY(avatar->square());
        QCOMPARE(avatar->size(), QSizeF(96, 96));
        QVERIFY(avatar->isVisible());
        QVERIFY(QTest::qWaitFor([&] { return avatar->frame() > 0; })); // it is alive
        // The user's own frame keeps the picture.
        QCOMPARE(shown.root->findChildren<windows::BotAvatar *>().size(), 1);
        const QImage image = shown.window->grabWindow();
        // (48, 48) is the centre of the 96-pixel avatar. A non-white pixel there in the grab shows
        // something was drawn.
        const QPointF centre = avatar->mapToScene(QPointF(48, 48));
        QVERIFY(image.pixelColor(centre.toPoint()) != QColor(Qt::white));
        save(shown.window.get(), "chat-window-bot");
        // Bots take no calls: both call buttons are off and say why.
        QVERIFY(!chat->canCall());
        for (const char *name : {"webcamButton", "audioButton"}) {
            auto *button = shown.root->findChild<QQuickItem *>(name);
            QVERIFY2(button && !button->isEnabled(), name);
        }
        QCOMPARE(chat->audioTooltip(), QString("Bots cannot take calls"));
        QCOMPARE(chat->videoTooltip(), QString("Bots cannot take calls"));

        // A person in the same place gets the picture back.
        QJsonObject person = people[1].toObject();
        person.insert("isAiBot", false);
        people[1] = person;
        // Invalidating the "conversation" queries makes the core fetch the changed profile. The
        // bot avatar must then disappear and calls must be allowed.
        core->cache()->invalidateQueries({"conversation"});
        QVERIFY(QTest::qWaitFor([&] { return !chat->contactIsBot(); }));
        QVERIFY(QTest::qWaitFor(
            [&] { return shown.root->findChildren<windows::BotAvatar *>().isEmpty(); }));
        QCOMPARE(chat->contactAvatarName(), QString());
        QVERIFY(chat->canCall());
        QCOMPARE(chat->audioTooltip(), QString("Start voice call"));
    }

    // The callee's banner of a ringing call offers Accept (Alt+W) and Decline (Alt+Q); Accept
    // answers the call.
    void ringingCallBanner()
    {
        StubHttpServer stub;
        StubConversation history(0);
        QJsonObject call = message("m0", "u2", "Video call");
        call.insert("messageType", "system");
        call.insert("metadata",
                    QJsonObject{{"callId", "call1"}, {"callType", "video"}, {"status", "ringing"}});
        history.messages.append(call);
        const QJsonArray people{QJsonObject{{"id", "u1"},
                                            {"username", "me"},
                                            {"displayName", "Me"},
                                            {"presenceStatus", "online"}},
                                QJsonObject{{"id", "u2"},
                                            {"username", "ann"},
                                            {"displayName", "Ann Lee"},
                                            {"presenceStatus", "online"},
                                            {"contactId", "k2"}}};
        QStringList callRequests;
        // Every request under /api/calls/ is recorded and refused with 500, so accepting stops
        // after the first request and the test only checks which request was made.
        stub.handler = [&](const StubRequest &r) {
            if (r.path.startsWith("/api/calls/")) {
                callRequests << QString::fromLatin1(r.method) + " " + r.path;
                return StubReply{500, R"({"success":false,"error":"stop here"})"};
            }
            return chatWindowReply(r, history, people).value_or(StubReply{404, "{}"});
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-u2", "chat-window.html",
                               {{"contactUserId", "u2"}, {"contactName", "Ann Lee"}});
        page.setCore(core.get());
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"), &page, QSize(520, 600));
        QVERIFY(shown.root);
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        QTRY_VERIFY(findNamed(shown.root, "callAction-accept") != nullptr);
        QQuickItem *accept = findNamed(shown.root, "callAction-accept");
        QQuickItem *decline = findNamed(shown.root, "callAction-decline");
        QVERIFY(decline);
        QCOMPARE(accept->property("label").toString(), QString("Accept"));
        QCOMPARE(accept->property("shortcut").toString(), QString("Alt+W"));
        QCOMPARE(decline->property("label").toString(), QString("Decline"));
        QCOMPARE(decline->property("shortcut").toString(), QString("Alt+Q"));
        // While the call is ringing there is no End action, only Accept and Decline.
        QVERIFY(!findNamed(shown.root, "callAction-end"));
        save(shown.window.get(), "chat-window-ringing");
        // Clicks 5 px inside the Accept item's left edge, halfway down, which lands on the button
        // rather than its shortcut text.
        QTest::mouseClick(shown.window.get(), Qt::LeftButton, {},
                          accept->mapToScene(QPointF(5, accept->height() / 2)).toPoint());
        QTRY_COMPARE(callRequests, QStringList{"POST /api/calls/call1/answer"});
    }

    void toast()
    {
        host::PageContext page(
            &m_host, "notification-1", "notification.html",
            {{"message", "Ann Lee says:"},
             {"description", "A long message & with <b>markup</b> that should wrap to two lines "
                             "and then be cut off somewhere after that"},
             {"senderId", "u2"}});
        // QTest fails the test if this warning is not emitted, so the warning is expected as well
        // as kept out of the log.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("Failed to position notification window:.*"));
        Shown shown =
            show(QUrl("qrc:/qt/qml/Tolvan/Chat/ToastPage.qml"), &page, QSize(300, 120));
        QVERIFY(shown.root);
        auto *toast = shown.root->property("toast").value<Toast *>();
        QVERIFY(toast);
        QCOMPARE(toast->senderId(), QString("u2"));
        QVERIFY(QTest::qWaitForWindowExposed(shown.window.get()));
        QTest::qWait(100);
        save(shown.window.get(), "toast");
        // It closes on its own after five seconds.
        QVERIFY(!toast->closed());
        // Waits up to seven seconds for the toast to close, leaving margin over its five-second
        // lifetime.
        QVERIFY(QTest::qWaitFor([&] { return toast->closed(); }, 7000));
    }
};

// Generates main, which creates the application object and runs every private slot of
// TestChatScreens in order. The .moc include below supplies the meta-object code that this
// Q_OBJECT class defined in a .cpp file needs.
QTEST_MAIN(TestChatScreens)
#include "tst_chat_screens.moc"
