// SPDX-License-Identifier: GPL-3.0-or-later
// The contact list's sections and rows derived from the cached lists, without a window.
#include "contactlistmodel.h"
#include "fixtures.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace tolvan::windows;
using namespace listtest;

// Lets ContactListSources be stored in a QVariant, which QTest::addColumn needs for data-driven
// rows.
Q_DECLARE_METATYPE(ContactListSources)

namespace {

/// The rows as short lines: "[Title n]" for headers ("+" when collapsed), "  name" for contacts
/// ("!" when unread), "  *name" for bots, "  ?name" for requests, "  <text>" and "--".
QStringList outline(const ContactListModel &model)
{
    QStringList out;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex idx = model.index(i);
        const QString kind = idx.data(ContactListModel::KindRole).toString();
        const QString name = idx.data(ContactListModel::NameRole).toString();
        const bool unread = idx.data(ContactListModel::UnreadRole).toBool();
        if (kind == "header")
            out << QString("[%1 %2]%3")
                       .arg(idx.data(ContactListModel::TitleRole).toString())
                       .arg(idx.data(ContactListModel::CountRole).toInt())
                       .arg(idx.data(ContactListModel::CollapsedRole).toBool() ? "+" : "");
        else if (kind == "contact")
            out << "  " + name + (unread ? "!" : "");
        else if (kind == "bot")
            out << "  *" + name + (unread ? "!" : "");
        else if (kind == "request")
            out << "  ?" + name;
        else if (kind == "empty")
            out << "  <" + idx.data(ContactListModel::TextRole).toString() + ">";
        else if (kind == "rule")
            out << "--";
    }
    return out;
}

// Row whose KeyRole equals key, or -1 when there is none; model.index(-1) is then invalid and the
// role checks that follow fail.
int rowOfKey(const ContactListModel &model, const QString &key)
{
    for (int i = 0; i < model.rowCount(); ++i)
        if (model.index(i).data(ContactListModel::KeyRole).toString() == key)
            return i;
    return -1;
}

} // namespace

