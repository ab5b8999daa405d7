// SPDX-License-Identifier: GPL-3.0-or-later
// The dialog windows' controllers, each on a window of its own with its own client core, against
// the local service: pages, button states, outcome texts and the application events they send.
#include "confirmdialogs.h"
#include "contactgroups.h"
#include "contacts.h"
#include "dialogpages.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "pagerouter.h"
#include "testusers.h"
#include "tokenstorage.h"
#include "windowlauncher.h"
#include "wizarddialogs.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace tolvan;
using namespace tolvan::client;
using namespace tolvan::windows;
using testsupport::await;
using testsupport::befriend;

namespace {

// An id in UUID form that no contact has: the refusal cases in addToGroup and removeContact expect
// the service to answer "Contact not found" for it.
const QString kNoSuchId = QStringLiteral("00000000-0000-4000-8000-00000000abcd");

/// Every notice of one kind that reaches the windows of the host.
struct EventLog
{
    // Records every emission of the chosen signal on the host's windowEvents() object, so a test
    // can count the notices that reach other windows, for example exactly one groupAdded after a
    // group is created.
    QSignalSpy heard;
    // The spy listens only from construction on, so each test builds its log before the action it
    // must count. In addToGroup the log exists before attach, so a notice sent during loading
    // would also be counted.
    template <class Signal>
    EventLog(host::HostApp *host, Signal signal) : heard(&host->windowEvents(), signal)
    {
    }
};

/// The decoded query a page gets when a window opens `page` with `query`.
QVariantMap queryThroughAddress(const QString &page, const WindowLauncher::Query &query)
{
    // Builds the address a window would open with and parses it back, so a test sees the query
    // exactly as a page receives it after encoding and decoding. Names holding &, #, = or
    // non-ASCII text must survive this round trip.
    const auto address = host::PageAddress::parse(WindowLauncher::pageAddress(page, query));
    // An address that fails to parse yields an empty map, the same query the "defaults"
    // confirmation row uses.
    return address ? address->query : QVariantMap();
}

} // namespace

// Each slot signs up fresh users through m_users and drives a dialog controller attached to the
// client core of one of their windows. The local service is started once in initTestCase, so
// separate names keep one test's contacts and groups out of another's.
class TestDialogs : public QObject
{
    Q_OBJECT
    testsupport::TestUsers m_users;

private slots:
    void initTestCase()
    {
        // A failure in initTestCase stops the whole run, with the service's own error text as the
        // message.
        QVERIFY2(m_users.start(), qPrintable(m_users.errorString()));
    }

