// SPDX-License-Identifier: GPL-3.0-or-later
// Contacts, contact requests and groups of the client core, driven against the local service by
// several signed-in users, each with a window's client core.
#include "contactgroups.h"
#include "contacts.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "presence.h"
#include "query.h"
#include "testusers.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

using namespace tolvan;
using namespace tolvan::client;
using testsupport::await;
using testsupport::befriend;

namespace {

// True only for a non-null channel in the Joined state, so a QTRY condition can poll a channel
// that does not exist yet without dereferencing null; it simply stays false until the channel
// appears and joins.
bool joined(RealtimeChannel *channel)
{
    return channel && channel->state() == RealtimeChannel::State::Joined;
}

// Collects each group's name in array order, so order checks on the group list rest on it. An
// absent value gives an empty list, and so does a value that is not an array, because toArray
// yields an empty array then.
QStringList namesOf(const std::optional<QJsonValue> &list)
{
    QStringList names;
    if (list)
        for (const QJsonValue &group : list->toArray())
            names.append(group.toObject().value("name").toString());
    return names;
}

// Reads the email from each contact's nested contactUser object. While the query has no value yet
// the list is empty, so a QTRY comparison keeps polling until data arrives instead of failing at
// once.
QStringList emailsOf(const Query *query)
{
    QStringList emails;
    if (const auto value = query->value())
        for (const QJsonValue &contact : value->toArray())
            emails.append(
                contact.toObject().value("contactUser").toObject().value("email").toString());
    return emails;
}

// A missing or non-string id yields an empty string, which the callers' checks then see as a
// failure.
QString idOf(const QJsonValue &value)
{
    return value.toObject().value("id").toString();
}

// The fixed 300 ms gives pending refetches time to start; then it waits up to 5 s for the group
// list entry to stop fetching. The qWaitFor result is discarded, so an entry still fetching after
// 5 s does not fail the test here.
void settle(QueryCache *cache)
{
    QTest::qWait(300);
    (void)QTest::qWaitFor(
        [cache] { return !cache->entryState(ContactGroups::listKey())->fetching; }, 5'000);
}

/// Every state the group list entry goes through.
struct ListRecorder
{
    // Distinct consecutive name lists. Index 0 is the state when recording began, so index 1 is
    // the first change and index 2 the second. For example, a refused rename of Work gives Work,
    // then 51 x's, then Work again.
    QList<QStringList> states;
    // Kept so the destructor can cut the lambda off; the lambda captures this and must not run
    // after the recorder is gone.
    QMetaObject::Connection connection;
    explicit ListRecorder(QueryCache *cache, bool settleFirst = true)
    {
        // Let earlier changes' refetches end first, so only this change's states are seen.
        if (settleFirst)
            settle(cache);
        // Seeded with the current names, so a notice that leaves them unchanged is not recorded as
        // a new state.
        states.append(namesOf(cache->getQueryData(ContactGroups::listKey())));
        // The cache is the context object, so the connection would outlive the recorder on its
        // own; only the destructor's disconnect ends it.
        connection = QObject::connect(
            cache, &QueryCache::entryChanged, cache, [this, cache](const QJsonArray &key) {
                // Notices for other entries, such as the memberships entry, are ignored.
                if (key != ContactGroups::listKey())
                    return;
                const QStringList names = namesOf(cache->getQueryData(key));
                // Skips notices that leave the names as they were, for example a change of the
                // fetching flag alone, so states holds only real transitions.
                if (states.isEmpty() || states.last() != names)
                    states.append(names);
            });
    }
    // Needed because the lambda holds this; without it a later entryChanged would write into a
    // destroyed recorder.
    ~ListRecorder() { QObject::disconnect(connection); }
};

} // namespace

// Slots run in declaration order against the users object started once in initTestCase; each slot
// signs up the users it needs through m_users.
class TestContacts : public QObject
{
    Q_OBJECT
    testsupport::TestUsers m_users;

private slots:
    // A failed start aborts the whole run and reports m_users' error text.
    void initTestCase() { QVERIFY2(m_users.start(), qPrintable(m_users.errorString())); }

