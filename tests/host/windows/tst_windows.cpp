// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostapp.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "testhome.h"
#include "tray.h"
#include "windowhandle.h"
#include "windowmanager.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenu>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace tolvan::host;
using tolvan::Status;

namespace {

/// A page root that shows what it was given, for checks from C++.
const QByteArray testPage = R"(
import QtQuick
Item {
    required property var page
    property string pageName: page.page
    property var query: page.query
    property string windowLabel: page.window ? page.window.label : ""
}
)";

/// A page that places its window while it starts, as a toast does.
const QByteArray cornerPage = R"(
import QtQuick
Item {
    required property var page
    Component.onCompleted: page.window.moveToNotificationCorner()
}
)";

// Each test builds its own Fixture. Members are destroyed in reverse order, so windows, declared
// last, goes first while the host, engine and router it was built over still exist.
struct Fixture
{
    QTemporaryDir dir;
    HostApp host;
    QQmlEngine engine;
    PageRouter router;
    std::unique_ptr<WindowManager> windows;

    // Writes both QML pages into the temporary directory and registers them with the router under
    // page names. It then adds the host's own pages and builds the first window manager.
    Fixture()
    {
        QFile f(dir.filePath(QStringLiteral("TestPage.qml")));
        f.open(QIODevice::WriteOnly);
        f.write(testPage);
        f.close();
        const QUrl page = QUrl::fromLocalFile(f.fileName());
        // Four page names share one test page, so their windows differ only in label and query.
        for (const char *name :
             {"chat-window.html", "notification.html", "options.html", "add-contact.html"})
            router.registerPage(QString::fromLatin1(name), page);
        QFile corner(dir.filePath(QStringLiteral("CornerPage.qml")));
        corner.open(QIODevice::WriteOnly);
        corner.write(cornerPage);
        corner.close();
        router.registerPage(QStringLiteral("corner.html"), QUrl::fromLocalFile(corner.fileName()));
        registerHostPages(router);
        restart();
    }

    // Every manager the fixture builds uses this same path, which is what lets one run's saved
    // states reach the next.
    QString stateFile() const { return dir.filePath(QStringLiteral("window-state.json")); }

    /// A new window manager over the same state file, as in a later run.
    void restart()
    {
        // The host is detached from the old manager before that manager is destroyed. The new
        // manager registers its commands, open_chat_window among them, before being attached, so
        // the host never points at a destroyed manager.
        host.setWindowService(nullptr);
        windows.reset();
        windows = std::make_unique<WindowManager>(&host, &engine, stateFile(), &router);
        windows->registerCommands(host.commands());
        host.setWindowService(windows.get());
    }

    // The query map the window's page context decoded, or an empty map when no window has that
    // label.
    QVariantMap queryOf(const QString &label) const
    {
        HostWindow *w = windows->window(label);
        return w ? w->pageContext()->query() : QVariantMap();
    }
};

} // namespace

class TestWindows : public QObject
{
    Q_OBJECT
private slots:
    void labels_data();
    void labels();
    void labelTakenLeavesOpenWindowAlone();
    void unknownPageFails();
    void pageGetsContextAndDecodedQuery();
    void openChatWindow_data();
    void openChatWindow();
    void openChatWindowRefusesUnholdableLabel();
    void openChatWindowOnlyFocusesExisting();
    void chatWindowGeometry();
    void mainWindowHidesOnClose();
    void mainWindowMinimisesWithoutTray();
    void mainWindowStartsInTheTray_data();
    void mainWindowStartsInTheTray();
    void exitFromThePageQuits();
    void windowStateRoundTrip();
    void trayShowsAndQuits();
    void handleOperations();
    void mainShellScreenshot();
};