    void addContact()
    {
        // Two new accounts, so Bob's pending-request count starts at zero and only this test's
        // requests show up in it.
        auto ann = m_users.signUp("Ann"), bob = m_users.signUp("Bob");
        QVERIFY(ann && bob);
        auto window = m_users.windowOf(*ann, "add-contact");
        QVERIFY(window);
        AddContactDialog dialog;
        dialog.attach(&window->core);
        QSignalSpy closed(&dialog, &DialogController::closeRequested);
        Contacts bobContacts(&bob->core, bob->events);

        // A fresh dialog sits on the address step (step 0). Back and Next stay disabled until an
        // address is typed, and Cancel is the only live button.
        QCOMPARE(dialog.step(), 0);
        QVERIFY(!dialog.backEnabled());
        QVERIFY(!dialog.nextEnabled());
        QCOMPARE(dialog.nextText(), QStringLiteral("Next"));
        QVERIFY(dialog.cancelEnabled());
        QCOMPARE(dialog.examples().size(), 3);
        // Whitespace alone counts as empty, so Next stays disabled.
        dialog.setEmail("   ");
        QVERIFY(!dialog.nextEnabled());

        // An address without a dot after the at sign sends nothing; "Back" returns to it.
        dialog.setEmail("bob@example");
        // Next is enabled for this address even though no request goes out. The enabled state only
        // checks for a non-empty address, and step 1 then shows neither busy nor an outcome text.
        QVERIFY(dialog.nextEnabled());
        dialog.next();
        QCOMPARE(dialog.step(), 1);
        QVERIFY(!dialog.busy());
        QCOMPARE(dialog.outcomeText(), QString());
        QCOMPARE(dialog.errorText(), QString());
        QCOMPARE(dialog.nextText(), QStringLiteral("Finish"));
        QVERIFY(dialog.backEnabled());
        dialog.back();
        QCOMPARE(dialog.step(), 0);
        QCOMPARE(dialog.email(), QStringLiteral("bob@example"));
        // Confirms that nothing reached the service: Bob still has no pending request after the
        // rejected address.
        QVERIFY(await(bobContacts.getPendingRequests()).value().isEmpty());

        // One attempt: the address typed, the outcome text expected when the service answers, and
        // the error text expected when it refuses.
        struct Case
        {
            QString address;
            QString outcome;
            QString error;
        };
        // Order matters. The second entry sends the real request, so the third, which reuses Bob's
        // address, meets a contact that already exists. The first and third show their text as the
        // outcome with no error, while sending to oneself leaves the outcome empty and sets
        // errorText.
        const QList<Case> cases{
            {"nobody@example.com",
             "We can't add nobody@example.com to your contact list because their address isn't associated with a Tolvan account.",
             {}},
            {bob->email, "We have sent a request to " + bob->email + " to add to your contact list.", {}},
            {bob->email, "Contact with email " + bob->email + " already exists in your contact list.", {}},
            {ann->email, {}, "You cannot add yourself as a contact"},
        };
        for (const Case &c : cases) {
            // Every case but the successful send logs a warning with the service's reason. A
            // registered ignoreMessage that never appears fails the test, so this also checks that
            // the warning is logged.
            if (c.outcome.isEmpty() || !c.outcome.startsWith("We have sent")) {
                // With no expected error, the logged reason is derived from the address. Bob's
                // address gives "Contact already exists", the unknown one gives "User with this
                // email not found", and the self case uses its own error text.
                const QString error = c.error.isEmpty() ? (c.address == bob->email ? "Contact already exists"
                                                                                   : "User with this email not found")
                                                        : c.error;
                QTest::ignoreMessage(QtWarningMsg, qPrintable("Failed to send contact request: " + error));
            }
            dialog.setEmail(c.address);
            dialog.next();
            // While the request runs, the dialog is already on step 1, Next reads "Loading..." and
            // every button is disabled.
            QCOMPARE(dialog.step(), 1);
            QVERIFY(dialog.busy());
            QCOMPARE(dialog.nextText(), QStringLiteral("Loading..."));
            QVERIFY(!dialog.backEnabled() && !dialog.nextEnabled() && !dialog.cancelEnabled());
            dialog.cancel();  // does nothing while the request runs
            // The reply arrives asynchronously from the local service, so up to ten seconds are
            // allowed.
            QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 10'000);
            QCOMPARE(dialog.outcomeText(), c.outcome);
            QCOMPARE(dialog.errorText(), c.error);
            QCOMPARE(dialog.email(), c.address);
            // Back returns to step 0 so the next case starts from the address step with a fresh
            // address.
            dialog.back();
        }
        // None of the attempts closed the window, and Bob holds exactly one request, the one from
        // the second case.
        QCOMPARE(closed.count(), 0);
        QCOMPARE(await(bobContacts.getPendingRequests()).value().size(), 1);

        // "Finish" closes the window.
        dialog.setEmail(bob->email);
        // The first next() sends the request and moves to step 1. Once the reply is in, the second
        // next() is the Finish press, which emits closeRequested.
        dialog.next();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 10'000);
        dialog.next();
        QCOMPARE(closed.count(), 1);
    }