    void requestReachesThePendingFeedLiveAndLeavesOnAccept()
    {
        auto ann = m_users.signUp("Ann"), bob = m_users.signUp("Bob & Co");
        QVERIFY(ann && bob);
        // Each Contacts gets its user's application events; tests that pass nullptr instead get a
        // window that cannot tell the others.
        Contacts annContacts(&ann->core, ann->events), bobContacts(&bob->core, bob->events);
        // Ann's live updates must have joined their contacts channel before Bob accepts, otherwise
        // her accepted list would not be expected to learn of Bob without a refetch.
        ContactsLiveUpdates annLive(&ann->core);
        Query *annAccepted = annContacts.accepted();

        // Bob's pending-request feed is the model under test; the tester checks the model's
        // invariants on every change and reports violations as QtTest failures.
        PendingRequestsModel feed(&bob->core, &bobContacts);
        QAbstractItemModelTester tester(&feed,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Both the initial load and the join must be done before sending, so the new request
        // arrives as a live change the feed can see.
        QTRY_VERIFY_WITH_TIMEOUT(!feed.loading() && joined(feed.channel()), 10'000);
        QTRY_VERIFY_WITH_TIMEOUT(joined(annLive.contactsChannel()), 10'000);
        QCOMPARE(feed.rowCount(), 0);
        QVERIFY(feed.error().isEmpty());

        const Status sent = await(annContacts.sendRequest(bob->email));
        QVERIFY2(sent, qPrintable(sent.error()));
        // The row shows up with no refetch by the test, only through the feed's channel.
        QTRY_COMPARE_WITH_TIMEOUT(feed.rowCount(), 1, 10'000);
        const QModelIndex row = feed.index(0);
        // The feed shows the sender, so the email is Ann's and the display name is Ann's, not
        // Bob's.
        QCOMPARE(row.data(PendingRequestsModel::EmailRole).toString(), ann->email);
        QCOMPARE(row.data(PendingRequestsModel::DisplayNameRole).toString(), QStringLiteral("Ann"));

        // Accepting: the request leaves through the service's row change, and Ann's contact list
        // learns of Bob through her own live updates.
        QVERIFY(await(
            bobContacts.acceptRequest(row.data(PendingRequestsModel::RequestIdRole).toString())));
        // The accepted request leaves the feed without the test refetching it.
        QTRY_COMPARE_WITH_TIMEOUT(feed.rowCount(), 0, 10'000);
        // annAccepted was taken before the accept, so this checks that the existing Query updates
        // in place.
        QTRY_COMPARE_WITH_TIMEOUT(emailsOf(annAccepted), QStringList{bob->email}, 10'000);

        // A second request for an existing relationship is refused with the service's text.
        const Status again = await(annContacts.sendRequest(bob->email));
        // Exact texts are compared, so the service's refusal wording reaches the caller unchanged.
        QCOMPARE(again.error(), QStringLiteral("Contact already exists"));
        const Status unknown = await(annContacts.sendRequest("nobody@example.com"));
        QCOMPARE(unknown.error(), QStringLiteral("User with this email not found"));
    }

    void declineRemovesTheRequestAndRefetchKeepsTheList()
    {
        auto cat = m_users.signUp("Cat"), dan = m_users.signUp("Dan");
        QVERIFY(cat && dan);
        Contacts catContacts(&cat->core, cat->events), danContacts(&dan->core, dan->events);
        PendingRequestsModel feed(&dan->core, &danContacts);
        QAbstractItemModelTester tester(&feed,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Waits for the initial load and the join, so the incoming request is seen live.
        QTRY_VERIFY_WITH_TIMEOUT(!feed.loading() && joined(feed.channel()), 10'000);

        QVERIFY(await(catContacts.sendRequest(dan->email)));
        QTRY_COMPARE_WITH_TIMEOUT(feed.rowCount(), 1, 10'000);
        const QString requestId =
            feed.index(0).data(PendingRequestsModel::RequestIdRole).toString();

        // Declining an unknown request fails with the service's text and changes nothing.
        const Status bogus =
            await(danContacts.declineRequest("00000000-0000-4000-8000-000000000000"));
        // A well-formed id that names no request; the test expects the service's not-found text
        // and no change to the feed.
        QCOMPARE(bogus.error(), QStringLiteral("Contact request not found"));

        QVERIFY(await(danContacts.declineRequest(requestId)));
        QTRY_COMPARE_WITH_TIMEOUT(feed.rowCount(), 0, 10'000);
        // Refetching and waiting 300 ms checks that a fresh fetch from the service also shows no
        // rows, so the decline was stored and not only removed locally.
        feed.refetch();
        QTest::qWait(300);
        QCOMPARE(feed.rowCount(), 0);
        // A declined request leaves no contact behind for Dan.
        QVERIFY(await(danContacts.getContacts()).value().isEmpty());
    }

    void signedOutFeedIsEmptyAndIdle()
    {
        const auto nobody = m_users.signedOut("nobody");
        Contacts contacts(&nobody->core, nullptr);
        PendingRequestsModel feed(&nobody->core, &contacts);
        // Without a signed-in user the feed must still finish loading, only with nothing in it.
        QTRY_VERIFY_WITH_TIMEOUT(!feed.loading(), 5'000);
        QCOMPARE(feed.rowCount(), 0);
        // No session means no channel is made, so channel() stays null.
        QVERIFY(!feed.channel());
    }

    void blockAndUnblockTellEveryWindow()
    {
        auto eve = m_users.signUp("Eve"), fay = m_users.signUp("Fay");
        QVERIFY(eve && fay);
        // The id is Eve's relationship row for Fay, which block and unblock take together with
        // Fay's user id.
        const QString contactId = befriend(*eve, *fay);
        QVERIFY(!contactId.isEmpty());

        // Another window (a chat window, say) listens for the event.
        host::PageContext chatPage(m_users.host(), "chat-x", "chat-window.html", {});
        // Another page on the same host; the spy counts blockUpdated there, so each successful
        // block and unblock through Eve's Contacts is expected to reach it once.
        QSignalSpy heard(chatPage.windowEvents(), &host::WindowEvents::blockUpdated);

        Contacts contacts(&eve->core, eve->events);
        Query *blocked = contacts.blocked();
        // Waits for the first answer, so the empty check below means no one is blocked and not
        // merely no data yet.
        QTRY_VERIFY_WITH_TIMEOUT(blocked->value().has_value(), 10'000);
        QVERIFY(emailsOf(blocked).isEmpty());

        QVERIFY(await(contacts.block(contactId, fay->userId)));
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 1, 5'000);
        // The signal's first argument is the affected user's id, here Fay's.
        QCOMPARE(heard.first().first().toString(), fay->userId);
        QTRY_COMPARE_WITH_TIMEOUT(emailsOf(blocked), QStringList{fay->email}, 10'000);

        QVERIFY(await(contacts.unblock(contactId, fay->userId)));
        QTRY_COMPARE_WITH_TIMEOUT(heard.size(), 2, 5'000);
        QCOMPARE(heard.last().first().toString(), fay->userId);
        QTRY_VERIFY_WITH_TIMEOUT(emailsOf(blocked).isEmpty(), 10'000);

        // A refused block emits nothing.
        const Status refused =
            await(contacts.block("00000000-0000-4000-8000-000000000000", fay->userId));
        QCOMPARE(refused.error(), QStringLiteral("Contact not found"));
        // The 100 ms wait gives a stray emission time to arrive before the count is checked again.
        QTest::qWait(100);
        QCOMPARE(heard.size(), 2);

        // A window that cannot reach the others fails the change after the service has answered.
        Contacts mute(&eve->core, nullptr);
        // mute has no events to send on, so the test expects this block to report failure.
        const Status unsent = await(mute.block(contactId, fay->userId));
        QVERIFY(!unsent.ok());
        // Unblocks through the window that has events, putting the relationship back in case the
        // muted block was stored by the service.
        QVERIFY(await(contacts.unblock(contactId, fay->userId)));
    }

    void presenceChangesOfOthersRefetchTheContactLists()
    {
        auto gus = m_users.signUp("Gus"), hal = m_users.signUp("Hal");
        QVERIFY(gus && hal);
        QVERIFY(!befriend(*gus, *hal).isEmpty());
        Contacts contacts(&gus->core, gus->events);
        ContactsLiveUpdates live(&gus->core);
        Query *accepted = contacts.accepted();
        // Both the presence channel and a first list are needed before Hal changes status, so the
        // change is caught live and index 0 exists.
        QTRY_VERIFY_WITH_TIMEOUT(joined(live.presenceChannel()) && accepted->value().has_value(),
                                 10'000);

        QVERIFY(await(hal->core.presence()->changePresenceStatus("busy")).ok());
        // Gus has one contact, so index 0 is Hal.
        QTRY_COMPARE_WITH_TIMEOUT(accepted->value()
                                      ->toArray()
                                      .at(0)
                                      .toObject()
                                      .value("contactUser")
                                      .toObject()
                                      .value("presenceStatus")
                                      .toString(),
                                  QStringLiteral("busy"), 10'000);
    }

    void blockShowsTheBlockerOfflineAtOnce()
    {
        auto ivy = m_users.signUp("Ivy"), kim = m_users.signUp("Kim");
        QVERIFY(ivy && kim);
        QVERIFY(!befriend(*ivy, *kim).isEmpty());
        Contacts ivyContacts(&ivy->core, ivy->events);
        ContactsLiveUpdates live(&ivy->core);
        Query *accepted = ivyContacts.accepted();
        // Ivy has only Kim as a contact, so index 0 is Kim; the status is an empty string while
        // the query has no value.
        const auto kimStatus = [&] {
            return accepted->value() ? accepted->value()
                                           ->toArray()
                                           .at(0)
                                           .toObject()
                                           .value("contactUser")
                                           .toObject()
                                           .value("presenceStatus")
                                           .toString()
                                     : QString();
        };
        QTRY_VERIFY_WITH_TIMEOUT(joined(live.presenceChannel()) && accepted->value().has_value(),
                                 10'000);
        // Kim goes busy first, so the later offline can only come from the block and not from an
        // initial status.
        QVERIFY(await(kim->core.presence()->changePresenceStatus("busy")).ok());
        QTRY_COMPARE_WITH_TIMEOUT(kimStatus(), QStringLiteral("busy"), 10'000);

        // Kim blocks Ivy: Ivy's list shows Kim offline without waiting for anything else.
        Contacts kimContacts(&kim->core, kim->events);
        Query *kimAccepted = kimContacts.accepted();
        QTRY_VERIFY_WITH_TIMEOUT(
            kimAccepted->value().has_value() && !kimAccepted->value()->toArray().isEmpty(), 10'000);
        // Kim's only accepted row is the one with Ivy, so its id is the relationship to block.
        const QString ivyRow =
            kimAccepted->value()->toArray().at(0).toObject().value("id").toString();
        QVERIFY(await(kimContacts.block(ivyRow, ivy->userId)));
        QTRY_COMPARE_WITH_TIMEOUT(kimStatus(), QStringLiteral("offline"), 10'000);
    }

    void userRowComparison_data()
    {
        // Rows are snake_case row images; the expected flags say that a difference in
        // presence_status, personal_message, display_name or display_picture_url counts as a
        // change and one in last_seen does not.
        QTest::addColumn<QJsonObject>("newRow");
        QTest::addColumn<QJsonObject>("oldRow");
        QTest::addColumn<bool>("changed");
        const QJsonObject base{{"presence_status", "online"},
                               {"personal_message", "hi"},
                               {"display_name", "Ann"},
                               {"display_picture_url", "/p.png"},
                               {"last_seen", "x"}};
        // Copy of base with one key set or replaced.
        auto with = [&base](const char *key, const QJsonValue &value) {
            QJsonObject row = base;
            row.insert(key, value);
            return row;
        };
        // Copy of base with one key removed.
        auto without = [&base](const char *key) {
            QJsonObject row = base;
            row.remove(key);
            return row;
        };
        QTest::newRow("same") << base << base << false;
        QTest::newRow("other column only") << with("last_seen", "y") << base << false;
        QTest::newRow("status") << with("presence_status", "away") << base << true;
        QTest::newRow("message") << with("personal_message", "bye") << base << true;
        QTest::newRow("name") << with("display_name", "Annie") << base << true;
        QTest::newRow("picture") << with("display_picture_url", "/q.png") << base << true;
        // A key present in the new row but missing from the old image counts as changed.
        QTest::newRow("missing from old image") << base << without("personal_message") << true;
        // Null is not treated like a missing key.
        QTest::newRow("null against missing")
            << with("personal_message", QJsonValue::Null) << without("personal_message") << true;
        // Values of different JSON types differ even when they print alike, as 1 and "1" do.
        QTest::newRow("number against text")
            << with("display_name", 1) << with("display_name", "1") << true;
        // A key missing from both images counts as unchanged.
        QTest::newRow("missing from both")
            << without("personal_message") << without("personal_message") << false;
    }

    void userRowComparison()
    {
        QFETCH(QJsonObject, newRow);
        QFETCH(QJsonObject, oldRow);
        QFETCH(bool, changed);
        // Runs once per row of the data table above.
        QCOMPARE(ContactsLiveUpdates::userRowChanged(newRow, oldRow), changed);
    }

    void groupChangesAreOptimisticAndRollBack()
    {
        auto ida = m_users.signUp("Ida"), jon = m_users.signUp("Jon");
        QVERIFY(ida && jon);
        ContactGroups groups(&ida->core, ida->events);
        QAbstractItemModelTester tester(groups.groups(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Ida's core owns the cache, and the recorders and direct reads below look at its group
        // list entry.
        QueryCache *cache = ida->core.cache();
        QTRY_VERIFY_WITH_TIMEOUT(!groups.groupsLoading() && joined(groups.groupsChannel()), 10'000);
        QCOMPARE(groups.groups()->rowCount(), 0);

        QStringList ids;
        // Created one by one, so the list order checked next follows creation order; the last name
        // tests characters like & and # in a name.
        for (const QString name : {"Friends", "Work", "Family & Co #1"}) {
            const auto created = await(groups.createGroup(QJsonObject{{"name", name}}));
            QVERIFY2(created, qPrintable(created.error()));
            ids.append(idOf(*created));
        }
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(cache->getQueryData(ContactGroups::listKey())),
                                  (QStringList{"Friends", "Work", "Family & Co #1"}), 10'000);
        QTRY_COMPARE_WITH_TIMEOUT(groups.groups()->rowCount(), 3, 5'000);

        // Rename: shown before the service answers.
        auto renaming = groups.renameGroup(ids[0], "Best friends");
        QCOMPARE(namesOf(cache->getQueryData(ContactGroups::listKey())).first(),
                 QStringLiteral("Best friends"));
        QVERIFY(await(renaming));

        // A refused rename shows the old name again and passes the refusal on.
        {
            ListRecorder recorder(cache);
            // Fifty-one characters, over the service's limit of 50, so the rename is refused after
            // being shown.
            const Status refused = await(groups.renameGroup(ids[1], QString(51, u'x')));
            QCOMPARE(refused.error(), QStringLiteral("Group name must be at most 50 characters"));
            QVERIFY(recorder.states.size() >= 3);
            // The second state shows the too-long name at the row of Work, and the third shows
            // Work again after the rollback.
            QCOMPARE(recorder.states.at(1).at(1), QString(51, u'x'));
            QCOMPARE(recorder.states.at(2).at(1), QStringLiteral("Work"));
        }

        // Dragging the third group to the top: places 0, 1, 2 in the new order, shown at once.
        auto reordering = groups.moveGroups({ids[2], ids[0], ids[1]});
        QCOMPARE(namesOf(cache->getQueryData(ContactGroups::listKey())),
                 (QStringList{"Family & Co #1", "Best friends", "Work"}));
        QVERIFY(await(reordering));
        // Read back from the service, so the order was stored and not only shown.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(await(groups.getContactGroups()).value()),
                                  (QStringList{"Family & Co #1", "Best friends", "Work"}), 5'000);

        // A reorder naming somebody else's group is refused and the old order comes back.
        ContactGroups jonGroups(&jon->core, nullptr);
        const auto foreign = await(jonGroups.createGroup(QJsonObject{{"name", "Jon's"}}));
        QVERIFY(foreign);
        {
            ListRecorder recorder(cache);
            const Status refused =
                await(groups.moveGroups({ids[1], idOf(*foreign), ids[2], ids[0]}));
            QCOMPARE(refused.error(), QStringLiteral("Contact group not found"));
            // value() gives an empty list for a missing index, so too few recorded states fail the
            // comparison instead of crashing. The first change leaves out Jon's group and shows
            // Ida's three in the requested order; the second brings the old order back.
            QCOMPARE(recorder.states.value(1),
                     (QStringList{"Work", "Family & Co #1", "Best friends"}));
            QCOMPARE(recorder.states.value(2),
                     (QStringList{"Family & Co #1", "Best friends", "Work"}));
        }

        // A refused delete brings the group back in its old place.
        settle(cache);
        // Puts a group the service does not have at place 1 in the cache only, so deleting it is
        // refused.
        cache->setQueryData(
            ContactGroups::listKey(), [](const std::optional<QJsonValue> &old) -> QJsonValue {
                QJsonArray list = old->toArray();
                list.insert(1, QJsonObject{{"id", "00000000-0000-4000-8000-000000000001"},
                                           {"name", "Ghost"},
                                           {"displayOrder", 0}});
                return list;
            });
        {
            // Recording starts right after the seeding, with Ghost in the first state and no
            // settle wait.
            ListRecorder recorder(cache, false);
            const Status refused =
                await(groups.deleteGroup("00000000-0000-4000-8000-000000000001"));
            QCOMPARE(refused.error(), QStringLiteral("Contact group not found"));
            // The first change is the optimistic removal; the second brings Ghost back at index 1,
            // its old place.
            QCOMPARE(recorder.states.value(1),
                     (QStringList{"Family & Co #1", "Best friends", "Work"}));
            QCOMPARE(recorder.states.value(2),
                     (QStringList{"Family & Co #1", "Ghost", "Best friends", "Work"}));
        }
        // A later fetch from the service drops Ghost again, since the service never had it.
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(cache->getQueryData(ContactGroups::listKey())),
                                  (QStringList{"Family & Co #1", "Best friends", "Work"}), 5'000);

        // ids[1] is Work, the only group left in its original place.
        QVERIFY(await(groups.deleteGroup(ids[1])));
        QTRY_COMPARE_WITH_TIMEOUT(namesOf(await(groups.getContactGroups()).value()),
                                  (QStringList{"Family & Co #1", "Best friends"}), 5'000);

        // Creating fails with the service's text and leaves the list alone.
        const auto empty = await(groups.createGroup(QJsonObject{{"name", "   "}}));
        QCOMPARE(empty.error(), QStringLiteral("Group name is required"));
    }

    void membershipsAreReplacedWhole()
    {
        auto kim = m_users.signUp("Kim"), lou = m_users.signUp("Lou");
        QVERIFY(kim && lou);
        const QString contactId = befriend(*kim, *lou);
        QVERIFY(!contactId.isEmpty());
        ContactGroups groups(&kim->core, kim->events);
        QTRY_VERIFY_WITH_TIMEOUT(!groups.groupsLoading() && joined(groups.membershipsChannel()),
                                 10'000);
        const QString a = idOf(*await(groups.createGroup(QJsonObject{{"name", "A"}})));
        const QString b = idOf(*await(groups.createGroup(QJsonObject{{"name", "B"}})));
        const QString c = idOf(*await(groups.createGroup(QJsonObject{{"name", "C"}})));

        // The contact's groups become exactly A and C.
        QVERIFY(await(groups.setGroupsOfContact(contactId, {a, c})));
        // Group id mapped to the ids of its member contacts.
        const QJsonObject expected{{a, QJsonArray{contactId}}, {c, QJsonArray{contactId}}};
        QTRY_COMPARE_WITH_TIMEOUT(groups.membershipMap(), expected, 10'000);
        QVERIFY(!groups.memberships().contains(b)); // a group without members has no key

        // A foreign or unknown group is refused; nothing changes.
        const Status refused = await(
            groups.setGroupsOfContact(contactId, {a, "00000000-0000-4000-8000-000000000002"}));
        QCOMPARE(refused.error(), QStringLiteral("Contact group not found"));
        // Gives any wrongly applied change time to arrive before the map is compared again.
        QTest::qWait(200);
        QCOMPARE(groups.membershipMap(), expected);

        // An empty list removes the contact from every group.
        QVERIFY(await(groups.setGroupsOfContact(contactId, {})));
        QTRY_COMPARE_WITH_TIMEOUT(groups.membershipMap(), QJsonObject(), 10'000);
        QVERIFY(await(groups.getGroupMemberships()).value().isEmpty());
    }

    void groupEventsRefetch()
    {
        auto max = m_users.signUp("Max");
        QVERIFY(max);
        ContactGroups groups(&max->core, max->events);
        QTRY_VERIFY_WITH_TIMEOUT(!groups.groupsLoading() && groups.membershipMap().isEmpty(),
                                 10'000);
        // The memberships entry must finish its first fetch, or that fetch would be counted as
        // caused by the events below.
        QTRY_VERIFY_WITH_TIMEOUT(
            !max->core.cache()->entryState(ContactGroups::membershipsKey())->fetching, 5'000);

        host::PageContext dialogPage(m_users.host(), "add-group", "add-group.html", {});
        host::WindowEvents *dialogEvents = dialogPage.windowEvents();
        QStringList fetched;
        // Records the first key element of every entry that is fetching when a change notice
        // arrives.
        connect(max->core.cache(), &QueryCache::entryChanged, this, [&](const QJsonArray &key) {
            const auto state = max->core.cache()->entryState(key);
            if (state && state->fetching)
                fetched.append(key.first().toString());
        });
        // A new group is expected to refetch only the list and not the memberships.
        dialogEvents->announceGroupAdded();
        QTRY_VERIFY_WITH_TIMEOUT(fetched.contains("contact-groups"), 5'000);
        QVERIFY(!fetched.contains("contact-group-memberships"));
        // Waits for the list fetch to end before clearing, so its late notices do not count for
        // the next event.
        QTRY_VERIFY_WITH_TIMEOUT(!max->core.cache()->entryState(ContactGroups::listKey())->fetching,
                                 5'000);
        fetched.clear();
        // An update of groups is expected to refetch both the list and the memberships.
        dialogEvents->announceGroupsUpdated();
        QTRY_VERIFY_WITH_TIMEOUT(fetched.contains("contact-groups") &&
                                     fetched.contains("contact-group-memberships"),
                                 5'000);
        // The lambda captures locals by reference, so it must be disconnected before the slot
        // returns.
        disconnect(max->core.cache(), nullptr, this, nullptr);
    }

    void aListMadeLaterSeesWhatIsCached()
    {
        auto max = m_users.signUp("Max");
        QVERIFY(max);
        // The entries are filled and fresh (the tab shown again), so no change notice follows.
        const QJsonArray groups{
            QJsonObject{{"id", "g1"}, {"name", "Friends"}, {"displayOrder", 0}}};
        // Both entries are filled before the ContactGroups object exists.
        max->core.cache()->setQueryData(ContactGroups::listKey(), groups);
        max->core.cache()->setQueryData(ContactGroups::membershipsKey(),
                                        QJsonObject{{"g1", QJsonArray{"c1"}}});
        // Made after the seeding, so its model and map must take the cached values when
        // constructed, with no notice to react to.
        ContactGroups later(&max->core, max->events);
        QCOMPARE(later.groups()->rowCount(), 1);
        QCOMPARE(later.membershipMap().value("g1").toArray(), QJsonArray{"c1"});
    }

    void foldKeepsTheOrderReceived()
    {
        const QJsonArray pairs{QJsonObject{{"groupId", "g1"}, {"contactId", "c2"}},
                               QJsonObject{{"groupId", "g2"}, {"contactId", "c1"}},
                               QJsonObject{{"groupId", "g1"}, {"contactId", "c1"}}};
        // Pairs are grouped by group id with contacts in the order received; g1 sees c2 before c1,
        // so the expected list is c2 then c1.
        const QJsonObject map = ContactGroups::foldMemberships(pairs);
        QCOMPARE(map.value("g1").toArray(), (QJsonArray{"c2", "c1"}));
        QCOMPARE(map.value("g2").toArray(), QJsonArray{"c1"});
        QCOMPARE(map.size(), 2);
    }
};

// Provides main, which creates the application object and runs the slots of TestContacts.
QTEST_MAIN(TestContacts)
#include "tst_contacts.moc"
