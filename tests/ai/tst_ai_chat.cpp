// SPDX-License-Identifier: GPL-3.0-or-later
// The AI chat panel against a real tolvan-server answering with its local responder: a first
// message makes a conversation that streams its answer into the panel, a second one continues it,
// deleting the active conversation empties the panel, and an unknown stored model is still sent.
// Screens are saved for a human look.
#include "aichat.h"
#include "apiclient.h"
#include "assetfonts.h"
#include "keyvaluestore.h"
#include "querycache.h"
#include "testusers.h"

#include <QAbstractItemModelTester>
#include <QDesktopServices>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::windows;
using testsupport::await;

namespace {

// Puts the real panel in a fixed 330 by 620 window. chat is a required property, so it has to be
// supplied at creation, as load does.
const QByteArray kPanel = R"(
    import QtQuick
    import Tolvan.Ai
    Window {
        id: root
        required property AiChat chat
        width: 330; height: 620; visible: true
        AiChatPanel { anchors.fill: parent; chat: root.chat }
    })";

// Depth-first search by objectName over visual children, including root itself; returns the first
// match, or null when none matches.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *hit = itemNamed(child, name))
            return hit;
    return nullptr;
}

/// Records the addresses the system would open.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    // Every URL passed to open, in call order, as text.
    QStringList opened;
public slots:
    // QDesktopServices::setUrlHandler calls this slot by its name, so the name must stay the same
    // as the string given there.
    void open(const QUrl &url) { opened << url.toString(); }
};

/// Types `text` key by key into the window's focused item.
void typeText(QWindow *window, const QString &text)
{
    // Each character goes in as a Latin-1 key click, so only characters with a Latin-1 form arrive
    // as typed.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Values of one named role down column 0, as text.
QStringList column(const QAbstractItemModel *model, const QByteArray &role)
{
    const int r = model->roleNames().key(role, -1);
    QStringList out;
    // Each value is converted to a string, so booleans come out as "true" and "false", which the
    // fromUser comparison relies on.
    for (int i = 0; i < model->rowCount(); ++i)
        out << model->index(i, 0).data(r).toString();
    return out;
}

} // namespace

// One server, one user set and one QML engine are shared by all the tests. Each test signs up its
// own user, so one test's conversations never appear in another's list.
class TestAiChat : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users;
    // Created in initTestCase and parented to the test object, which deletes it.
    QQmlEngine *m_engine = nullptr;
    // Settings directory for the first two tests; the model test uses a directory of its own, so
    // its stored choice starts empty.
    QTemporaryDir m_storeDir;

    // The model choice lives in ai-settings.json under storeDir and is opened through the factory,
    // so a new AiChat over the same directory reads what an earlier one saved.
    std::unique_ptr<AiChat> chatFor(testsupport::UserWindow &user, const QString &storeDir)
    {
        auto chat = std::make_unique<AiChat>();
        chat->setModelStore(std::make_unique<AiModelStore>(
            [storeDir] { return host::KeyValueStore::open(storeDir, "ai-settings.json"); }));
        chat->setCore(&user.core);
        return chat;
    }

    std::unique_ptr<QQuickWindow> load(AiChat *chat)
    {
        QQmlComponent component(m_engine);
        component.setData(kPanel, QUrl("qrc:/test/AiPanelTest.qml"));
        // The chat is given as an initial property because the QML declares it required.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"chat", QVariant::fromValue<QObject *>(chat)}}));
        // Component errors are printed and null is returned; every caller checks the window with
        // QVERIFY.
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        auto window = std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(object.release()));
        // Waits until the window is exposed, so clicks, key presses and grabs reach rendered
        // items.
        if (window && !QTest::qWaitForWindowExposed(window.get()))
            return nullptr;
        return window;
    }

    void save(QQuickWindow *window, const QString &name)
    {
        QDir().mkpath(SCREENSHOT_DIR);
        // QVERIFY inside a helper returns only from the helper; the pictures are written for a
        // person to look at, not compared.
        QVERIFY(window->grabWindow().save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)));
    }

    static QString textOf(QQuickWindow *window, const QString &name)
    {
        QQuickItem *item = itemNamed(window->contentItem(), name);
        // A missing item yields a marker text instead of a crash, so the failing QCOMPARE names
        // the item.
        return item ? item->property("text").toString() : QStringLiteral("<missing %1>").arg(name);
    }

    static void typeAndEnter(QQuickWindow *window, const QString &text)
    {
        QQuickItem *input = itemNamed(window->contentItem(), "aiInput");
        // On failure this ends only the helper; the calling test carries on to its next check.
        QVERIFY(input);
        input->forceActiveFocus();
        typeText(window, text);
        // A plain Return, without Shift, is the key that sends.
        QTest::keyClick(window, Qt::Key_Return);
    }

