// SPDX-License-Identifier: GPL-3.0-or-later
// The contact list against a real tolvan-server: another user's status change reaches the list
// live, through the service's row changes.
#include "apiclient.h"
#include "contactlist.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "testusers.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace tolvan;
using namespace tolvan::windows;
using testsupport::await;

namespace {

/// The section and dot colour of the first row of that user outside the custom groups.
QString placeOf(const ContactListModel &model, const QString &name)
{
    for (int i = 0; i < model.rowCount(); ++i) {
        const QModelIndex idx = model.index(i);
        if (idx.data(ContactListModel::KindRole).toString() == "contact" &&
            idx.data(ContactListModel::NameRole).toString() == name)
            return idx.data(ContactListModel::SectionRole).toString() + " " +
                   idx.data(ContactListModel::DotColorRole).value<QColor>().name().toUpper();
    }
    return {};
}

} // namespace

class TestContactListEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users{testsupport::TestUsers::Windows::WithoutHost};

private slots:
    void initTestCase() { QVERIFY2(users.start(), qPrintable(users.errorString())); }

    void statusChangeAppearsLive()
    {
        const auto annWindow = users.signUp("Ann"), bobWindow = users.signUp("Bob");
        QVERIFY(annWindow && bobWindow);
        QVERIFY(!testsupport::befriend(*annWindow, *bobWindow).isEmpty());
        client::ClientCore *ann = &annWindow->core, *bob = &bobWindow->core;
        QVERIFY(await(ann->api()->apiPut("/api/users/presence",
                                         QJsonObject{{"presenceStatus", "appear_offline"}}))
                    .isGood());

        ContactList list;
        QAbstractItemModelTester tester(list.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        list.setCore(bob);
        QTRY_COMPARE_WITH_TIMEOUT(placeOf(*list.model(), "Ann"), QString("offline #99A1AF"), 15000);
        QVERIFY(list.model()->allOffline());
        // The bots of the service are listed as well.
        QVERIFY(list.model()->sources().bots.size() > 0);
        // Changes made before the list's live channel is joined are not delivered: wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto *channel : bob->realtime()->channels())
                    if (channel->name() == QLatin1String("presence-realtime"))
                        return channel->state() == client::RealtimeChannel::State::Joined;
                return false;
            }(),
            15000);

        QVERIFY(await(ann->api()->apiPut("/api/users/presence",
                                         QJsonObject{{"presenceStatus", "busy"}}))
                    .isGood());
        QTRY_COMPARE_WITH_TIMEOUT(placeOf(*list.model(), "Ann"), QString("online #CC0000"), 15000);
        QVERIFY(!list.model()->allOffline());

        QVERIFY(await(ann->api()->apiPut("/api/users/presence",
                                         QJsonObject{{"presenceStatus", "be_right_back"}}))
                    .isGood());
        QTRY_COMPARE_WITH_TIMEOUT(placeOf(*list.model(), "Ann"), QString("offline #99A1AF"), 15000);
    }
};

QTEST_MAIN(TestContactListEndToEnd)
#include "tst_contactlist_e2e.moc"
