// SPDX-License-Identifier: GPL-3.0-or-later
// What the contact list's gestures do, against a stub service: renaming a group in place,
// reordering groups by pointer and keyboard, deleting after one confirmation, opening chats from
// toasts, and answering requests.
#include "contactgroups.h"
#include "contactlist.h"
#include "listfixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

using namespace tolvan::windows;
using namespace listtest;

namespace {

// A ContactList set up over a stub service with two contacts, four custom groups and one bot; list
// is held in a unique_ptr so a test can destroy it and start() can build a new one on the same
// core.
struct ListFixture : PageFixture
{
    std::unique_ptr<ContactList> list;

    ListFixture()
    {
        // contact(n, ...) appears as contact id kn and user id un, so these are k1/u1 (Ann) and
        // k2/u2 (Bob).
        service.accepted = {contact(1, "Ann", "online"), contact(2, "Bob", "offline")};
        // The third argument of group() is the display order, so the groups show as Family, Work,
        // Club, School.
        service.groups = {group("g1", "Family", 0), group("g2", "Work", 1), group("g3", "Club", 2),
                          group("g4", "School", 3)};
        // Ann (k1) belongs to Family and Bob (k2) to Club; Work and School stay empty, so the
        // groups are one header plus one contact row tall, one header, one header plus one contact
        // row, and one header.
        service.memberships = {QJsonObject{{"groupId", "g1"}, {"contactId", "k1"}},
                               QJsonObject{{"groupId", "g3"}, {"contactId", "k2"}}};
        service.bots = {bot("b1", "Marvin")};
    }

    // Creates a fresh list, connects it to the core and waits up to 10 s until loading has ended
    // and all four groups are known; it returns false on timeout, so tests wrap it in QVERIFY.
    bool start()
    {
        list = std::make_unique<ContactList>();
        list->setCore(core.get());
        return QTest::qWaitFor(
            [&] { return !list->model()->loading() && list->model()->groupOrder().size() == 4; },
            10000);
    }

    // Titles of the custom-group header rows only, top to bottom; the Online, Offline and other
    // built-in sections are left out because of IsCustomGroupRole.
    QStringList groupHeaders() const
    {
        QStringList out;
        ContactListModel *m = list->model();
        for (int i = 0; i < m->rowCount(); ++i)
            if (m->index(i).data(ContactListModel::IsCustomGroupRole).toBool() &&
                m->index(i).data(ContactListModel::KindRole).toString() == "header")
                out << m->index(i).data(ContactListModel::TitleRole).toString();
        return out;
    }
};

// Body of the most recent reorder PUT; when none was sent it returns an empty array, so a
// comparison with the expected order fails instead of crashing.
QJsonArray ordersSent(const ListFixture &f)
{
    const auto puts = f.sent("PUT", "/api/contact-groups/reorder");
    return puts.isEmpty() ? QJsonArray() : puts.last().json().value("groupOrders").toArray();
}

// Builds the expected reorder body: each id gets its list position as displayOrder, e.g. {"g3",
// "g1"} gives g3 → 0 and g1 → 1.
QJsonArray orders(const QStringList &ids)
{
    QJsonArray out;
    for (int i = 0; i < ids.size(); ++i)
        out.append(QJsonObject{{"groupId", ids[i]}, {"displayOrder", i}});
    return out;
}

} // namespace