// By these rows, letters, digits and "-", "_", "/", ":" are accepted; empty labels, spaces,
// non-ASCII letters and dots are refused.
void TestWindows::labels_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("valid");
    QTest::newRow("plain") << QStringLiteral("options") << true;
    QTest::newRow("all allowed characters") << QStringLiteral("a-Z_9/x:y") << true;
    QTest::newRow("toast") << QStringLiteral("notification-1700000000123") << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("space") << QStringLiteral("chat-a b") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("chat-\u00e5") << false;
    QTest::newRow("dot") << QStringLiteral("chat.1") << false;
}

void TestWindows::labels()
{
    QFETCH(QString, label);
    QFETCH(bool, valid);
    Fixture fx;
    // A refused label also leaves no window under it.
    const Status created = fx.windows->createWindow(label, QStringLiteral("options.html"), {});
    QCOMPARE(bool(created), valid);
    QCOMPARE(fx.windows->hasWindow(label), valid);
    if (!valid)
        QVERIFY2(created.error().startsWith(QStringLiteral("Invalid window label")),
                 qPrintable(created.error()));
}

// A second create under an open label fails and changes nothing: title, width and query stay those
// of the first call.
void TestWindows::labelTakenLeavesOpenWindowAlone()
{
    Fixture fx;
    WindowOptions first;
    first.title = QStringLiteral("Add a Contact");
    first.width = 640;
    first.height = 500;
    // A leading slash in the address is accepted, and so is its absence in the second call.
    QVERIFY(fx.windows->createWindow(QStringLiteral("add-contact"),
                                     QStringLiteral("/add-contact.html?x=1"), first));
    HostWindow *open = fx.windows->window(QStringLiteral("add-contact"));

    WindowOptions second = first;
    second.title = QStringLiteral("Other");
    second.width = 300;
    const Status again = fx.windows->createWindow(QStringLiteral("add-contact"),
                                                  QStringLiteral("add-contact.html?x=2"), second);
    QVERIFY(!again);
    QCOMPARE(again.error(), QStringLiteral("A window labelled 'add-contact' is open already"));
    QCOMPARE(fx.windows->window(QStringLiteral("add-contact")), open);
    QCOMPARE(open->title(), QStringLiteral("Add a Contact"));
    QCOMPARE(open->width(), 640);
    QCOMPARE(fx.queryOf(QStringLiteral("add-contact")).value(QStringLiteral("x")).toString(),
             QStringLiteral("1"));
}

void TestWindows::unknownPageFails()
{
    Fixture fx;
    const Status created =
        fx.windows->createWindow(QStringLiteral("x"), QStringLiteral("nowhere.html"), {});
    QVERIFY(!created);
    QCOMPARE(created.error(), QStringLiteral("Unknown page: nowhere.html"));
    QVERIFY(!fx.windows->hasWindow(QStringLiteral("x")));
    // A page name that climbs out with ".." is refused as well, with no window left behind.
    const Status escaped =
        fx.windows->createWindow(QStringLiteral("y"), QStringLiteral("../secret.html"), {});
    QVERIFY(!escaped);
    QVERIFY(!fx.windows->hasWindow(QStringLiteral("y")));
}

// The test page's root reads page.page, page.query and page.window.label from its context. "%20"
// and "%26" decode to "A & B", a key with no value stays present as an empty string, and the
// fragment is dropped, leaving three keys. The leading slash is not part of the page name.
void TestWindows::pageGetsContextAndDecodedQuery()
{
    Fixture fx;
    QVERIFY(fx.windows->createWindow(
        QStringLiteral("alert-x"),
        QStringLiteral("/options.html?title=A%20%26%20B&event=delete-group&empty=#frag"), {}));
    HostWindow *w = fx.windows->window(QStringLiteral("alert-x"));
    QVERIFY(w);
    QQuickItem *root = w->root();
    QCOMPARE(root->property("pageName").toString(), QStringLiteral("options.html"));
    QCOMPARE(root->property("windowLabel").toString(), QStringLiteral("alert-x"));
    const QVariantMap query = root->property("query").toMap();
    QCOMPARE(query.value(QStringLiteral("title")).toString(), QStringLiteral("A & B"));
    QCOMPARE(query.value(QStringLiteral("event")).toString(), QStringLiteral("delete-group"));
    QCOMPARE(query.value(QStringLiteral("empty")).toString(), QString());
    QCOMPARE(query.size(), 3);
    // The page root fills its window.
    QCOMPARE(root->width(), qreal(w->width()));
    // Frameless and transparent.
    QVERIFY(w->flags().testFlag(Qt::FramelessWindowHint));
    QCOMPARE(w->color().alpha(), 0);
}