class TestContactListModel : public QObject
{
    Q_OBJECT
private slots:
    // Each row gives the cached lists, the section keys toggled before the data arrives, and the
    // expected outline.
    void sections_data()
    {
        QTest::addColumn<ContactListSources>("sources");
        QTest::addColumn<QStringList>("collapse");
        QTest::addColumn<QStringList>("expected");

        // With no contacts, Online shows a placeholder line and Offline shows no rows.
        QTest::newRow("no contacts")
            << ContactListSources{} << QStringList{}
            << QStringList{"[Online 0]", "  <Start adding contacts>", "[Offline 0]"};
        {
            ContactListSources s;
            s.accepted = {contact(1, "Ann", "offline"), contact(2, "Bob", "appear_offline")};
            // With nobody online the placeholder text changes, and both contacts sit under
            // Offline.
            QTest::newRow("all offline")
                << s << QStringList{}
                << QStringList{"[Online 0]", "  <All of your contacts are offline>", "[Offline 2]",
                               "  Ann", "  Bob"};
            // Nobody online: "Online" is drawn open whatever its mark says.
            QTest::newRow("all offline, online collapsed")
                << s << QStringList{"online", "offline"}
                << QStringList{"[Online 0]", "  <All of your contacts are offline>",
                               "[Offline 2]+"};
        }
        {
            ContactListSources s;
            s.accepted = {contact(1, "Ann", "online"),       contact(2, "Bea", "be_right_back"),
                          contact(3, "Cid", "away"),         contact(4, "Dot", "busy"),
                          contact(5, "Eve", "on_the_phone"), contact(6, "Fay", "out_to_lunch"),
                          contact(7, "Gus", "offline"),      contact(8, "Hal", "")};
            // Only online, away and busy count as online; be_right_back, on_the_phone,
            // out_to_lunch, offline and an empty status all go under Offline.
            QTest::newRow("mixed: only online, away and busy are online")
                << s << QStringList{}
                << QStringList{"[Online 3]", "  Ann", "  Cid", "  Dot", "[Offline 5]",
                               "  Bea",      "  Eve", "  Fay", "  Gus", "  Hal"};
            // Once someone is online, collapsing Online does hide its rows.
            QTest::newRow("online collapsed once somebody is online")
                << s << QStringList{"online"}
                << QStringList{"[Online 3]+", "[Offline 5]", "  Bea", "  Eve",
                               "  Fay",       "  Gus",       "  Hal"};
        }
        {
            ContactListSources s;
            s.accepted = {contact(1, "Ann", "online"), contact(2, "Bob", "offline"),
                          contact(3, "Cy", "online")};
            // Groups are listed out of order on purpose; display order puts Family first, then
            // Work, then Empty.
            s.groups = {group("g2", "Work", 1), group("g1", "Family", 0), group("g3", "Empty", 2)};
            // Family's membership lists k2 before k1, yet the expected rows show Ann before Bob,
            // so group rows do not follow membership order.
            s.memberships = {{"g1", QJsonArray{"k2", "k1"}}, {"g2", QJsonArray{"k1"}}};
            QTest::newRow("groups in display order; a contact in two groups shows three times")
                << s << QStringList{}
                << QStringList{"[Online 2]", "  Ann", "  Cy",      "[Family 2]",  "  Ann", "  Bob",
                               "[Work 1]",   "  Ann", "[Empty 0]", "[Offline 1]", "  Bob"};
            // Collapse keys for custom groups are their group ids.
            QTest::newRow("a collapsed group keeps its header and count")
                << s << QStringList{"g1"}
                << QStringList{"[Online 2]", "  Ann",     "  Cy",        "[Family 2]+", "[Work 1]",
                               "  Ann",      "[Empty 0]", "[Offline 1]", "  Bob"};
        }
        {
            ContactListSources s;
            s.accepted = {contact(1, "Ann", "online")};
            s.requests = {request("q1", "Zed"), request("q2", "Yan")};
            s.blocked = {contact(9, "Mal", "online", "blocked")};
            s.bots = {bot("b1", "Tolvan Assistant"), bot("b2", "Marvin")};
            // A count of 0 gives no unread mark, and u9 matches no contact at all; u1 marks Ann
            // and b2 marks Marvin.
            s.unread = {{"u1", 2}, {"b2", 1}, {"u9", 0}};
            QTest::newRow("requests, bots, blocked, unread marks")
                << s << QStringList{}
                << QStringList{
                       "[Pending Requests 2]", "  ?Zed",      "  ?Yan",      "--",
                       "[Online 1]",           "  Ann!",      "[Tolvans 2]", "  *Tolvan Assistant",
                       "  *Marvin!",           "[Offline 0]", "[Blocked 1]", "  Mal"};
            // Collapsing Pending Requests hides its rows but keeps the "--" rule under it; "bots"
            // and "blocked" collapse the Tolvans and Blocked sections.
            QTest::newRow("requests collapsed keep their rule")
                << s << QStringList{"_pending-invites", "bots", "blocked"}
                << QStringList{"[Pending Requests 2]+", "--",          "[Online 1]",  "  Ann!",
                               "[Tolvans 2]+",          "[Offline 0]", "[Blocked 1]+"};
        }
        {
            ContactListSources s;
            s.accepted = {contact(1, "Ann", "online")};
            // While loading, the model shows no rows even though data is present.
            s.loading = true;
            QTest::newRow("loading shows nothing") << s << QStringList{} << QStringList{};
        }
    }
    // Sections are toggled before setSources, so the collapse marks must still apply to rows built
    // afterwards.
    void sections()
    {
        QFETCH(ContactListSources, sources);
        QFETCH(QStringList, collapse);
        QFETCH(QStringList, expected);
        ContactListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (const QString &key : collapse)
            model.toggleSection(key);
        model.setSources(sources);
        QCOMPARE(outline(model), expected);
    }