private slots:
    void initTestCase()
    {
        // Answers in quick pieces, so a test sees several.
        users.server().setEnvironment({"TOLVAN_AI_LOCAL_PIECE_MS=15"});
        QVERIFY2(users.start(), qPrintable(users.errorString()));
        QVERIFY(m_storeDir.isValid());
        // The Basic style gives the screenshots the same look on every platform.
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        m_engine = new QQmlEngine(this);
        // QML modules compiled into the test are found under this resource path.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    void firstMessageStreamsIntoANewConversation()
    {
        auto ann = users.signUp("Ann");
        QVERIFY(ann);
        auto chat = chatFor(*ann, m_storeDir.path());
        // Both testers check each change the list models report and fail the test on any breach of
        // the model rules.
        QAbstractItemModelTester conversationsTester(
            chat->conversations(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester messagesTester(
            chat->messages(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        chat->setShown(true);
        auto window = load(chat.get());
        QVERIFY(window);
        // Asserting an empty list while the first fetch is still loading would prove nothing, so
        // the wait comes first.
        QTRY_VERIFY(!chat->conversationsLoading());
        QCOMPARE(chat->conversations()->rowCount(), 0);
        QCOMPARE(textOf(window.get(), "aiEmptyText"),
                 QString("Type a message to start a new conversation"));
        // The test service has no model gateway: the panel says who answers.
        QTRY_COMPARE(chat->responderNote(), QString("Local responder (no model configured)"));
        QCOMPARE(textOf(window.get(), "aiResponderNote"), chat->responderNote());
        QVERIFY(itemNamed(window->contentItem(), "aiResponderNote")->isVisible());
        QCOMPARE(chat->title(), QString("AI Chat"));
        // The default label, shown while no model has been stored in this directory.
        QCOMPARE(textOf(window.get(), "aiModelLabel"), QString("Claude 4.5 Sonnet"));
        save(window.get(), "ai-empty");

        // Shift+Enter starts a new line; only Enter sends.
        QQuickItem *input = itemNamed(window->contentItem(), "aiInput");
        input->forceActiveFocus();
        typeText(window.get(), "Hello");
        QTest::keyClick(window.get(), Qt::Key_Return, Qt::ShiftModifier);
        typeText(window.get(), "there");
        // Shift+Return added a line break and sent nothing.
        QCOMPARE(input->property("text").toString(), QString("Hello\nthere"));
        QVERIFY(!chat->isSending());
        // Clears the field directly between the cases.
        input->setProperty("text", QString());
        // Blank input sends nothing.
        typeText(window.get(), "   ");
        QTest::keyClick(window.get(), Qt::Key_Return);
        QVERIFY(!chat->isSending());
        input->setProperty("text", QString());

        QStringList streamed;
        // Records each non-empty streamed text; the clearing at the end of an answer is skipped,
        // so the list holds only partial answers.
        connect(chat.get(), &AiChat::streamedTextChanged, this, [&] {
            if (!chat->streamedText().isEmpty())
                streamed << chat->streamedText();
        });
        QSignalSpy sending(chat.get(), &AiChat::sendingChanged);
        // Surrounding spaces are trimmed before sending, as the content check below shows.
        typeAndEnter(window.get(), "  Tell me about the harbour  ");
        QVERIFY(chat->isSending());
        // The field is emptied and disabled as soon as the send starts.
        QCOMPARE(input->property("text").toString(), QString());
        QVERIFY(!input->isEnabled());
        // "AI is thinking..." until the first piece.
        QCOMPARE(textOf(window.get(), "aiStreamingBubble"), QString("AI is thinking..."));
        // The id exists only once the server has created the conversation.
        QTRY_VERIFY_WITH_TIMEOUT(!chat->activeConversationId().isEmpty(), 10000);
        // The new conversation heads the list and the user's message shows at once.
        const QString id = chat->activeConversationId();
        QCOMPARE(column(chat->conversations(), "conversationId").value(0), id);
        QCOMPARE(column(chat->messages(), "content"), QStringList{"Tell me about the harbour"});
        // At least two partial texts are needed before the growth check below can compare
        // anything.
        QTRY_VERIFY_WITH_TIMEOUT(streamed.size() >= 2, 10000);
        save(window.get(), "ai-streaming");
        QTRY_VERIFY_WITH_TIMEOUT(!chat->isSending(), 15000);
        QVERIFY(input->isEnabled());
        // The streamed text is cleared once the answer is complete.
        QCOMPARE(chat->streamedText(), QString());

        // Each piece added to what was there before.
        for (int i = 1; i < streamed.size(); ++i)
            QVERIFY2(streamed[i].startsWith(streamed[i - 1]) &&
                         streamed[i].size() > streamed[i - 1].size(),
                     qPrintable(streamed.join(" | ")));
        // The stored messages are read again: the question and the whole answer.
        QTRY_COMPARE_WITH_TIMEOUT(chat->messages()->rowCount(), 2, 10000);
        // First the question, then the answer. The rows are read again from the server, so the
        // question no longer has the temporary temp-user- id.
        QCOMPARE(column(chat->messages(), "fromUser"), QStringList({"true", "false"}));
        // Both sides are trimmed, so whitespace at the edges of the stored or streamed text does
        // not count.
        QCOMPARE(column(chat->messages(), "content").value(1).trimmed(), streamed.last().trimmed());
        QVERIFY(!column(chat->messages(), "messageId").value(0).startsWith("temp-user-"));
        QVERIFY(chat->title() != QString("AI Chat"));
        QCOMPARE(chat->title(), column(chat->conversations(), "title").value(0));
        save(window.get(), "ai-answered");

        // A second message goes to the same conversation.
        typeAndEnter(window.get(), "And the ferry?");
        QVERIFY(chat->isSending());
        // The new question appears as row 2 at once, before any reply comes.
        QCOMPARE(column(chat->messages(), "content").value(2), QString("And the ferry?"));
        QTRY_VERIFY_WITH_TIMEOUT(!chat->isSending(), 15000);
        // Four rows: two questions and two answers.
        QTRY_COMPARE_WITH_TIMEOUT(chat->messages()->rowCount(), 4, 10000);
        QCOMPARE(chat->activeConversationId(), id);
        QCOMPARE(chat->conversations()->rowCount(), 1);
        // Checks the server itself, not the cache; a limit of 50 is more than the four messages
        // need.
        const auto stored = await(ann->core.api()->apiGet(
            QStringLiteral("/api/ai/conversations/%1/messages?limit=50").arg(id)));
        QCOMPARE(stored.dataObject().value("messages").toArray().size(), 4);

        // Sources of an answer show under it and open in the browser.
        UrlRecorder recorder;
        // Sends https links to the recorder instead of the browser, so openLink can be checked
        // without any effect outside the test.
        QDesktopServices::setUrlHandler("https", &recorder, "open");
        // Appends a made-up assistant message to the cached list; the model follows the cache, so
        // it becomes row 4 without a server call.
        ann->core.cache()->setQueryData(
            AiChat::messagesKey(id), [](const std::optional<QJsonValue> &old) {
                QJsonArray list = old ? old->toArray() : QJsonArray();
                list.append(QJsonObject{
                    {"id", "m-src"},
                    {"role", "assistant"},
                    {"content", "See these pages."},
                    {"metadata",
                     QJsonObject{{"sources",
                                  QJsonArray{QJsonObject{{"title", "Harbour news"},
                                                         {"url", "https://example.com/harbour"}},
                                             QJsonObject{{"title", ""},
                                                         {"url", "https://example.com/bare"}}}}}}});
                return QJsonValue(list);
            });
        QTRY_COMPARE(chat->messages()->rowCount(), 5);
        const QVariantList sources =
            chat->messages()->index(4).data(AiMessageListModel::SourcesRole).toList();
        QCOMPARE(sources.size(), 2);
        // A source with an empty title shows its URL as the title.
        QCOMPARE(sources.at(1).toMap().value("title").toString(),
                 QString("https://example.com/bare"));
        // Gives the panel time to lay out the sources before the screenshot.
        QTest::qWait(100);
        save(window.get(), "ai-sources");
        chat->openLink("https://example.com/harbour");
        QCOMPARE(recorder.opened, QStringList{"https://example.com/harbour"});
        // The recorder is a local object and is destroyed when the test returns, so the handler
        // must not outlive it.
        QDesktopServices::unsetUrlHandler("https");
    }

    void deletingTheActiveConversation()
    {
        auto bob = users.signUp("Bob");
        QVERIFY(bob);
        auto chat = chatFor(*bob, m_storeDir.path());
        chat->setShown(true);
        auto window = load(chat.get());
        QVERIFY(window);
        // newConversation before each send makes the second text start a separate conversation
        // instead of continuing the first.
        for (const char *text : {"First topic", "Second topic"}) {
            chat->newConversation();
            QVERIFY(chat->send(text));
            // A second send while one is pending returns false and is not queued.
            QVERIFY(!chat->send("again")); // one send at a time
            QTRY_VERIFY_WITH_TIMEOUT(!chat->isSending(), 15000);
        }
        QTRY_COMPARE(chat->conversations()->rowCount(), 2);
        const QStringList ids = column(chat->conversations(), "conversationId");
        const QString second = chat->activeConversationId();
        // Newest first: the conversation created last heads the list and is the active one.
        QCOMPARE(ids.value(0), second);
        QTRY_COMPARE_WITH_TIMEOUT(chat->messages()->rowCount(), 2, 10000);

        // The side list's trash icon deletes a row without choosing it.
        QQuickItem *menuButton = itemNamed(window->contentItem(), "aiConversationsButton");
        // Clicks near the button's top-left corner, mapped to scene coordinates.
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          menuButton->mapToScene(QPointF(4, 6)).toPoint());
        QQuickItem *drawer = itemNamed(window->contentItem(), "aiConversationDrawer");
        // An x of 0 means the drawer has fully slid in.
        QTRY_COMPARE(drawer->x(), 0.0);
        QQuickItem *view = itemNamed(window->contentItem(), "aiConversationView");
        // A point inside the first row; hovering over it is what makes that row's delete icon
        // appear.
        const QPoint firstRow = view->mapToScene(QPointF(100, 15)).toPoint();
        QTest::mouseMove(window.get(), firstRow);
        QQuickItem *trash = nullptr;
        // Delete icons are named after their conversation id; the first row holds the second,
        // active conversation.
        QTRY_VERIFY((trash = itemNamed(window->contentItem(), "aiDelete_" + second)) &&
                    trash->isVisible());
        save(window.get(), "ai-side-list");
        QSignalSpy deleted(chat.get(), &AiChat::deleteFinished);
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          trash->mapToScene(QPointF(10, 10)).toPoint());
        QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 1, 10000);
        // The second argument of deleteFinished tells whether the deletion succeeded.
        QCOMPARE(deleted.first().value(1).toBool(), true);
        // It was the active one: none is active, the list is read again without it.
        QCOMPARE(chat->activeConversationId(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(column(chat->conversations(), "conversationId"),
                                  QStringList{ids.value(1)}, 10000);
        QCOMPARE(chat->title(), QString("AI Chat"));
        QCOMPARE(chat->messages()->rowCount(), 0);
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QQuickItem *closeButton = itemNamed(window->contentItem(), "aiCloseConversations");
        QTest::mouseClick(window.get(), Qt::LeftButton, {},
                          closeButton->mapToScene(QPointF(4, 6)).toPoint());
        // Back off-screen: x equals minus the drawer's width.
        QTRY_COMPARE(drawer->x(), -drawer->width());
        QCOMPARE(textOf(window.get(), "aiEmptyText"),
                 QString("Type a message to start a new conversation"));
        // The test service has no model gateway: the panel says who answers.
        QTRY_COMPARE(chat->responderNote(), QString("Local responder (no model configured)"));
        QCOMPARE(textOf(window.get(), "aiResponderNote"), chat->responderNote());
        QVERIFY(itemNamed(window->contentItem(), "aiResponderNote")->isVisible());

        // Deleting one that is not active leaves the active one alone; the service has none left.
        chat->chooseConversation(ids.value(1));
        QTRY_COMPARE_WITH_TIMEOUT(chat->messages()->rowCount(), 2, 10000);
        chat->deleteConversation(second); // already gone: refused, logged
        QTRY_COMPARE_WITH_TIMEOUT(deleted.size(), 2, 10000);
        // The refusal is reported as false, and the active conversation stays as it was.
        QCOMPARE(deleted.last().value(1).toBool(), false);
        QCOMPARE(chat->activeConversationId(), ids.value(1));
        const auto list = await(bob->core.api()->apiGet("/api/ai/conversations"));
        // Only one conversation is left on the server.
        QCOMPARE(list.dataObject().value("conversations").toArray().size(), 1);
    }

    void modelChoiceIsKeptAndUnknownIdsSent()
    {
        auto cy = users.signUp("Cy");
        QVERIFY(cy);
        // A directory of this test's own, so the stored choice starts empty and stays separate
        // from the other tests.
        QTemporaryDir dir;
        {
            auto chat = chatFor(*cy, dir.path());
            chat->setShown(true);
            auto window = load(chat.get());
            QVERIFY(window);
            QQuickItem *button = itemNamed(window->contentItem(), "aiModelButton");
            QTest::mouseClick(window.get(), Qt::LeftButton, {},
                              button->mapToScene(QPointF(10, 10)).toPoint());
            QQuickItem *gemini = nullptr;
            // Menu entries are named after the model id and appear once the menu opens.
            QTRY_VERIFY(
                (gemini = itemNamed(window->contentItem(), "aiModel_google/gemini-2.5-flash")) &&
                gemini->isVisible());
            // Above the models, the menu says that none of them answers.
            QQuickItem *note = itemNamed(window->contentItem(), "aiModelMenuNote");
            QVERIFY(note);
            QTRY_VERIFY(note->isVisible());
            QCOMPARE(note->property("text").toString(),
                     QString("Local responder (no model configured)"));
            // Short pause before the screenshot.
            QTest::qWait(50);
            save(window.get(), "ai-model-menu");
            QTest::mouseClick(window.get(), Qt::LeftButton, {},
                              gemini->mapToScene(QPointF(20, 10)).toPoint());
            QCOMPARE(chat->selectedModel(), QString("google/gemini-2.5-flash"));
            QCOMPARE(textOf(window.get(), "aiModelLabel"), QString("Gemini 2.5 Flash"));
            // Looked up as any QObject child instead of through the item tree; it should close
            // once a model is chosen.
            QObject *menu = window->findChild<QObject *>("aiModelMenu");
            QTRY_VERIFY(!menu->property("opened").toBool());
        }
        // The next panel opens with the stored choice.
        QCOMPARE(AiModelStore([&] {
                     return host::KeyValueStore::open(dir.path(), "ai-settings.json");
                 }).load(),
                 QString("google/gemini-2.5-flash"));
        // Writes an id that is not among the menu's models straight into the store.
        QVERIFY(host::KeyValueStore::open(dir.path(), "ai-settings.json")
                    .value()
                    ->set("selectedModel", "acme/future-1"));
        auto chat = chatFor(*cy, dir.path());
        chat->setShown(true);
        QCOMPARE(chat->selectedModel(), QString("acme/future-1"));
        // An unknown id falls back to the generic label and no icon.
        QCOMPARE(chat->modelLabel(), QString("Model"));
        QCOMPARE(chat->modelIcon(), QString());
        QVERIFY(chat->send("Which model are you?"));
        QTRY_VERIFY_WITH_TIMEOUT(!chat->isSending(), 15000);
        const auto list = await(cy->core.api()->apiGet("/api/ai/conversations"));
        // The server stores the unknown id unchanged, so the client sent it as stored instead of
        // swapping in a known model.
        QCOMPARE(list.dataObject()
                     .value("conversations")
                     .toArray()
                     .first()
                     .toObject()
                     .value("model")
                     .toString(),
                 QString("acme/future-1"));
    }
};

// Creates the application and runs each private slot in declaration order; the moc include that
// follows is needed because the Q_OBJECT classes are declared in this file.
QTEST_MAIN(TestAiChat)
#include "tst_ai_chat.moc"