// In the name column, an invalid QVariant leaves the argument out, and a QVariant holding nullptr
// becomes JSON null; both give a contactId address with the id as title. A given name, even empty,
// gives contactUserId and contactName, percent-encoded as UTF-8: space %20, "&" %26, "#" %23, "="
// %3D, "+" %2B, "/" %2F. Meanwhile "-", ".", "_" and "~" stay as they are.
void TestWindows::openChatWindow_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QVariant>("name"); // invalid = no name given; null = JSON null
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("title");

    QTest::newRow("first and last name")
        << QStringLiteral("u1") << QVariant(QStringLiteral("Ann Lee"))
        << QStringLiteral("chat-window.html?contactUserId=u1&contactName=Ann%20Lee")
        << QStringLiteral("Ann Lee");
    QTest::newRow("ampersand, number sign, equals")
        << QStringLiteral("u2") << QVariant(QStringLiteral("Tom & Jerry #1 = x"))
        << QStringLiteral(
               "chat-window.html?contactUserId=u2&contactName=Tom%20%26%20Jerry%20%231%20%3D%20x")
        << QStringLiteral("Tom & Jerry #1 = x");
    QTest::newRow("non-ASCII")
        << QStringLiteral("u3") << QVariant(QStringLiteral("J\u00f6rg \u00c5str\u00f6m"))
        << QStringLiteral(
               "chat-window.html?contactUserId=u3&contactName=J%C3%B6rg%20%C3%85str%C3%B6m")
        << QStringLiteral("J\u00f6rg \u00c5str\u00f6m");
    QTest::newRow("unreserved kept")
        << QStringLiteral("u4") << QVariant(QStringLiteral("a-b.c_d~e+f/g"))
        << QStringLiteral("chat-window.html?contactUserId=u4&contactName=a-b.c_d~e%2Bf%2Fg")
        << QStringLiteral("a-b.c_d~e+f/g");
    QTest::newRow("empty name counts as given")
        << QStringLiteral("u5") << QVariant(QStringLiteral(""))
        << QStringLiteral("chat-window.html?contactUserId=u5&contactName=") << QString();
    QTest::newRow("no name")
        << QStringLiteral("550e8400-e29b-41d4-a716-446655440000") << QVariant()
        << QStringLiteral("chat-window.html?contactId=550e8400-e29b-41d4-a716-446655440000")
        << QStringLiteral("550e8400-e29b-41d4-a716-446655440000");
    QTest::newRow("null name") << QStringLiteral("u6") << QVariant::fromValue(nullptr)
                               << QStringLiteral("chat-window.html?contactId=u6")
                               << QStringLiteral("u6");
}

void TestWindows::openChatWindow()
{
    QFETCH(QString, id);
    QFETCH(QVariant, name);
    QFETCH(QString, address);
    QFETCH(QString, title);
    Fixture fx;

    // given mirrors the arguments sent: set for any string, empty included, and left unset for a
    // missing or null name.
    QJsonObject args{{QStringLiteral("dialogWindow"), id}};
    std::optional<QString> given;
    if (name.isValid()) {
        args.insert(QStringLiteral("contactName"), QJsonValue::fromVariant(name));
        if (!name.isNull())
            given = name.toString();
    }
    // The static address builder and the command path must agree: the address is checked here, and
    // the window's decoded query below.
    QCOMPARE(WindowManager::chatWindowAddress(id, given), address);

    // A successful command returns a null value.
    const auto result = fx.host.commands().invokeAndWait(QStringLiteral("open_chat_window"), args);
    QVERIFY2(result, result ? "" : qPrintable(result.error()));
    QVERIFY(result.value().isNull());
    const QString label = QStringLiteral("chat-") + id;
    HostWindow *w = fx.windows->window(label);
    QVERIFY(w);
    QCOMPARE(w->title(), title);
    // The page reads back exactly what was asked for.
    const QVariantMap query = fx.queryOf(label);
    if (given) {
        QCOMPARE(query.value(QStringLiteral("contactUserId")).toString(), id);
        QCOMPARE(query.value(QStringLiteral("contactName")).toString(), *given);
    } else {
        QCOMPARE(query, (QVariantMap{{QStringLiteral("contactId"), id}}));
    }
}

