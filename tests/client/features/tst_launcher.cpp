// SPDX-License-Identifier: GPL-3.0-or-later
#include "hostapp.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "windowevents.h"
#include "windowlauncher.h"

#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::client;

namespace {

/// Window service stand-in: records what was asked and refuses a label that is open.
class FakeWindows : public host::WindowService
{
public:
    // One record per accepted createWindow: label, full page address with its query, and the
    // options asked for.
    struct Created
    {
        QString label;
        QString address;
        host::WindowOptions options;
    };
    QList<Created> created;
    QStringList open;

    // Refuses a label that is still in the open list with a failure status and records nothing.
    // Otherwise it marks the label open and records the request; an empty Status means success.
    Status createWindow(const QString &label, const QString &pageAddress,
                        const host::WindowOptions &options) override
    {
        if (open.contains(label))
            return fail(QStringLiteral("a window with label '%1' already exists").arg(label));
        open.append(label);
        created.append({label, pageAddress, options});
        return {};
    }
    bool hasWindow(const QString &label) const override { return open.contains(label); }
    bool isWindowFocused(const QString &) const override { return false; }
    // Records every chat request and never fails; it does not touch the open list.
    Status openChatWindow(const QString &userId, const std::optional<QString> &contactName) override
    {
        chatsOpened.append({userId, contactName});
        return {};
    }
    QList<QPair<QString, std::optional<QString>>> chatsOpened;
    // Lets a later createWindow with the same label succeed; the tests use it as the dialog window
    // closing.
    void close(const QString &label) { open.removeAll(label); }
    // Only valid after at least one window was created.
    const Created &last() const { return created.last(); }
};

// A host whose window service is the fake, so each launcher call ends in its records.
struct Fixture
{
    host::HostApp host;
    FakeWindows windows;
    Fixture() { host.setWindowService(&windows); }

    /// The alert dialog's page answering OK: announces the answer its query names, then closes.
    void pressOk()
    {
        // Reads the query of the most recently created window, so this must follow the alert
        // dialog's creation. A page context under the dialog's label then announces the answer on
        // the shared events object.
        const QVariantMap query = WindowLauncher::decodeQuery(windows.last().address);
        host::PageContext dialogPage(&host, "alert-dialog", "alert-dialog.html", query);
        dialogPage.windowEvents()->announceConfirmationAnswered(
            query.value("event", "event").toString());
        windows.close("alert-dialog");
    }
    // Closing without an announcement is how Cancel looks: no armed action may run, and the label
    // is free again.
    void pressCancel() { windows.close("alert-dialog"); }
};

/// A window's page with its launcher.
struct Window
{
    // The page is declared before the launcher, so it is built first and the launcher gets a live
    // pointer in the initializer list.
    host::PageContext page;
    WindowLauncher launcher;
    Window(host::HostApp *host, const QString &label)
        : page(host, label, "index.html", {}), launcher(&page)
    {
    }
};

// Spins the event loop for 10 ms so queued deliveries can happen before a test checks that
// something did not run.
void settle()
{
    QTest::qWait(10);
}

} // namespace