    // Checks single roles: the name falls back to the username when the display name is empty, the
    // initial is upper case, the personal message keeps its markup as plain text, and each
    // presence maps to its dot colour.
    void rowValues()
    {
        ContactListSources s;
        QJsonObject ann = contact(1, "", "away", "accepted", "Out <b>walking</b>");
        QJsonObject annUser = ann["contactUser"].toObject();
        annUser["username"] = "ann";
        annUser["displayPictureUrl"] = "/default-profile-pictures/friendly_dog.png";
        ann["contactUser"] = annUser;
        s.accepted = {ann, contact(2, "bob", "be_right_back")};
        s.bots = {bot("b1", "Marvin"),
                  QJsonObject{{"id", "b2"}, {"username", "plain"}, {"presenceStatus", "busy"}}};
        ContactListModel model;
        model.setServiceBaseUrl("http://127.0.0.1:1");
        model.setSources(s);
        // Keys join section and id: "c:online:k1" is contact k1 under Online, "b:b1" is a bot, and
        // later "h:g:g1" and "c:g1:k3" are a group header and a contact under that group.
        const QModelIndex a = model.index(rowOfKey(model, "c:online:k1"));
        QCOMPARE(a.data(ContactListModel::NameRole).toString(), QString("ann"));
        QCOMPARE(a.data(ContactListModel::InitialRole).toString(), QString("A"));
        QCOMPARE(a.data(ContactListModel::ContactIdRole).toString(), QString("k1"));
        QCOMPARE(a.data(ContactListModel::UserIdRole).toString(), QString("u1"));
        QCOMPARE(a.data(ContactListModel::PersonalMessageRole).toString(),
                 QString("Out <b>walking</b>"));
        // A bundled default picture path is turned into a qrc: resource address.
        QCOMPARE(a.data(ContactListModel::PictureUrlRole).toString(),
                 QString("qrc:/default-profile-pictures/friendly_dog.png"));
        QCOMPARE(a.data(ContactListModel::DotColorRole).value<QColor>(), QColor("#FF9900"));
        QCOMPARE(a.data(ContactListModel::PresenceRole).toString(), QString("away"));
        const QModelIndex b = model.index(rowOfKey(model, "c:offline:k2"));
        QCOMPARE(b.data(ContactListModel::DotColorRole).value<QColor>(), QColor("#99A1AF"));
        QCOMPARE(b.data(ContactListModel::PresenceRole).toString(), QString("be_right_back"));
        // Bob has no picture address, so the source stays empty.
        QCOMPARE(b.data(ContactListModel::PictureUrlRole).toString(), QString());
        const QModelIndex m = model.index(rowOfKey(model, "b:b1"));
        QVERIFY(m.data(ContactListModel::HasAvatarRole).toBool());
        const QModelIndex p = model.index(rowOfKey(model, "b:b2"));
        // A bot given only id, username and presence has no avatar, and its name and initial come
        // from the username.
        QVERIFY(!p.data(ContactListModel::HasAvatarRole).toBool());
        QCOMPARE(p.data(ContactListModel::NameRole).toString(), QString("plain"));
        QCOMPARE(p.data(ContactListModel::InitialRole).toString(), QString("P"));
        QCOMPARE(p.data(ContactListModel::DotColorRole).value<QColor>(), QColor("#CC0000"));
    }