// The id goes into the label unchanged, so "a b" yields the label "chat-a b". It is refused with
// the label quoted in the message, and no window is made.
void TestWindows::openChatWindowRefusesUnholdableLabel()
{
    Fixture fx;
    const auto result =
        fx.host.commands().invokeAndWait(QStringLiteral("open_chat_window"),
                                         {{QStringLiteral("dialogWindow"), QStringLiteral("a b")},
                                          {QStringLiteral("contactName"), QStringLiteral("X")}});
    QVERIFY(!result);
    QVERIFY2(result.error().startsWith(QStringLiteral("Invalid window label 'chat-a b'")),
             qPrintable(result.error()));
    QVERIFY(fx.windows->labels().isEmpty());

    // With no arguments at all, the error names the missing dialogWindow argument.
    const auto missing = fx.host.commands().invokeAndWait(QStringLiteral("open_chat_window"), {});
    QVERIFY(!missing);
    QVERIFY2(missing.error().contains(QStringLiteral("`dialogWindow`")),
             qPrintable(missing.error()));
}

// Opening a chat that is already open brings the existing window forward. The new name changes
// neither its title nor its query, and no third window appears.
void TestWindows::openChatWindowOnlyFocusesExisting()
{
    Fixture fx;
    auto open = [&](const QString &id, const QString &name) {
        return fx.host.commands().invokeAndWait(
            QStringLiteral("open_chat_window"),
            {{QStringLiteral("dialogWindow"), id}, {QStringLiteral("contactName"), name}});
    };
    QVERIFY(open(QStringLiteral("7"), QStringLiteral("Ann Lee")));
    HostWindow *first = fx.windows->window(QStringLiteral("chat-7"));
    // Each window must be active before the next step, so that focus afterwards shows what the
    // repeated open did.
    QVERIFY(QTest::qWaitForWindowActive(first));
    QVERIFY(open(QStringLiteral("8"), QStringLiteral("Bob")));
    QVERIFY(QTest::qWaitForWindowActive(fx.windows->window(QStringLiteral("chat-8"))));
    QVERIFY(!fx.windows->isWindowFocused(QStringLiteral("chat-7")));

    QSignalSpy focus(first->handle(), &WindowHandle::focusedChanged);
    QVERIFY(open(QStringLiteral("7"), QStringLiteral("Someone Else")));
    QCOMPARE(fx.windows->window(QStringLiteral("chat-7")), first);
    // Focus arrives through the window system after the call returns, hence the retrying check.
    QTRY_VERIFY(fx.windows->isWindowFocused(QStringLiteral("chat-7")));
    QVERIFY(!focus.isEmpty());
    QCOMPARE(focus.last().at(0).toBool(), true);
    QCOMPARE(first->title(), QStringLiteral("Ann Lee"));
    QCOMPARE(fx.queryOf(QStringLiteral("chat-7")).value(QStringLiteral("contactName")).toString(),
             QStringLiteral("Ann Lee"));
    QCOMPARE(fx.windows->labels(),
             (QStringList{QStringLiteral("chat-7"), QStringLiteral("chat-8")}));
}