    void addGroup()
    {
        auto cat = m_users.signUp("Cat");
        QVERIFY(cat);
        auto window = m_users.windowOf(*cat, "add-group");
        QVERIFY(window);
        AddGroupDialog dialog;
        dialog.attach(&window->core);
        // Built before the submit so the groupAdded notice from the creation below is counted.
        EventLog added(m_users.host(), &host::WindowEvents::groupAdded);
        ContactGroups groups(&cat->core, nullptr);

        // 50 characters are accepted; a 51st is not.
        dialog.setName(QString(50, u'g'));
        QCOMPARE(dialog.name().size(), 50);
        dialog.setName(QString(51, u'g'));
        QCOMPARE(dialog.name(), QString(50, u'g'));

        // Enter in an empty field shows an empty outcome page and sends nothing.
        dialog.setName("  ");
        // With only spaces Next is disabled, yet Enter in the field still moves to step 1. No
        // request is sent and the outcome stays empty.
        QVERIFY(!dialog.nextEnabled());
        dialog.submitFromField();
        QCOMPARE(dialog.step(), 1);
        QVERIFY(!dialog.busy());
        QCOMPARE(dialog.outcomeText(), QString());
        dialog.back();

        // Characters that would break a query string, plus non-ASCII ones, must reach the service
        // and come back unchanged from the group list.
        const QString name = QStringLiteral("Pals & Co #1 = Zoë");
        dialog.setName(name);
        dialog.submitFromField();
        // submitFromField starts the request at once, so busy is true before the event loop has
        // run.
        QVERIFY(dialog.busy());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.busy(), 10'000);
        QVERIFY(dialog.succeeded());
        QCOMPARE(dialog.outcomeText(), "New group " + name + " added to your contact list.");
        // The notice travels through the host to other windows, so it is awaited apart from the
        // dialog's own result.
        QTRY_COMPARE_WITH_TIMEOUT(added.heard.size(), 1, 5'000);
        const auto list = await(groups.getContactGroups()).value();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.at(0).toObject().value("name").toString(), name);

        // A refusal: a window nobody is signed in to.
        const auto signedOut = m_users.signedOut("add-group-2", "add-group.html");
        AddGroupDialog refused;
        refused.attach(&signedOut->core);
        refused.setName("Solo");
        refused.next();
        QTRY_VERIFY_WITH_TIMEOUT(!refused.busy(), 10'000);
        QVERIFY(!refused.succeeded());
        // The expected text comes from the same request made directly, so the test does not depend
        // on the service's wording. The dialog wraps it as "We can't add <name> to your contact
        // list. <error>.".
        const QString error = await(ContactGroups(&signedOut->core).createContactGroup(QJsonObject{{"name", "Solo"}})).error();
        QVERIFY(!error.isEmpty());
        QCOMPARE(refused.outcomeText(), "We can't add Solo to your contact list. " + error + ".");
        // A short wait lets any stray groupAdded notice arrive. The count must still be one, so a
        // refused creation announces nothing.
        QTest::qWait(100);
        QCOMPARE(added.heard.size(), 1);
    }

    void addToGroup()
    {
        auto dan = m_users.signUp("Dan"), eve = m_users.signUp("Eve & Co");
        QVERIFY(dan && eve);
        // befriend links the two accounts as contacts and returns the contact id used below. An
        // empty id means it failed.
        const QString contactId = befriend(*dan, *eve);
        QVERIFY(!contactId.isEmpty());
        ContactGroups groups(&dan->core, nullptr);
        QStringList ids;
        // Ids are kept in creation order, which matches the rows the dialog lists (row 2 is
        // Gamma).
        for (const QString name : {"Alpha", "Beta", "Gamma"})
            ids.append(await(groups.createGroup(QJsonObject{{"name", name}})).value().value("id").toString());
        // Eve starts in Alpha only, so the dialog's initial choice can be checked against ids[0].
        QVERIFY(await(groups.setGroupsOfContact(contactId, {ids[0]})));

        const QString contactName = QStringLiteral("Eve & Co #2 = Ünïcødé");
        auto window = m_users.windowOf(*dan, "add-to-group",
                                   queryThroughAddress("add-to-group.html", {{"contactId", contactId}, {"contactName", contactName}}));
        QVERIFY(window);
        AddToGroupDialog dialog;
        // The tester watches the choice model from before attach. Every insert and reset made
        // while groups load is checked against the item-model rules and reported as a QtTest
        // failure.
        QAbstractItemModelTester tester(dialog.choices(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        EventLog updated(m_users.host(), &host::WindowEvents::groupsUpdated);
        dialog.attach(&window->core);
        QCOMPARE(dialog.contactName(), contactName);
        QCOMPARE(dialog.contactId(), contactId);
        // Rows and the chosen set load separately, so each is awaited on its own.
        QTRY_VERIFY_WITH_TIMEOUT(!dialog.groupsLoading() && dialog.choices()->rowCount() == 3, 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(dialog.choices()->chosenIds(), QStringList{ids[0]}, 10'000);
        QCOMPARE(dialog.choices()->index(2).data(GroupChoiceModel::NameRole).toString(), QStringLiteral("Gamma"));
        QVERIFY(dialog.nextEnabled());

        // toggle flips one row. Turning Alpha off and Gamma on leaves Gamma as the only choice.
        dialog.toggle(0);
        dialog.toggle(2);
        QCOMPARE(dialog.choices()->chosenIds(), QStringList{ids[2]});
        dialog.next();
        QVERIFY(dialog.busy());
        // The step advances only after the reply, so it is awaited rather than read at once.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.step(), 1, 10'000);
        QVERIFY(!dialog.failed());
        QCOMPARE(dialog.outcomeText(), "Groups updated for " + contactName + ".");
        QTRY_COMPARE_WITH_TIMEOUT(updated.heard.size(), 1, 5'000);
        // foldMemberships maps each group id to its member contact ids. Only Gamma with Eve
        // remains, so the update replaces the contact's groups instead of adding to them.
        QCOMPARE(ContactGroups::foldMemberships(await(groups.getGroupMemberships()).value()),
                 (QJsonObject{{ids[2], QJsonArray{contactId}}}));

        // Memberships changed elsewhere reach the choice live.
        dialog.back();
        QVERIFY(await(groups.setGroupsOfContact(contactId, {ids[1]})));
        QTRY_COMPARE_WITH_TIMEOUT(dialog.choices()->chosenIds(), QStringList{ids[1]}, 10'000);

        // No group at all empties the contact's memberships.
        dialog.toggle(1);
        QVERIFY(dialog.choices()->chosenIds().isEmpty());
        dialog.next();
        QTRY_COMPARE_WITH_TIMEOUT(dialog.step(), 1, 10'000);
        QCOMPARE(dialog.outcomeText(), "Groups updated for " + contactName + ".");
        QVERIFY(await(groups.getGroupMemberships()).value().isEmpty());

        // A refusal goes to the outcome page too.
        auto bogus = m_users.windowOf(*dan, "add-to-group", {{"contactId", kNoSuchId}, {"contactName", "Nobody"}});
        AddToGroupDialog refused;
        refused.attach(&bogus->core);
        // Next stays disabled until both the groups and the memberships have loaded, even for a
        // contact the service does not know.
        QVERIFY(!refused.nextEnabled());  // not before the groups and memberships are known
        QTRY_VERIFY_WITH_TIMEOUT(refused.nextEnabled(), 10'000);
        // One failed update logs two warnings, each carrying the service's reason.
        QTest::ignoreMessage(QtWarningMsg, "Failed to bulk update contact group memberships: Contact not found");
        QTest::ignoreMessage(QtWarningMsg, "Failed to update group memberships: Contact not found");
        refused.next();
        QTRY_COMPARE_WITH_TIMEOUT(refused.step(), 1, 10'000);
        QVERIFY(refused.failed());
        // The outcome page shows the failure text instead of "Groups updated for ...".
        QCOMPARE(refused.outcomeText(), QStringLiteral("Failed to update groups: Contact not found"));

        // A user without groups.
        auto fay = m_users.signUp("Fay");
        auto empty = m_users.windowOf(*fay, "add-to-group", {{"contactId", kNoSuchId}, {"contactName", "Nobody"}});
        AddToGroupDialog none;
        none.attach(&empty->core);
        QVERIFY(none.groupsLoading());
        QTRY_VERIFY_WITH_TIMEOUT(!none.groupsLoading(), 10'000);
        QCOMPARE(none.choices()->rowCount(), 0);
    }

    void removeContact()
    {
        auto gus = m_users.signUp("Gus"), hal = m_users.signUp("Hal");
        QVERIFY(gus && hal);
        const QString contactId = befriend(*gus, *hal);
        QVERIFY(!contactId.isEmpty());

        // Without an id, OK does nothing.
        auto idless = m_users.windowOf(*gus, "remove-contact", {{"contactName", "Hal"}});
        RemoveContactDialog nothing;
        nothing.attach(&idless->core);
        // Without a contactId, ok() sends no request, so busy never turns on.
        nothing.ok();
        QVERIFY(!nothing.busy());

        // A refusal shows the service's text and keeps the window open.
        auto bogus = m_users.windowOf(*gus, "remove-contact", {{"contactId", kNoSuchId}, {"contactName", "Hal"}});
        RemoveContactDialog refused;
        QSignalSpy refusedClosed(&refused, &DialogController::closeRequested);
        refused.attach(&bogus->core);
        QTest::ignoreMessage(QtWarningMsg, "Failed to remove contact: Contact not found");
        refused.ok();
        // okText turns to "Loading..." right after ok(), before any reply.
        QCOMPARE(refused.okText(), QStringLiteral("Loading..."));
        QTRY_VERIFY_WITH_TIMEOUT(!refused.busy(), 10'000);
        QCOMPARE(refused.error(), QStringLiteral("Contact not found"));
        QCOMPARE(refused.okText(), QStringLiteral("OK"));
        // Waits past the delay a successful removal closes after, so a late close would be
        // counted. A refusal never closes.
        QTest::qWait(RemoveContactDialog::kCloseDelayMs + 200);
        QCOMPARE(refusedClosed.count(), 0);

        auto window = m_users.windowOf(*gus, "remove-contact", {{"contactId", contactId}, {"contactName", "Hal"}});
        RemoveContactDialog dialog;
        QSignalSpy closed(&dialog, &DialogController::closeRequested);
        dialog.attach(&window->core);
        QCOMPARE(dialog.question(), QStringLiteral("Are you sure you want to remove Hal from your contact list?"));
        // After success removed() turns true, and the close follows kCloseDelayMs later, so the
        // success state is visible first.
        dialog.ok();
        QTRY_VERIFY_WITH_TIMEOUT(dialog.removed(), 10'000);
        QVERIFY(dialog.error().isEmpty());
        QCOMPARE(closed.count(), 0);  // closes half a second later
        QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 2'000);
        // Gus's contact list is empty on the service afterwards.
        QVERIFY(await(Contacts(&gus->core, nullptr).getContacts()).value().isEmpty());
    }

    void confirmation_data()
    {
        QTest::addColumn<QVariantMap>("query");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("event");
        // An empty query falls back to the title "Alert", an empty description and the event name
        // "event".
        QTest::newRow("defaults") << QVariantMap() << "Alert" << "" << "event";
        // The blank line in the description comes out as two spaces: each of the two newlines
        // becomes a space.
        QTest::newRow("delete group")
            << queryThroughAddress("alert-dialog.html",
                                   {{"title", "Delete Group"},
                                    {"description", "Are you sure you want to delete the group \"A & B #1\"?\n\nContacts in this group will not be removed."},
                                    {"event", "delete-group"}})
            << "Delete Group"
            << "Are you sure you want to delete the group \"A & B #1\"?  Contacts in this group will not be removed."
            << "delete-group";
    }

    void confirmation()
    {
        QFETCH(QVariantMap, query);
        QFETCH(QString, title);
        QFETCH(QString, description);
        QFETCH(QString, event);
        // Listens for answers before either dialog acts. Exactly one answer is expected below, so
        // Cancel must send none.
        EventLog answers(m_users.host(), &host::WindowEvents::confirmationAnswered);

        // Windows with nobody signed in are enough, since the alert needs no account.
        const auto cancelWindow = m_users.signedOut("alert-dialog", "alert-dialog.html", query);
        AlertDialog cancelled;
        QSignalSpy cancelClosed(&cancelled, &DialogController::closeRequested);
        cancelled.attach(&cancelWindow->core);
        QCOMPARE(cancelled.title(), title);
        QCOMPARE(cancelled.description(), description);
        QCOMPARE(cancelled.eventName(), event);
        // Cancel emits closeRequested at once, without waiting on the event loop.
        cancelled.cancel();
        QCOMPARE(cancelClosed.count(), 1);

        const auto window = m_users.signedOut("alert-dialog", "alert-dialog.html", query);
        AlertDialog dialog;
        QSignalSpy closed(&dialog, &DialogController::closeRequested);
        dialog.attach(&window->core);
        // OK also closes at once. The answer then arrives through the host, with the event name as
        // its first argument.
        dialog.ok();
        QCOMPARE(closed.count(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(answers.heard.size(), 1, 5'000);
        QCOMPARE(answers.heard.first().first().toString(), event);

        // Without a way to send the answer the box stays open.
        host::PageContext hostless(nullptr, "alert-dialog", "alert-dialog.html", query);
        ClientCore hostlessCore(&hostless, m_users.config(), std::make_shared<MemoryTokenStorage>());
        AlertDialog stuck;
        QSignalSpy stuckClosed(&stuck, &DialogController::closeRequested);
        stuck.attach(&hostlessCore);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to announce the confirmation answer"));
        stuck.ok();
        QCOMPARE(stuckClosed.count(), 0);
    }

    // The process's one core comes with the page; a dialog whose page has none makes no core of
    // its own and stays unstarted.
    void aPageWithoutACoreLeavesTheDialogUnstarted()
    {
        host::PageContext page(m_users.host(), "alert-dialog", "alert-dialog.html", {});
        AlertDialog dialog;
        // The calls follow the order in which QML builds the object. The page is set between
        // classBegin and componentComplete, and the check, whose warning names the page, runs in
        // componentComplete.
        dialog.classBegin();
        dialog.setPage(&page);
        QTest::ignoreMessage(QtWarningMsg, "A dialog's page has no client core: alert-dialog");
        dialog.componentComplete();
        // Neither the dialog nor the page gains a core.
        QVERIFY(!dialog.core());
        QVERIFY(!page.core());
    }

    // Each row holds text that query encoding must escape or that naive splitting would break: &,
    // #, = and ?, leading and doubled spaces, text outside the basic plane, and percent and plus
    // sequences that look already encoded.
    void namesArriveWhole_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("ampersand") << "Ann & Bob";
        QTest::newRow("number sign and equals") << "#1 = best?&x=y";
        QTest::newRow("spaces") << "  two  spaces  ";
        QTest::newRow("non-ASCII") << "Zoë Ångström 東京 🙂";
        QTest::newRow("percent and plus") << "100% a+b %20";
    }

    void namesArriveWhole()
    {
        QFETCH(QString, name);
        // The same name fills every value of both queries, so each dialog field is checked against
        // it.
        const auto contactQuery = queryThroughAddress("x.html", {{"contactId", "c-1"}, {"contactName", name}});
        const auto alertQuery = queryThroughAddress("x.html", {{"title", name}, {"description", name}, {"event", name}});
        // No account is needed, because the dialogs only read the query on attach.
        const auto removeWindow = m_users.signedOut("remove-contact", "remove-contact.html", contactQuery);
        RemoveContactDialog remove;
        remove.attach(&removeWindow->core);
        QCOMPARE(remove.contactName(), name);
        QCOMPARE(remove.contactId(), QStringLiteral("c-1"));
        QCOMPARE(remove.question(), "Are you sure you want to remove " + name + " from your contact list?");

        const auto chooseWindow = m_users.signedOut("add-to-group", "add-to-group.html", contactQuery);
        AddToGroupDialog choose;
        choose.attach(&chooseWindow->core);
        QCOMPARE(choose.contactName(), name);

        const auto alertWindow = m_users.signedOut("alert-dialog", "alert-dialog.html", alertQuery);
        AlertDialog alert;
        alert.attach(&alertWindow->core);
        QCOMPARE(alert.title(), name);
        QCOMPARE(alert.description(), name);
        QCOMPARE(alert.eventName(), name);
    }

    // Each dialog page must resolve through a router filled by registerDialogPages to a root whose
    // file exists in the resources (the ":" prefix), and the global router must also know the
    // page.
    void pagesAreRegistered()
    {
        host::PageRouter router;
        registerDialogPages(router);
        for (const char *page : {"add-contact.html", "add-group.html", "add-to-group.html", "remove-contact.html",
                                 "alert-dialog.html"}) {
            const auto root = router.resolve(page);
            QVERIFY2(root, page);
            QVERIFY2(QFile::exists(":" + root->path()), qPrintable(root->toString()));
            QVERIFY(host::PageRouter::global().contains(page));
        }
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