class TestLauncher : public QObject
{
    Q_OBJECT
private slots:
    // Each row holds the opener, expected label, page file, decoded query, title, size and
    // resizability. The awkward name mixes &, #, =, %, ?, +, /, non-ASCII and a surrogate pair,
    // any of which would corrupt an unencoded address.
    void fixedDialogs_data()
    {
        QTest::addColumn<std::function<void(WindowLauncher &)>>("open");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QVariantMap>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("resizable");
        using F = std::function<void(WindowLauncher &)>;
        QTest::newRow("add-contact")
            << F([](WindowLauncher &l) { l.openAddContact(); }) << "add-contact"
            << "add-contact.html" << QVariantMap{} << "Add a Contact" << QSize(640, 500) << false;
        QTest::newRow("add-group")
            << F([](WindowLauncher &l) { l.openAddGroup(); }) << "add-group"
            << "add-group.html" << QVariantMap{} << "Add a New Group" << QSize(640, 500) << false;
        const QString awkward = QStringLiteral("Ann & Bob #1 = 100% sûr? a+b/c \u4e2d\U0001F600");
        QTest::newRow("add-to-group")
            << F([awkward](WindowLauncher &l) { l.openAddToGroup("c-1", awkward); })
            << "add-to-group"
            << "add-to-group.html" << QVariantMap{{"contactId", "c-1"}, {"contactName", awkward}}
            << "Add to Group" << QSize(640, 500) << false;
        QTest::newRow("remove-contact")
            << F([awkward](WindowLauncher &l) { l.openRemoveContact("c&2", awkward); })
            << "remove-contact"
            << "remove-contact.html" << QVariantMap{{"contactId", "c&2"}, {"contactName", awkward}}
            << "Remove Contact" << QSize(320, 140) << true;
        // The result is dropped because this row checks only the window that gets created.
        QTest::newRow("alert-dialog") << F([](WindowLauncher &l) {
            (void)l.openAlertDialog("Warn & #", "a=b\n\nc", "my-event");
        }) << "alert-dialog"
                                      << "alert-dialog.html"
                                      << QVariantMap{{"title", "Warn & #"},
                                                     {"description", "a=b\n\nc"},
                                                     {"event", "my-event"}}
                                      << "Warn & #" << QSize(320, 140) << true;
        QTest::newRow("profile-picture-upload")
            << F([](WindowLauncher &l) { l.openProfilePictureUpload(); })
            << "profile-picture-upload"
            << "profile-picture-upload.html" << QVariantMap{} << "My Display Picture"
            << QSize(400, 500) << false;
        QTest::newRow("options") << F([](WindowLauncher &l) { l.openOptions(); }) << "options"
                                 << "options.html" << QVariantMap{{"option", "profile"}}
                                 << "Options" << QSize(480, 600) << false;
    }