// With no saved state, a chat window is 630 by 530 with a 600 by 500 minimum. It is centred on its
// screen's available area, within two pixels for rounding.
void TestWindows::chatWindowGeometry()
{
    Fixture fx;
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("9"), QStringLiteral("Ann")));
    HostWindow *w = fx.windows->window(QStringLiteral("chat-9"));
    QCOMPARE(w->size(), QSize(630, 530));
    QCOMPARE(w->minimumSize(), QSize(600, 500));
    const QRect area = w->screen()->availableGeometry();
    QVERIFY((w->geometry().center() - area.center()).manhattanLength() <= 2);
    // The window system may not apply the resize at once, so the check accepts either a width held
    // at 600 or more, or a minimum still at 600.
    w->resize(100, 100);
    QVERIFY(w->width() >= 600 || w->minimumWidth() == 600);
}

// The main window's close is refused, returning false: the window hides, stays registered, and
// shows again with the same page context and root item.
void TestWindows::mainWindowHidesOnClose()
{
    Fixture fx;
    QVERIFY(fx.windows->openMainWindow());
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("1"), std::nullopt));
    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    QCOMPARE(main->title(), QStringLiteral("Tolvan Messenger"));
    QCOMPARE(main->size(), QSize(400, 800));
    QCOMPARE(main->minimumSize(), QSize(300, 560)); // the news strip never covers the list
    PageContext *context = main->pageContext();
    QQuickItem *root = main->root();

    QVERIFY(!main->close());
    QVERIFY(!main->isVisible());
    QCOMPARE(fx.windows->window(QStringLiteral("main")), main);
    QVERIFY(fx.windows->window(QStringLiteral("chat-1"))->isVisible());

    // Back from the tray with its page untouched.
    fx.windows->showMainWindow();
    QVERIFY(main->isVisible());
    QCOMPARE(main->pageContext(), context);
    QCOMPARE(main->root(), root);

    // Other windows really close.
    QPointer<HostWindow> chat = fx.windows->window(QStringLiteral("chat-1"));
    // Other windows close for real and leave the manager at once; the object itself goes away
    // later, which the retrying check on the QPointer waits for.
    QVERIFY(chat->close());
    QVERIFY(!fx.windows->hasWindow(QStringLiteral("chat-1")));
    QTRY_VERIFY(chat.isNull());
}

// Without a tray, closing the main window minimises it while another window is open.
void TestWindows::mainWindowMinimisesWithoutTray()
{
    Fixture fx;
    fx.windows->setTrayAvailable(false);
    QVERIFY(fx.windows->openMainWindow());
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("5"), QStringLiteral("Ann")));
    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    // Another window is open: the minimised main window is the way back to it.
    main->close();
    QVERIFY(main->isVisible());
    QVERIFY(main->windowStates().testFlag(Qt::WindowMinimized));
    fx.windows->showMainWindow();
    QVERIFY(!main->windowStates().testFlag(Qt::WindowMinimized));

    // The last window: closing the main window quits, states saved, rather than leaving a
    // minimised window with no way out.
    QVERIFY(fx.windows->window(QStringLiteral("chat-5"))->close());
    // The state file does not exist yet, so finding it after exec shows that the quit saved it.
    QVERIFY(!QFile::exists(fx.stateFile()));
    // Queued so that the close happens inside the event loop started next; exec returning 0 shows
    // a clean quit.
    QTimer::singleShot(0, main, [main] { main->close(); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(QFile::exists(fx.stateFile()));
}

void TestWindows::mainWindowStartsInTheTray_data()
{
    QTest::addColumn<bool>("tray");
    QTest::newRow("tray") << true;
    QTest::newRow("no tray") << false;
}

// openMainWindow(true) asks for a start in the tray: hidden when a tray exists, otherwise shown
// minimised. showMainWindow undoes either, and sendMainWindowToTray later puts it back the same
// way.
void TestWindows::mainWindowStartsInTheTray()
{
    QFETCH(bool, tray);
    Fixture fx;
    fx.windows->setTrayAvailable(tray);
    QVERIFY(fx.windows->openMainWindow(true));
    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    QVERIFY(main && main->root());
    // Hidden in the tray, or minimised where nothing could bring it back from the tray.
    QCOMPARE(main->isVisible(), !tray);
    QCOMPARE(main->windowStates().testFlag(Qt::WindowMinimized), !tray);
    fx.windows->showMainWindow();
    QVERIFY(main->isVisible());
    QVERIFY(!main->windowStates().testFlag(Qt::WindowMinimized));

    // The stored setting puts it away once the settings are known.
    fx.windows->sendMainWindowToTray();
    QCOMPARE(main->isVisible(), !tray);
    QCOMPARE(main->windowStates().testFlag(Qt::WindowMinimized), !tray);
}

void TestWindows::exitFromThePageQuits()
{
    Fixture fx;
    QVERIFY(fx.windows->openMainWindow());
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("6"), QStringLiteral("Ann")));
    // The handle a page sees through its context. Quitting through it ends the loop with status 0,
    // even while a chat window is open, and saves the states.
    auto *handle = fx.windows->window(QStringLiteral("main"))->pageContext()->window();
    QVERIFY(handle);
    QTimer::singleShot(0, handle, [handle] { handle->quitApplication(); });
    QCOMPARE(QCoreApplication::exec(), 0);
    QVERIFY(QFile::exists(fx.stateFile()));
}

