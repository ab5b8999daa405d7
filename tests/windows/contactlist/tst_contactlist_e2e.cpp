// The contact list against a real tolvan-server: another user's status change reaches the list
// live, through the service's row changes.
#include "apiclient.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "contactlist.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "serverprocess.h"
#include "session.h"
#include "tokenstorage.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace tolvan;
using namespace tolvan::windows;

namespace {

// Each call makes a separate client with no page, both base URLs on the test server, its anon key
// and in-memory token storage, so Ann and Bob hold independent sessions.
std::unique_ptr<client::ClientCore> coreFor(testsupport::ServerProcess &server)
{
    client::ClientConfig config{server.baseUrl(), server.baseUrl(), server.anonKey(), 10};
    return std::make_unique<client::ClientCore>(nullptr, config,
                                                std::make_shared<client::MemoryTokenStorage>());
}

// Spins the event loop until the future finishes, for at most 15 s, then takes its result.
template <class T> T await(QFuture<T> future)
{
    QTest::qWaitFor([&] { return future.isFinished(); }, 15000);
    return future.takeResult();
}

/// The section and dot colour of the first row of that user outside the custom groups.
QString placeOf(const ContactListModel &model, const QString &name)
{
    // Only rows of kind "contact" are looked at; the result joins section and upper-case dot
    // colour, e.g. "offline #99A1AF", and is empty when no such row exists yet, which the QTRY
    // macros below keep retrying.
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
    testsupport::ServerProcess server;

private slots:
    void initTestCase() { QVERIFY2(server.start(), qPrintable(server.errorString())); }

    void statusChangeAppearsLive()
    {
        // Two clients on one server stand for two users.
        auto ann = coreFor(server);
        auto bob = coreFor(server);
        QVERIFY(
            await(ann->session()->registerUser("ann", "ann@example.test", "secret-pass-1", "Ann"))
                .ok());
        QVERIFY(
            await(bob->session()->registerUser("bob", "bob@example.test", "secret-pass-2", "Bob"))
                .ok());
        QVERIFY(await(ann->api()->apiPost("/api/contacts/request",
                                          QJsonObject{{"contactEmail", "bob@example.test"}}))
                    .isGood());
        const auto pending = await(bob->api()->apiGet("/api/contacts/pending"));
        // The id of the first pending request is taken; in this test it is the one Ann just sent.
        const QString requestId = pending.dataObject()
                                      .value("requests")
                                      .toArray()
                                      .first()
                                      .toObject()
                                      .value("id")
                                      .toString();
        QVERIFY(await(bob->api()->apiPost("/api/contacts/accept",
                                          QJsonObject{{"requestId", requestId}}))
                    .isGood());
        // Ann hides before the list exists, so its first load already places her as offline.
        QVERIFY(await(ann->api()->apiPut("/api/users/presence",
                                         QJsonObject{{"presenceStatus", "appear_offline"}}))
                    .isGood());

        ContactList list;
        // The tester checks the model's consistency on every change it makes, failing the test
        // through QtTest.
        QAbstractItemModelTester tester(list.model(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The core is given after the tester is attached, so filling the list is checked too.
        list.setCore(bob.get());
        QTRY_COMPARE_WITH_TIMEOUT(placeOf(*list.model(), "Ann"), QString("offline #99A1AF"), 15000);
        QVERIFY(list.model()->allOffline());
        // The bots of the service are listed as well.
        QVERIFY(list.model()->sources().bots.size() > 0);
        // Changes made before the list's live channel is joined are not delivered: wait for it.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                // Looks for the presence-realtime channel and reports whether it has joined; while
                // the channel is absent the check returns false and the wait goes on.
                for (const auto *channel : bob->realtime()->channels())
                    if (channel->name() == QLatin1String("presence-realtime"))
                        return channel->state() == client::RealtimeChannel::State::Joined;
                return false;
            }(),
            15000);

        QVERIFY(await(ann->api()->apiPut("/api/users/presence",
                                         QJsonObject{{"presenceStatus", "busy"}}))
                    .isGood());
        // "busy" puts Ann in the online section with a red dot, #CC0000.
        QTRY_COMPARE_WITH_TIMEOUT(placeOf(*list.model(), "Ann"), QString("online #CC0000"), 15000);
        QVERIFY(!list.model()->allOffline());

        QVERIFY(await(ann->api()->apiPut("/api/users/presence",
                                         QJsonObject{{"presenceStatus", "be_right_back"}}))
                    .isGood());
        // "be_right_back" sends her back to the offline section with the grey dot, as
        // appear_offline did.
        QTRY_COMPARE_WITH_TIMEOUT(placeOf(*list.model(), "Ann"), QString("offline #99A1AF"), 15000);
    }
};

QTEST_MAIN(TestContactListEndToEnd)
#include "tst_contactlist_e2e.moc"