    // ignoreMessage makes the info log part of the check: if the launcher does not log the success
    // line, the test fails.
    void fixedDialogs()
    {
        QFETCH(std::function<void(WindowLauncher &)>, open);
        QFETCH(QString, label);
        QFETCH(QString, page);
        QFETCH(QVariantMap, query);
        QFETCH(QString, title);
        QFETCH(QSize, size);
        QFETCH(bool, resizable);
        Fixture f;
        Window w(&f.host, "main");
        QTest::ignoreMessage(
            QtInfoMsg, qPrintable(QStringLiteral("Window '%1' created successfully").arg(label)));
        open(w.launcher);
        QCOMPARE(f.windows.created.size(), 1);
        const auto &c = f.windows.last();
        QCOMPARE(c.label, label);
        const QString address = c.address;
        QCOMPARE(address.section(u'?', 0, 0), page);
        // No '#' may appear, and '&' only between pairs. With two query pairs there is exactly one
        // '&', so the '&' in the awkward name must be percent-encoded; max keeps an empty query at
        // zero.
        QCOMPARE(address.count(u'#'), 0);
        QCOMPARE(address.count(u'&'), std::max(0, int(query.size()) - 1)); // only the separators
        QCOMPARE(WindowLauncher::decodeQuery(address), query);
        // The host opens the page with exactly these values.
        const auto routed = host::PageAddress::parse(address);
        QVERIFY(routed.ok());
        QCOMPARE(routed->page, page);
        QCOMPARE(routed->query, query);
        QCOMPARE(c.options.title, title);
        QCOMPARE(QSize(c.options.width, c.options.height), size);
        QCOMPARE(c.options.resizable, resizable);
        // Every fixed dialog shares these flags: no decorations, transparent, centered, focused,
        // not on top and shown in the taskbar.
        QVERIFY(!c.options.decorations && c.options.transparent && c.options.center &&
                c.options.focus);
        QVERIFY(!c.options.alwaysOnTop && !c.options.skipTaskbar);

        // A second request for an open label fails, is logged and leaves the open window alone.
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Error creating window '%1': a window with "
                                                       "label '%1' already exists")
                                            .arg(label)));
        // The fake refuses the still-open label, so the count stays at one; the launcher must log
        // the failure as the warning above.
        open(w.launcher);
        QCOMPARE(f.windows.created.size(), 1);
    }

    // Letters, digits and -_.!~*'() pass through; anything else becomes %XX per UTF-8 byte, two
    // for é and four for the emoji. In decodeQuery a literal '+' stays '+' rather than a space,
    // and a key with no '=' maps to an empty string.
    void queryEncoding()
    {
        QCOMPARE(WindowLauncher::encodeQueryValue("a b&c=d#e?f/g+h%"),
                 QStringLiteral("a%20b%26c%3Dd%23e%3Ff%2Fg%2Bh%25"));
        QCOMPARE(WindowLauncher::encodeQueryValue("AZaz09-_.!~*'()"),
                 QStringLiteral("AZaz09-_.!~*'()"));
        QCOMPARE(WindowLauncher::encodeQueryValue(QStringLiteral("\u00e9\U0001F600")),
                 QStringLiteral("%C3%A9%F0%9F%98%80"));
        // With an empty query no '?' is added.
        QCOMPARE(WindowLauncher::pageAddress("p.html", {}), QStringLiteral("p.html"));
        QCOMPARE(WindowLauncher::decodeQuery("p.html?x=%2B+%20&empty=&flag"),
                 (QVariantMap{{"x", "++ "}, {"empty", ""}, {"flag", ""}}));
    }

    void notificationToasts()
    {
        Fixture f;
        Window w(&f.host, "main");
        // The label includes the clock's millisecond value, so a fixed clock makes the label known
        // in advance.
        w.launcher.setClock([] { return qint64(1700000000123); });
        QTest::ignoreMessage(QtInfoMsg, "Window 'notification-1700000000123' created successfully");
        QVERIFY(w.launcher.openNotificationWindow("New message from Ann & Co", "hi #1", "u-7")
                    .result()
                    .ok());
        const auto &c = f.windows.last();
        QCOMPARE(c.label, QStringLiteral("notification-1700000000123"));
        QCOMPARE(WindowLauncher::decodeQuery(c.address),
                 (QVariantMap{{"message", "New message from Ann & Co"},
                              {"description", "hi #1"},
                              {"senderId", "u-7"}}));
        QCOMPARE(c.address.section(u'?', 0, 0), QStringLiteral("notification.html"));
        QCOMPARE(QSize(c.options.width, c.options.height), QSize(300, 120));
        // Toast options are the reverse of the dialogs': on top, out of the taskbar, not centered,
        // not focused, not resizable and untitled.
        QVERIFY(c.options.alwaysOnTop && c.options.skipTaskbar);
        QVERIFY(!c.options.center && !c.options.focus && !c.options.resizable &&
                !c.options.decorations);
        QVERIFY(c.options.transparent);
        QVERIFY(c.options.title.isEmpty());

        // The same millisecond gives the same label: the second toast fails and is logged.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("^Error creating window 'notification-1700000000123': "));
        // The fixed clock repeats the same label while the first toast is still open, so creation
        // fails and only one window is recorded.
        QVERIFY(!w.launcher.openNotificationWindow("again", "", "u-7").result().ok());
        QCOMPARE(f.windows.created.size(), 1);
    }

    // With no window service installed, the request fails with a logged warning and nothing else
    // happens.
    void withoutWindowServiceNothingOpens()
    {
        host::HostApp host;
        Window w(&host, "main");
        QTest::ignoreMessage(QtWarningMsg, "Error creating window 'options': no window service");
        w.launcher.openOptions();
    }

    void chatWindowsGoThroughTheHost()
    {
        Fixture f;
        Window w(&f.host, "main");
        // The request reaches the window service only once the event loop runs, so nothing is
        // recorded right after the call; QTRY_VERIFY spins the loop until the result is finished.
        auto opened = w.launcher.openChatWindow("u-9", "Zoë & Co");
        QCOMPARE(f.windows.chatsOpened.size(), 0); // answered later, on the main thread
        QTRY_VERIFY(opened.isFinished());
        QVERIFY(opened.result().ok());
        QCOMPARE(f.windows.chatsOpened.size(), 1);
        QCOMPARE(f.windows.chatsOpened[0].first, QStringLiteral("u-9"));
        QCOMPARE(f.windows.chatsOpened[0].second, std::optional<QString>("Zoë & Co"));
    }

    // Both pages get the same events object. Each announcement must be queued, never delivered
    // inside the call, and must reach only the spy for its own signal.
    void windowNoticesReachEveryWindowLater()
    {
        Fixture f;
        host::PageContext pageA(&f.host, "main", "index.html", {}),
            pageB(&f.host, "chat-u1", "chat-window.html", {});
        host::WindowEvents *a = pageA.windowEvents();
        QCOMPARE(pageB.windowEvents(), a); // one for the process
        using E = host::WindowEvents;
        struct Case
        {
            std::function<void()> announce;
            std::unique_ptr<QSignalSpy> spy;
            QVariantList expected;
        };
        std::vector<Case> cases;
        // All spies are made before any announcement, so their counts add up over the loop below.
        auto add = [&](std::function<void()> announce, auto signal, QVariantList expected) {
            cases.push_back({std::move(announce), std::make_unique<QSignalSpy>(a, signal),
                             std::move(expected)});
        };
        add([&] { a->announceBlockUpdated("u3"); }, &E::blockUpdated, {"u3"});
        add([&] { a->announceGroupAdded(); }, &E::groupAdded, {});
        add([&] { a->announceGroupsUpdated(); }, &E::groupsUpdated, {});
        add([&] { a->announceNudgeReceived("c1", "u1"); }, &E::nudgeReceived, {"c1", "u1"});
        add([&] { a->announceChatNotificationClicked("u2"); }, &E::chatNotificationClicked, {"u2"});
        add([&] { a->announceConfirmationOpened("r1"); }, &E::confirmationOpened, {"r1"});
        add([&] { a->announceConfirmationAnswered("delete-group"); }, &E::confirmationAnswered,
            {"delete-group"});
        // After case i is announced, spies 0..i hold one emission each and the later ones hold
        // none.
        for (size_t i = 0; i < cases.size(); ++i) {
            cases[i].announce();
            QCOMPARE(cases[i].spy->count(), 0); // delivered later, never inside the call
            QTRY_COMPARE(cases[i].spy->count(), 1);
            QCOMPARE(QVariantList(cases[i].spy->first()), cases[i].expected);
            for (size_t j = 0; j < cases.size(); ++j) // no other kind heard it
                QCOMPARE(cases[j].spy->count(), j <= i ? 1 : 0);
        }

        // A receiver gone before delivery is not called; one connected after the announcement
        // but before delivery hears it.
        int heard = 0;
        {
            // The receiver is destroyed before the queued delivery, so its connection is gone and
            // the lambda never runs.
            QObject gone;
            QObject::connect(a, &E::blockUpdated, &gone, [&] { ++heard; });
            a->announceBlockUpdated("u4");
        }
        // Connected after the announcement but before delivery. heard == 10 shows that only this
        // one ran, so receivers are chosen at delivery time.
        QObject late;
        QObject::connect(a, &E::blockUpdated, &late, [&] { heard += 10; });
        // A second emission on the blockUpdated spy means the "u4" notice has been delivered.
        QTRY_COMPARE(cases[0].spy->count(), 2);
        QCOMPARE(heard, 10);
    }

    // The launcher arms one action per confirmation dialog and runs it only when the
    // "delete-group" answer comes while it is armed. Cancel disarms without running it.
    void confirmationRunsOnlyTheOkOfItsOwnDialog()
    {
        Fixture f;
        Window main(&f.host, "main");
        QStringList deleted;

        // Cancel the first, confirm the second: only the second group goes.
        QVERIFY(main.launcher.confirmDeleteGroup("Friends & #1", [&] { deleted << "Friends & #1"; })
                    .result()
                    .ok());
        const QVariantMap asked = WindowLauncher::decodeQuery(f.windows.last().address);
        QCOMPARE(asked.value("title").toString(), QStringLiteral("Delete Group"));
        QCOMPARE(asked.value("description").toString(),
                 QStringLiteral("Are you sure you want to delete the group \"Friends & #1\"?\n\n"
                                "Contacts in this group will not be removed."));
        QCOMPARE(asked.value("event").toString(), QStringLiteral("delete-group"));
        // Cancel then settle: nothing runs, and the freed label lets the next confirmation open
        // its dialog.
        f.pressCancel();
        settle();
        QVERIFY(main.launcher.confirmDeleteGroup("Work", [&] { deleted << "Work"; }).result().ok());
        f.pressOk();
        QTRY_COMPARE(deleted, QStringList{"Work"});
        // Running the action disarms the launcher.
        QVERIFY(!main.launcher.hasPendingConfirmation());

        // Once: a repeated answer runs nothing more.
        QVERIFY(main.launcher.confirmDeleteGroup("Old", [&] { deleted << "Old"; }).result().ok());
        const QVariantMap query = WindowLauncher::decodeQuery(f.windows.last().address);
        // pressOk announces once, then a second announcement of the same event follows. Only one
        // "Old" may appear, even after extra settling.
        f.pressOk();
        main.page.windowEvents()->announceConfirmationAnswered("delete-group");
        settle();
        QTRY_COMPARE(deleted, (QStringList{"Work", "Old"}));
        settle();
        QCOMPARE(deleted.size(), 2);
    }

    // Both windows use the one alert-dialog label, so only one confirmation dialog can be open at
    // a time.
    void confirmationNeverRunsAnotherWindowsEarlierRequest()
    {
        Fixture f;
        Window chatA(&f.host, "chat-a"), chatB(&f.host, "chat-b");
        QStringList blocked;

        QVERIFY(chatA.launcher.confirmBlockContact("Ann", [&] { blocked << "Ann"; }).result().ok());
        QCOMPARE(
            WindowLauncher::decodeQuery(f.windows.last().address).value("description").toString(),
            QStringLiteral("Are you sure you want to block \"Ann\"?"));
        // While A's dialog is open, B's request cannot open one and is not armed.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Error creating window 'alert-dialog': "));
        // The fake refuses the second alert-dialog, so B's request fails and B is left unarmed, as
        // checked next.
        QVERIFY(!chatB.launcher.confirmBlockContact("Bob", [&] { blocked << "Bob (too early)"; })
                     .result()
                     .ok());
        QVERIFY(!chatB.launcher.hasPendingConfirmation());
        f.pressCancel();
        settle();

        QVERIFY(chatB.launcher.confirmBlockContact("Bob", [&] { blocked << "Bob"; }).result().ok());
        // A's request was cancelled, so OK on B's dialog runs only B's action, and settling again
        // adds nothing.
        f.pressOk();
        QTRY_COMPARE(blocked, QStringList{"Bob"});
        settle();
        QCOMPARE(blocked, QStringList{"Bob"});
        QVERIFY(!chatA.launcher.hasPendingConfirmation());
    }
};

// Runs the tests under a QCoreApplication with no GUI; its event loop is what carries the queued
// deliveries the QTRY checks wait for.
QTEST_GUILESS_MAIN(TestLauncher)
#include "tst_launcher.moc"