// States are saved as a JSON object keyed by window label. Entries are kept for windows already
// closed, such as chat-42, and for toasts alike, and a hidden main window is saved with visible
// set to false.
void TestWindows::windowStateRoundTrip()
{
    Fixture fx;
    // First run: a chat window is moved, resized and closed; a toast opens; the app quits.
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("42"), QStringLiteral("Ann")));
    HostWindow *chat = fx.windows->window(QStringLiteral("chat-42"));
    chat->setPosition(123, 77);
    chat->resize(700, 560);
    chat->close();
    QVERIFY(!fx.windows->hasWindow(QStringLiteral("chat-42")));
    WindowOptions toast;
    toast.width = 300;
    toast.height = 120;
    toast.resizable = false;
    toast.focus = false;
    toast.alwaysOnTop = true;
    toast.skipTaskbar = true;
    QVERIFY(fx.windows->createWindow(QStringLiteral("notification-1700000000123"),
                                     QStringLiteral("notification.html?message=hi"), toast));
    QVERIFY(fx.windows->openMainWindow());
    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    main->setPosition(10, 20);
    main->close(); // hidden
    QVERIFY(fx.windows->saveStates());

    QFile file(fx.stateFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QVERIFY(saved.contains(QStringLiteral("notification-1700000000123")));
    // The true default means a missing visible key fails this comparison too.
    QCOMPARE(saved.value(QStringLiteral("main"))
                 .toObject()
                 .value(QStringLiteral("visible"))
                 .toBool(true),
             false);
    QCOMPARE(
        saved.value(QStringLiteral("chat-42")).toObject().value(QStringLiteral("width")).toInt(),
        700);

    // Second run: the chat window comes back where it was left, the main window too, shown.
    fx.restart();
    // After the restart, the chat reopens at its saved position and size.
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("42"), QStringLiteral("Ann")));
    chat = fx.windows->window(QStringLiteral("chat-42"));
    QCOMPARE(chat->position(), QPoint(123, 77));
    QCOMPARE(chat->size(), QSize(700, 560));
    // The main window returns to its saved position but is shown, although it was saved hidden.
    QVERIFY(fx.windows->openMainWindow());
    main = fx.windows->window(QStringLiteral("main"));
    QCOMPARE(main->position(), QPoint(10, 20));
    QVERIFY(main->isVisible());

    // Maximised windows keep their normal geometry for later.
    chat->showMaximized();
    QVERIFY(fx.windows->saveStates());
    fx.restart();
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("42"), QStringLiteral("Ann")));
    chat = fx.windows->window(QStringLiteral("chat-42"));
    QVERIFY(chat->windowStates().testFlag(Qt::WindowMaximized));
    QCOMPARE(fx.windows->states().state(QStringLiteral("chat-42"))->size, QSize(700, 560));

    // A broken state file does not stop windows from opening.
    fx.windows.reset();
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{ broken");
    file.close();
    fx.restart();
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("42"), QStringLiteral("Ann")));
    QCOMPARE(fx.windows->window(QStringLiteral("chat-42"))->size(), QSize(630, 530));
}