    void pictureSources_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("source");
        QTest::newRow("bundled") << "/default-profile-pictures/cat.png"
                                 << "qrc:/default-profile-pictures/cat.png";
        QTest::newRow("service path") << "/uploads/p.png"
                                      << "image://service/uploads/p.png";
        QTest::newRow("web") << "https://example.test/p.png"
                             << "https://example.test/p.png";
        QTest::newRow("protocol-relative") << "//evil.test/p.png"
                                           << "";
        QTest::newRow("local file") << "file:///etc/passwd"
                                    << "";
        QTest::newRow("none") << ""
                              << "";
    }
    void pictureSources()
    {
        QFETCH(QString, address);
        QFETCH(QString, source);
        QCOMPARE(ContactListModel::pictureSource(address, "http://127.0.0.1:9"), source);
    }

    // The seven statuses a user can pick for themselves, in order, with label and dot colour;
    // offline and any unknown value map to the Appear Offline entry.
    void ownStatuses()
    {
        QStringList lines;
        for (const StatusLook::Entry &e : StatusLook::ownStatuses())
            lines << e.value + "|" + e.label + "|" + e.dot.name().toUpper();
        QCOMPARE(lines, QStringList({"online|Online|#00CC00", "away|Away|#FF9900",
                                     "be_right_back|Be Right Back|#FF9900",
                                     "on_the_phone|On The Phone|#FF9900",
                                     "out_to_lunch|Out To Lunch|#FF9900", "busy|Busy|#CC0000",
                                     "appear_offline|Appear Offline|#99A1AF"}));
        QCOMPARE(StatusLook::ownStatus("offline").label, QString("Appear Offline"));
        QCOMPARE(StatusLook::ownStatus("something").label, QString("Appear Offline"));
    }

    // setSources updates rows in place without a model reset: persistent indexes still reach the
    // same keys, and the model tester checks every insert, remove and move signal.
    void updatesKeepRowsInPlace()
    {
        // A status change moves one row between sections; the other rows stay the same rows.
        ContactListModel model;
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        ContactListSources s;
        s.accepted = {contact(1, "Ann", "online"), contact(2, "Bob", "online"),
                      contact(3, "Cy", "offline")};
        s.groups = {group("g1", "Family", 0), group("g2", "Work", 1)};
        s.memberships = {{"g1", QJsonArray{"k1", "k3"}}};
        model.setSources(s);
        // Persistent indexes follow their rows through inserts, moves and removals, so they are
        // taken before the update and read after it.
        const QPersistentModelIndex family(model.index(rowOfKey(model, "h:g:g1")));
        const QPersistentModelIndex cyInFamily(model.index(rowOfKey(model, "c:g1:k3")));
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);

        s.accepted = {contact(1, "Ann", "offline"), contact(2, "Bob", "online"),
                      contact(3, "Cy", "offline")};
        model.setSources(s);
        QCOMPARE(outline(model), QStringList({"[Online 1]", "  Bob", "[Family 2]", "  Ann", "  Cy",
                                              "[Work 0]", "[Offline 2]", "  Ann", "  Cy"}));
        QVERIFY(family.isValid() && cyInFamily.isValid());
        QCOMPARE(family.data(ContactListModel::KeyRole).toString(), QString("h:g:g1"));
        QCOMPARE(cyInFamily.data(ContactListModel::KeyRole).toString(), QString("c:g1:k3"));
        // No modelReset is allowed, because a reset would invalidate the persistent indexes above.
        QCOMPARE(resets.size(), 0);

        // Groups swap places, a group goes, requests arrive, everything goes.
        s.groups = {group("g2", "Work", 0), group("g1", "Family", 1)};
        model.setSources(s);
        // Rows 2 to 5 hold the custom groups; after the swap Work comes before Family with
        // Family's rows still under it.
        QCOMPARE(outline(model).mid(2, 4),
                 QStringList({"[Work 0]", "[Family 2]", "  Ann", "  Cy"}));
        s.groups = {group("g1", "Family", 1)};
        s.requests = {request("q1", "Zed")};
        model.setSources(s);
        // Requests arriving put the Pending Requests section and its rule before Online.
        QCOMPARE(outline(model).first(4),
                 QStringList({"[Pending Requests 1]", "  ?Zed", "--", "[Online 1]"}));
        // Empty sources return the model to the same three rows as the "no contacts" case.
        model.setSources({});
        QCOMPARE(outline(model),
                 QStringList({"[Online 0]", "  <Start adding contacts>", "[Offline 0]"}));
    }

    // Each extent's top adds up the heights above it: g1 is h + 2r tall (two members), g2 only h
    // (no members), g3 h + r, so g3 starts at 2h + 2r.
    void groupExtents()
    {
        ContactListModel model;
        ContactListSources s;
        s.accepted = {contact(1, "Ann", "online"), contact(2, "Bob", "online")};
        s.groups = {group("g1", "A", 0), group("g2", "B", 1), group("g3", "C", 2)};
        s.memberships = {{"g1", QJsonArray{"k1", "k2"}}, {"g3", QJsonArray{"k1"}}};
        model.setSources(s);
        const auto h = ContactListModel::kHeaderHeight;
        const auto r = ContactListModel::kContactHeight;
        const QList<GroupExtent> e = model.groupExtents();
        QCOMPARE(e.size(), 3);
        QCOMPARE(e[0].groupId, QString("g1"));
        QCOMPARE(e[0].top, 0.0);
        QCOMPARE(e[0].height, h + 2 * r);
        QCOMPARE(e[1].top, h + 2 * r);
        QCOMPARE(e[1].height, h);
        QCOMPARE(e[2].top, 2 * h + 2 * r);
        QCOMPARE(e[2].height, h + r);
    }
};

QTEST_MAIN(TestContactListModel)
#include "tst_contactlist_model.moc"