class TestContactListActions : public QObject
{
    Q_OBJECT
private slots:
    // A commit sends the trimmed name only when it is non-empty and differs from the current one;
    // a refusal keeps the field open with the service's message, or a fixed fallback when the
    // refusal has no text.
    void renameCommitRules_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("reply");    // "" ok, else the refusal's error ("-" for none)
        QTest::addColumn<QString>("sentName"); // empty: nothing sent
        QTest::addColumn<bool>("stillEditing");
        QTest::addColumn<QString>("error");
        QTest::newRow("new name") << "Friends"
                                  << ""
                                  << "Friends" << false << "";
        QTest::newRow("trimmed") << "  Friends \t"
                                 << ""
                                 << "Friends" << false << "";
        // After trimming this is Family's current name, so nothing is sent and editing ends
        // without an error.
        QTest::newRow("own name with spaces") << "  Family  "
                                              << ""
                                              << "" << false << "";
        QTest::newRow("empty") << ""
                               << ""
                               << "" << true << "Group name cannot be empty";
        QTest::newRow("blank") << "   "
                               << ""
                               << "" << true << "Group name cannot be empty";
        QTest::newRow("refused") << "Kin"
                                 << "Group name taken"
                                 << "Kin" << true << "Group name taken";
        // The "-" reply makes a refusal with status 200 and no text; the fallback message appears
        // instead.
        QTest::newRow("refused without text") << "Kin"
                                              << "-"
                                              << "Kin" << true << "Failed to update contact group";
    }
    void renameCommitRules()
    {
        QFETCH(QString, typed);
        QFETCH(QString, reply);
        QFETCH(QString, sentName);
        QFETCH(bool, stillEditing);
        QFETCH(QString, error);
        ListFixture f;
        // An empty reply adds no override, so the stub accepts the rename.
        if (!reply.isEmpty())
            f.service.overrides.insert(
                "PUT /api/contact-groups/g1",
                refused(reply == "-" ? 200 : 400, reply == "-" ? QString() : reply));
        QVERIFY(f.start());
        f.list->startRename("g1");
        QCOMPARE(f.list->renamingGroupId(), QString("g1"));
        QCOMPARE(f.list->renameText(), QString("Family"));
        QVERIFY(f.list->editRename(typed));
        f.list->commitRename();
        // A second commit right after the first must not send again: the expected PUT count stays
        // 0 or 1.
        f.list->commitRename(); // leaving the field right after Enter sends nothing more
        // Gives the stub time to answer, so the editing state checked below is the state after the
        // reply.
        QTest::qWait(300);
        const auto puts = f.sent("PUT", "/api/contact-groups/g1");
        QCOMPARE(puts.size(), sentName.isEmpty() ? 0 : 1);
        if (!sentName.isEmpty())
            QCOMPARE(puts.first().json(), QJsonObject({{"name", sentName}}));
        QCOMPARE(f.list->renamingGroupId().isEmpty(), !stillEditing);
        QCOMPARE(f.list->renameError(), error);
        if (stillEditing)
            QCOMPARE(f.list->renameText(), typed); // the typed text stays
    }

    // editRename accepts up to 50 characters and rejects the 51st without changing the text; after
    // cancelRename, a commit sends nothing and the group headers are unchanged.
    void renameEditLimitAndEscape()
    {
        ListFixture f;
        QVERIFY(f.start());
        f.list->startRename("g2");
        QVERIFY(f.list->editRename(QString(50, 'x')));
        QVERIFY(!f.list->editRename(QString(51, 'x')));
        QCOMPARE(f.list->renameText(), QString(50, 'x'));
        f.list->cancelRename();
        f.list->commitRename(); // focus leaves after Escape
        QTest::qWait(100);
        QVERIFY(f.list->renamingGroupId().isEmpty());
        // sent() matches the path as a prefix, so this one check covers a PUT to any group.
        QVERIFY(f.sent("PUT", "/api/contact-groups/").isEmpty());
        QCOMPARE(f.groupHeaders(), QStringList({"Family", "Work", "Club", "School"}));
    }

    // Drags a group by a vertical distance from its own centre; with a 44 px header and 40 px
    // contact row, the centres are 42, 106, 170 and 234.
    void pointerReorder_data()
    {
        QTest::addColumn<QString>("dragged");
        QTest::addColumn<double>("dy");            // from the centre of the dragged group
        QTest::addColumn<QStringList>("expected"); // empty: nothing sent
        // Family (h + r), Work (h), Club (h + r), School (h): centres at 42, 106, 170, 234.
        QTest::newRow("third onto first") << "g3" << -128.0 << QStringList{"g3", "g1", "g2", "g4"};
        // dy is -44: Club's centre moves to 126, 20 px from Work's 106 and 44 px from its own 170,
        // so it takes Work's slot.
        QTest::newRow("nearest centre wins")
            << "g3" << -(170.0 - 106.0 - 20) << QStringList{"g1", "g3", "g2", "g4"};
        // Family's centre 42 moves to 242, nearest to School's 234, so Family goes last.
        QTest::newRow("first to last") << "g1" << 200.0 << QStringList{"g2", "g3", "g4", "g1"};
        // Work's centre 106 moves to 126, still nearer its own slot than Club's 170, so nothing
        // changes and nothing is sent.
        QTest::newRow("on itself") << "g2" << 20.0 << QStringList{};
        // 42 + 400 lies below School's bottom edge at 256, so no reorder is sent.
        QTest::newRow("outside the groups") << "g1" << 400.0 << QStringList{};
        // 7 px is under the drag threshold, so the gesture is still a click and nothing moves.
        QTest::newRow("below the threshold") << "g3" << -7.0 << QStringList{};
    }
    void pointerReorder()
    {
        QFETCH(QString, dragged);
        QFETCH(double, dy);
        QFETCH(QStringList, expected);
        ListFixture f;
        QVERIFY(f.start());
        // Checks that the model's signals stay consistent while the drag updates its rows.
        QAbstractItemModelTester tester(f.list->model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        GroupReorder *reorder = f.list->reorder();
        double centre = 0;
        for (const GroupExtent &e : f.list->model()->groupExtents())
            if (e.groupId == dragged)
                centre = e.centre();
        // The press is placed at the dragged group's centre, in the same coordinates as
        // groupExtents, so dy is measured from that centre.
        reorder->press(dragged, 10, centre);
        QVERIFY(!reorder->move(10 + 5, centre + 5)); // under 8 px: still a click
        QVERIFY(!reorder->active());
        const bool dragging = reorder->move(10, centre + dy);
        // The drag starts exactly when the movement reaches kThreshold.
        QCOMPARE(dragging, std::abs(dy) >= GroupReorder::kThreshold);
        if (dragging) {
            // Half opacity and the offset follow the dragged group's rows.
            ContactListModel *m = f.list->model();
            for (int i = 0; i < m->rowCount(); ++i) {
                const QModelIndex idx = m->index(i);
                if (idx.data(ContactListModel::GroupIdRole).toString() == dragged) {
                    QVERIFY(idx.data(ContactListModel::DraggingRole).toBool());
                    QCOMPARE(idx.data(ContactListModel::DragOffsetRole).toDouble(), dy);
                }
            }
        }
        // After release the reorder state must be cleared whether or not a reorder was sent, which
        // the loop below checks for every row.
        reorder->release();
        QTest::qWait(200);
        if (expected.isEmpty()) {
            QVERIFY(f.sent("PUT", "/api/contact-groups/reorder").isEmpty());
        } else {
            QCOMPARE(ordersSent(f), orders(expected));
        }
        // Nothing stays lifted.
        for (int i = 0; i < f.list->model()->rowCount(); ++i)
            QVERIFY(!f.list->model()->index(i).data(ContactListModel::DraggingRole).toBool());
    }

    // A keyboard move is shown before the service answers and the groups it passes make room; the
    // stub refuses the reorder with a 500, so the list must go back to the old order.
    void reorderShowsAtOnceAndOthersMakeRoom()
    {
        ListFixture f;
        f.service.overrides.insert("PUT /api/contact-groups/reorder",
                                   refused(500, "Database is down"));
        QVERIFY(f.start());
        GroupReorder *reorder = f.list->reorder();
        QVERIFY(reorder->pickUp("g3"));
        reorder->step(-1);
        reorder->step(-1);
        // Only two groups sit above Club, so the third step stays at the top instead of going past
        // it.
        reorder->step(-1); // stops at the top
        QCOMPARE(reorder->targetGroupId(), QString("g1"));
        // Family and Work each move down by Club's height; Club moves up by theirs.
        const double h = ContactListModel::kHeaderHeight, r = ContactListModel::kContactHeight;
        ContactListModel *m = f.list->model();
        auto offsetOf = [m](const QString &g) {
            for (int i = 0; i < m->rowCount(); ++i)
                if (m->index(i).data(ContactListModel::GroupIdRole).toString() == g)
                    return m->index(i).data(ContactListModel::DragOffsetRole).toDouble();
            return -1.0;
        };
        QCOMPARE(offsetOf("g1"), h + r);
        QCOMPARE(offsetOf("g2"), h + r);
        // Club rises by the combined height of Family and Work: (h + r) + h.
        QCOMPARE(offsetOf("g3"), -(2 * h + r));
        // School was not passed, so its offset stays 0.
        QCOMPARE(offsetOf("g4"), 0.0);
        reorder->drop();
        QCOMPARE(f.groupHeaders(),
                 QStringList({"Club", "Family", "Work", "School"})); // before the answer
        // The body is still sent in the new order even though the answer is a refusal.
        QTRY_COMPARE(ordersSent(f), orders({"g3", "g1", "g2", "g4"}));
        // The service refused: the old order comes back.
        QTRY_COMPARE(f.groupHeaders(), QStringList({"Family", "Work", "Club", "School"}));
    }

    // Cancel throws away two steps without sending anything; picking Family up again and dropping
    // after two steps down sends Work, Club, Family, School.
    void keyboardReorder()
    {
        ListFixture f;
        QVERIFY(f.start());
        GroupReorder *reorder = f.list->reorder();
        QVERIFY(reorder->pickUp("g1"));
        reorder->step(1);
        reorder->step(1);
        reorder->cancel();
        QTest::qWait(100);
        QVERIFY(f.sent("PUT", "/api/contact-groups/reorder").isEmpty());
        QVERIFY(reorder->pickUp("g1"));
        reorder->step(1);
        reorder->step(1);
        reorder->drop();
        QTRY_COMPARE(ordersSent(f), orders({"g2", "g3", "g1", "g4"}));
    }

    // Deleting asks once in an alert dialog; cancelling Family's dialog deletes nothing,
    // confirming Work's deletes only Work, and a repeated answer deletes nothing more.
    void deleteConfirmsOnlyThePendingGroupOnce()
    {
        ListFixture f;
        QVERIFY(f.start());
        f.list->deleteGroup("g1");
        QTRY_COMPARE(f.windows.created.size(), 1);
        const QVariantMap query =
            tolvan::client::WindowLauncher::decodeQuery(f.windows.created.last().address);
        QCOMPARE(f.windows.created.last().label, QString("alert-dialog"));
        QCOMPARE(query.value("title").toString(), QString("Delete Group"));
        QCOMPARE(query.value("event").toString(), QString("delete-group"));
        QCOMPARE(query.value("description").toString(),
                 QString("Are you sure you want to delete the group \"Family\"?\n\nContacts in "
                         "this group will not be "
                         "removed."));
        // Without this wait the cancel could arrive before the launcher has reported the dialog as
        // open.
        QTest::qWait(50); // the launcher's "dialog opened" notice goes round first
        f.pressCancel();
        f.list->deleteGroup("g2");
        QTRY_COMPARE(f.windows.created.size(), 2);
        QTest::qWait(50);
        f.pressOk();
        QTRY_COMPARE(f.sent("DELETE", "/api/contact-groups/").size(), 1);
        // Only g2 is deleted: the cancelled Family request was not kept and confirmed later.
        QCOMPARE(f.sent("DELETE", "/api/contact-groups/").first().path,
                 QString("/api/contact-groups/g2"));
        f.answerConfirmation("delete-group"); // a second answer deletes nothing
        QTest::qWait(200);
        QCOMPARE(f.sent("DELETE", "/api/contact-groups/").size(), 1);
    }

    // A toast click opens a chat with the sender's display name, falling back to the e-mail
    // address for contacts and bots without a name, and an empty name for an unknown sender.
    void toastClickOpensTheChat_data()
    {
        QTest::addColumn<QString>("senderId");
        QTest::addColumn<QString>("name");
        QTest::newRow("contact") << "u1"
                                 << "Ann";
        QTest::newRow("contact without display name: e-mail") << "u5"
                                                              << "quiet@example.test";
        QTest::newRow("bot") << "b1"
                             << "Marvin";
        QTest::newRow("bot without name: e-mail") << "b2"
                                                  << "b2@bots.tolvan.local";
        QTest::newRow("unknown") << "u404"
                                 << "";
    }
    void toastClickOpensTheChat()
    {
        QFETCH(QString, senderId);
        QFETCH(QString, name);
        ListFixture f;
        // Adds contact 5 (user u5) with an empty display name, so the e-mail fallback row has a
        // matching contact.
        QJsonObject quiet = contact(5, "Quiet", "online");
        QJsonObject quietUser = quiet["contactUser"].toObject();
        quietUser["displayName"] = "";
        quiet["contactUser"] = quietUser;
        f.service.accepted.append(quiet);
        // A bot with no name field, only a username and an e-mail address, for the bot fallback
        // row.
        f.service.bots.append(
            QJsonObject{{"id", "b2"}, {"username", "b2"}, {"email", "b2@bots.tolvan.local"}});
        QVERIFY(f.start());
        f.toastClicked(senderId);
        QTRY_COMPARE(f.chatsOpened.size(), 1);
        QCOMPARE(f.chatsOpened.first(), (QPair<QString, QString>(senderId, name)));
    }

    void toastClickIgnoredOnceTheListIsGone()
    {
        ListFixture f;
        QVERIFY(f.start());
        // The list is destroyed while the fixture and core stay alive, so a later toast click
        // finds no list to answer it.
        f.list.reset(); // the "AI" tab replaced the list
        f.toastClicked("u1");
        QTest::qWait(100);
        QVERIFY(f.chatsOpened.isEmpty());
    }

    void listShownAgainKeepsItsGroups()
    {
        // Back from the "AI" tab: the cache already holds everything, nothing is fetched again.
        ListFixture f;
        QVERIFY(f.start());
        f.list.reset();
        // The second start() builds a new ContactList on the same core and must again reach all
        // four groups.
        QVERIFY(f.start());
        QCOMPARE(f.groupHeaders(), QStringList({"Family", "Work", "Club", "School"}));
    }

    // Accepting or declining a request shows either the service's refusal text or, when the
    // refusal has no text, a fixed fallback on the request's row; a success leaves no error.
    void requestAnswers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::addColumn<QString>("refusal"); // "-": refused without text
        QTest::addColumn<QString>("cardError");
        QTest::newRow("accept refused") << true << "Request no longer exists"
                                        << "Request no longer exists";
        QTest::newRow("decline refused without text") << false << "-"
                                                      << "Failed to decline contact request";
        QTest::newRow("accepted") << true << ""
                                  << "";
    }
    void requestAnswers()
    {
        QFETCH(bool, accept);
        QFETCH(QString, refusal);
        QFETCH(QString, cardError);
        ListFixture f;
        f.service.requests = {request("q1", "Zed")};
        const QString call = accept ? "POST /api/contacts/accept" : "POST /api/contacts/decline";
        if (!refusal.isEmpty())
            f.service.overrides.insert(
                call, refused(refusal == "-" ? 200 : 400, refusal == "-" ? QString() : refusal));
        QVERIFY(f.start());
        // Row 0 is the Pending Requests header, so the request row is row 1.
        QTRY_VERIFY(f.list->model()->rowCount() > 0 &&
                    f.list->model()->index(1).data(ContactListModel::RequestIdRole).toString() ==
                        "q1");
        accept ? f.list->accept("q1") : f.list->decline("q1");
        QVERIFY(
            f.list->model()->index(1).data(ContactListModel::BusyRole).toBool()); // links hidden
        accept ? f.list->accept("q1") : f.list->decline("q1"); // ignored while under way
        QTRY_VERIFY(!f.list->model()->index(1).data(ContactListModel::BusyRole).toBool());
        // mid(5) drops "POST " and leaves the path; exactly one request must have been sent
        // despite the repeated call.
        QCOMPARE(f.sent("POST", call.mid(5)).size(), 1);
        QCOMPARE(f.sent("POST", call.mid(5)).first().json(), QJsonObject({{"requestId", "q1"}}));
        QCOMPARE(f.list->model()->index(1).data(ContactListModel::ErrorRole).toString(), cardError);
    }
};

QTEST_MAIN(TestContactListActions)
#include "tst_contactlist_actions.moc"