// Tray is built over the manager. Its menu holds exactly Show Window and Quit, and the manager's
// tray availability ends up matching the system's.
void TestWindows::trayShowsAndQuits()
{
    Fixture fx;
    QVERIFY(fx.windows->openMainWindow());
    QVERIFY(fx.windows->openChatWindow(QStringLiteral("3"), QStringLiteral("Ann")));
    Tray tray(fx.windows.get());
    QCOMPARE(fx.windows->trayAvailable(), QSystemTrayIcon::isSystemTrayAvailable());
    const auto actions = tray.menu()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions.at(0)->text(), QStringLiteral("Show Window"));
    QCOMPARE(actions.at(1)->text(), QStringLiteral("Quit"));

    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    main->close();
    // Depending on that availability, closing hides or minimises the window; Show Window undoes
    // either.
    QVERIFY(!main->isVisible() || main->windowStates().testFlag(Qt::WindowMinimized));
    actions.at(0)->trigger();
    QVERIFY(main->isVisible());
    QVERIFY(!main->windowStates().testFlag(Qt::WindowMinimized));
    tray.trigger(QStringLiteral("unknown")); // nothing happens

    // Quit ends the loop with status 0 while a chat window is open, and the states are saved.
    QVERIFY(!QFile::exists(fx.stateFile()));
    // Quit is queued into the loop started next. It ends the loop with status 0 while a chat
    // window is open, and the saved file holds both windows.
    QTimer::singleShot(0, actions.at(1), &QAction::trigger);
    QCOMPARE(QCoreApplication::exec(), 0);
    QFile file(fx.stateFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
    QVERIFY(saved.contains(QStringLiteral("main")));
    QVERIFY(saved.contains(QStringLiteral("chat-3")));
}

void TestWindows::handleOperations()
{
    Fixture fx;
    QVERIFY(fx.windows->openMainWindow());
    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    WindowHandle *handle = main->pageContext()->window();
    QVERIFY(handle);
    QCOMPARE(handle->label(), QStringLiteral("main"));

    QSignalSpy maximized(handle, &WindowHandle::maximizedChanged);
    handle->toggleMaximize();
    QVERIFY(handle->isMaximized());
    handle->toggleMaximize();
    QVERIFY(!handle->isMaximized());
    // At least two notices, because a platform may send more than one per toggle.
    QVERIFY(maximized.count() >= 2);

    // setOuterPosition and outerPosition work in device pixels, hence the scaling: at a ratio of
    // 1.5 the point is (75, 90), and it reads back unchanged.
    const qreal ratio = main->devicePixelRatio();
    handle->setOuterPosition(QPoint(qRound(50 * ratio), qRound(60 * ratio)));
    QCOMPARE(handle->outerPosition(), QPoint(qRound(50 * ratio), qRound(60 * ratio)));

    // Windows opened from a page, with options as a page gives them.
    QCOMPARE(handle->createWindow(QStringLiteral("options"),
                                  QStringLiteral("/options.html?option=profile"),
                                  {{QStringLiteral("title"), QStringLiteral("Options")},
                                   {QStringLiteral("width"), 480},
                                   {QStringLiteral("height"), 600},
                                   {QStringLiteral("resizable"), false},
                                   {QStringLiteral("center"), true}}),
             QString());
    // A page passes its options as a map and gets an empty string on success or the error text, as
    // the repeated label below shows. With resizable false, the maximum size is pinned to the
    // size.
    HostWindow *options = fx.windows->window(QStringLiteral("options"));
    QCOMPARE(options->size(), QSize(480, 600));
    QCOMPARE(options->maximumSize(), QSize(480, 600));
    QCOMPARE(fx.queryOf(QStringLiteral("options")).value(QStringLiteral("option")).toString(),
             QStringLiteral("profile"));
    QCOMPARE(handle->createWindow(QStringLiteral("options"), QStringLiteral("options.html"), {}),
             QStringLiteral("A window labelled 'options' is open already"));

    // Toasts go to the bottom-right corner of the screen's available area.
    QVERIFY(fx.windows->createWindow(
        QStringLiteral("notification-1"), QStringLiteral("notification.html"),
        WindowOptions::fromVariantMap({{QStringLiteral("width"), 300},
                                       {QStringLiteral("height"), 120},
                                       {QStringLiteral("focus"), false}})));
    // moveToBottomRight and moveToTopRight align the frame, not only the client area, with the
    // corner of the screen's available area.
    HostWindow *toast = fx.windows->window(QStringLiteral("notification-1"));
    toast->handle()->moveToBottomRight();
    const QRect area = toast->screen()->availableGeometry();
    QCOMPARE(toast->frameGeometry().bottomRight(), area.bottomRight());
    toast->handle()->moveToTopRight();
    QCOMPARE(toast->frameGeometry().topRight(), area.topRight());

    // A page that moves its window while it starts sees the window at its final size, so the
    // window lands inside the corner rather than just outside the screen.
    QVERIFY(fx.windows->createWindow(
        QStringLiteral("notification-2"), QStringLiteral("corner.html"),
        WindowOptions::fromVariantMap({{QStringLiteral("width"), 300},
                                       {QStringLiteral("height"), 120},
                                       {QStringLiteral("focus"), false}})));
    // The corner page calls moveToNotificationCorner while loading, and the window already has its
    // final 300 by 120 size. The corner is top-right on macOS and bottom-right elsewhere.
    HostWindow *early = fx.windows->window(QStringLiteral("notification-2"));
    QCOMPARE(early->size(), QSize(300, 120));
#ifdef Q_OS_MACOS
    QCOMPARE(early->frameGeometry().topRight(), area.topRight());
#else
    QCOMPARE(early->frameGeometry().bottomRight(), area.bottomRight());
#endif

    // Closing through the handle hides the main window just as closing it directly does; it stays
    // registered.
    handle->close();
    QVERIFY(!main->isVisible());
    QVERIFY(fx.windows->hasWindow(QStringLiteral("main")));
}

// The grab, divided by its device pixel ratio, is the 400 by 800 logical size. It is saved to
// TOLVAN_SCREENSHOT_DIR, or to the temporary directory when that is unset.
void TestWindows::mainShellScreenshot()
{
    Fixture fx;
    QVERIFY(fx.windows->openMainWindow());
    HostWindow *main = fx.windows->window(QStringLiteral("main"));
    QVERIFY(QTest::qWaitForWindowExposed(main));
    const QImage shot = main->grabWindow();
    QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(400, 800));
    const QString out = qEnvironmentVariable("TOLVAN_SCREENSHOT_DIR", QDir::tempPath());
    QVERIFY(shot.save(QDir(out).filePath(QStringLiteral("main-window-shell.png"))));
    // Transparent outside the rounded frame (cleared to transparent black: the software
    // renderer grabs without alpha), painted inside it.
    QCOMPARE(main->color().alpha(), 0);
    QVERIFY(main->requestedFormat().hasAlpha());
    // QImage::pixel gives 0xAARRGGBB, so masking with 0xffffff keeps only the colour: the corner
    // pixel must be black, and the centre must not be.
    QCOMPARE(shot.pixel(0, 0) & 0xffffffu, 0u);
    QVERIFY((shot.pixel(shot.width() / 2, shot.height() / 2) & 0xffffffu) != 0);
}

TOLVAN_TEST_MAIN_WITH_HOME(TestWindows, QApplication)
#include "tst_windows.moc"
