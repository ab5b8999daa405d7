// SPDX-License-Identifier: GPL-3.0-or-later
#include "awaitfuture.h"
#include "query.h"
#include "querycache.h"

#include <QtTest>

using namespace tolvan::client;

namespace {
// Builds a query key as a JSON array of parts, such as ["contacts", "accepted"].
QJsonArray key(std::initializer_list<QJsonValue> parts) { return QJsonArray(parts); }

/// A fetcher whose calls are counted and whose answers the test releases by hand.
struct ManualFetcher
{
    int calls = 0;
    // Fetches not yet answered, oldest first.
    QList<Deferred<QueryResult>> pending;
    // Every call of the returned fetcher is counted and parks a new Deferred, whose future the
    // cache then waits on.
    QueryFetcher fn()
    {
        return [this] {
            ++calls;
            Deferred<QueryResult> d;
            pending.append(d);
            return d.future();
        };
    }
    // Resolves the oldest pending fetch, so at least one fetch must be pending.
    void answer(const QueryResult &r) { pending.takeFirst().resolve(r); }
};

// Counts into *calls and answers value at once through readyFuture.
QueryFetcher counting(int *calls, QJsonValue value)
{
    return [calls, value] {
        ++*calls;
        return readyFuture(QueryResult(value));
    };
}
} // namespace

class TestQueryCache : public QObject
{
    Q_OBJECT
private slots:
    void prefixInvalidationRefetchesObservedEntriesOnly();
    void invalidationDuringFetchRefetchesAfterIt();
    void freshnessAndPerKeyOverrides();
    void retriesOnceAfterTheDelay();
    void cancellationKeepsPreviousData();
    void setDataWithValueOrFunction();
    void optimisticChangeRollsBack();
    void idleEntriesAreEvicted();
    void queryObjectFollowsItsEntry();
};

void TestQueryCache::prefixInvalidationRefetchesObservedEntriesOnly()
{
    QueryCache cache;
    int accepted = 0, blocked = 0, groups = 0, unobserved = 0;
    cache.observe(key({"contacts", "accepted"}), counting(&accepted, 1));
    cache.observe(key({"contacts", "blocked"}), counting(&blocked, 2));
    cache.observe(key({"contact-groups"}), counting(&groups, 3));
    // fetchQuery fetches once without adding an observer.
    awaitFuture(cache.fetchQuery(key({"contacts", "pending"}), counting(&unobserved, 4)));
    QCOMPARE(accepted, 1);
    QCOMPARE(unobserved, 1);

    // Only the observed entries under ["contacts"] fetch again. ["contact-groups"] is a different
    // first part and is left alone.
    cache.invalidateQueries(key({"contacts"}));
    QCOMPARE(accepted, 2);
    QCOMPARE(blocked, 2);
    QCOMPARE(groups, 1);      // other root
    QCOMPARE(unobserved, 1);  // stale, but nobody shows it
    QVERIFY(cache.entryState(key({"contacts", "pending"}))->stale);
    QVERIFY(!cache.entryState(key({"contacts", "accepted"}))->stale);

    // The stale unobserved entry fetches again when asked for.
    awaitFuture(cache.fetchQuery(key({"contacts", "pending"}), {}));
    QCOMPARE(unobserved, 2);
}

// An invalidation while a fetch runs does not start a second one at once. The refetch starts right
// after the running one answers, and that first answer is stored meanwhile.
void TestQueryCache::invalidationDuringFetchRefetchesAfterIt()
{
    QueryCache cache;
    ManualFetcher f;
    cache.observe(key({"messages", 7}), f.fn());
    QCOMPARE(f.calls, 1);
    cache.invalidateQueries(key({"messages"}));
    QCOMPARE(f.calls, 1); // not while running
    f.answer(QJsonValue("old"));
    QCOMPARE(f.calls, 2); // right after
    QCOMPARE(*cache.getQueryData(key({"messages", 7})), QJsonValue("old"));
    f.answer(QJsonValue("new"));
    QCOMPARE(*cache.getQueryData(key({"messages", 7})), QJsonValue("new"));
    QCOMPARE(f.calls, 2);
}

void TestQueryCache::freshnessAndPerKeyOverrides()
{
    QueryCache cache;
    qint64 now = 0;
    // Time comes from this variable, in milliseconds, so the test sets ages exactly.
    cache.setClock([&now] { return now; });
    // The first field sets how long data stays fresh in ms, with -1 meaning never stale by time. A
    // 0 in the second field turns off the retry.
    cache.setQueryDefaults(key({"currentUser"}), QueryOptions{-1, 0, std::nullopt});
    int plain = 0, user = 0, shortLived = 0;
    auto fetchAll = [&] {
        awaitFuture(cache.fetchQuery(key({"bots"}), counting(&plain, 1)));
        awaitFuture(cache.fetchQuery(key({"currentUser"}), counting(&user, 2)));
        awaitFuture(cache.fetchQuery(key({"media", "x"}), counting(&shortLived, 3), QueryOptions{1000, {}, {}}));
    };
    fetchAll();
    // At 299000 ms bots is still fresh, but media/x, fresh for only 1000 ms, fetches again.
    now = 299'000;
    fetchAll();
    QCOMPARE(plain, 1);
    QCOMPARE(shortLived, 2);
    // At 300000 ms the default freshness has run out, so bots fetches a second time.
    now = 300'000;
    fetchAll();
    QCOMPARE(plain, 2);
    QCOMPARE(user, 1); // never stale by time
}

// A failing fetch is retried once after retryDelayMs, and the second failure becomes both the
// result and the entry's error.
void TestQueryCache::retriesOnceAfterTheDelay()
{
    QueryCache cache;
    QueryCache::Defaults d;
    d.retryDelayMs = 50;
    cache.setDefaults(d);
    int calls = 0;
    QElapsedTimer sinceFirst;
    qint64 secondAt = -1;
    // Every call except the second restarts the timer, so secondAt is the gap between the first
    // and second calls.
    auto failing = [&]() -> QFuture<QueryResult> {
        if (++calls == 2)
            secondAt = sinceFirst.elapsed();
        else
            sinceFirst.start();
        return readyFuture(QueryResult(tolvan::fail(QStringLiteral("Failed to fetch contacts"))));
    };
    const QueryResult r = awaitFuture(cache.fetchQuery(key({"contacts"}), failing));
    QVERIFY(!r.ok());
    QCOMPARE(r.error(), "Failed to fetch contacts");
    QCOMPARE(calls, 2); // one retry, no more
    // 40 ms for a 50 ms delay allows for a timer firing slightly early.
    QVERIFY(secondAt >= 40);
    QCOMPARE(cache.entryState(key({"contacts"}))->error, "Failed to fetch contacts");

    // A success on the retry is the entry's data.
    calls = 0;
    auto flaky = [&]() -> QFuture<QueryResult> {
        // Fails only on the first call, so the retry's 5 becomes the result.
        return readyFuture(++calls == 1 ? QueryResult(tolvan::fail("down")) : QueryResult(QJsonValue(5)));
    };
    QCOMPARE(awaitFuture(cache.fetchQuery(key({"bots"}), flaky)).value(), QJsonValue(5));

    // No retry when the entry's owner says so.
    calls = 0;
    // A 0 in the second option field means no retry, so the failure comes back after one call.
    awaitFuture(cache.fetchQuery(key({"x"}), failing, QueryOptions{{}, 0, {}}));
    QCOMPARE(calls, 1);
}

void TestQueryCache::cancellationKeepsPreviousData()
{
    QueryCache cache;
    cache.setQueryData(key({"contact-groups"}), QJsonValue("before"));
    ManualFetcher f;
    // With freshness 0, the seeded "before" value does not stop observe from starting a fetch.
    cache.observe(key({"contact-groups"}), f.fn(), QueryOptions{0, {}, {}});
    QVERIFY(cache.entryState(key({"contact-groups"}))->fetching);
    // Waits on the running fetch. After cancellation its future fails rather than hanging.
    auto waiting = cache.refetch(key({"contact-groups"}));
    cache.cancelQueries(key({"contact-groups"}));
    QVERIFY(!cache.entryState(key({"contact-groups"}))->fetching);
    QVERIFY(!awaitFuture(waiting).ok());
    // This answer comes after the cancel and is dropped, so "before" remains.
    f.answer(QJsonValue("late"));
    QCOMPARE(*cache.getQueryData(key({"contact-groups"})), QJsonValue("before"));
}

void TestQueryCache::setDataWithValueOrFunction()
{
    QueryCache cache;
    cache.setQueryData(key({"unreadCounts"}), QJsonObject{{"a", 1}});
    // The updater gets the current value, here {a:1}, and stores {a:2}. For a key with no data it
    // gets an empty optional.
    cache.setQueryData(key({"unreadCounts"}), [](const std::optional<QJsonValue> &old) {
        QJsonObject o = old->toObject();
        o["a"] = o["a"].toInt() + 1;
        return QJsonValue(o);
    });
    QCOMPARE(cache.getQueryData(key({"unreadCounts"}))->toObject().value("a").toInt(), 2);
    bool sawNothing = false;
    cache.setQueryData(key({"fresh"}), [&](const std::optional<QJsonValue> &old) {
        sawNothing = !old.has_value();
        return QJsonValue(1);
    });
    QVERIFY(sawNothing);
}

void TestQueryCache::optimisticChangeRollsBack()
{
    QueryCache cache;
    const QJsonArray groups = key({"contact-groups"});
    cache.setQueryData(groups, QJsonArray{"Friends"});
    ManualFetcher running;
    // A fetch is running, so the before hook has one to cancel.
    cache.observe(groups, running.fn(), QueryOptions{0, {}, {}}); // a fetch is running

    QStringList order;
    auto hooks = QueryCache::MutationHooks{
        [&] {
            order << "before";
            cache.cancelQueries(groups);
            const auto snapshot = cache.takeSnapshot(groups);
            cache.setQueryData(groups, QJsonArray{"Friends", "Work"});
            return QVariant::fromValue(snapshot);
        },
        [&](const QJsonValue &, const QVariant &) { order << "success"; },
        [&](const QString &error, const QVariant &context) {
            order << "error:" + error;
            // Puts back ["Friends"] from the snapshot taken before the optimistic change.
            cache.restoreSnapshot(context.value<QueryCache::Snapshot>());
        },
        [&] {
            order << "settled";
            // Runs after success or error. Invalidating the observed entry starts a fresh fetch.
            cache.invalidateQueries(groups);
        }};
    Deferred<QueryResult> action;
    auto outcome = cache.mutate([&] { return action.future(); }, hooks);
    QCOMPARE(cache.getQueryData(groups)->toArray().size(), 2); // optimistic
    running.answer(QJsonValue("stale fetch")); // cancelled: ignored
    QCOMPARE(cache.getQueryData(groups)->toArray().size(), 2);
    action.resolve(tolvan::fail(QStringLiteral("Failed to create group")));
    QVERIFY(!awaitFuture(outcome).ok());
    QCOMPARE(order, (QStringList{"before", "error:Failed to create group", "settled"}));
    QCOMPARE(*cache.getQueryData(groups), QJsonValue(QJsonArray{"Friends"})); // restored
    // One call from observe and one from the invalidation in settled.
    QCOMPARE(running.calls, 2); // settled invalidated the observed entry
}

void TestQueryCache::idleEntriesAreEvicted()
{
    QueryCache cache;
    QueryCache::Defaults d;
    // Entries that no view observes are dropped after 30 ms, while observed ones are kept however
    // long they sit.
    d.idleEvictionMs = 30;
    cache.setDefaults(d);
    int calls = 0;
    cache.observe(key({"bots"}), counting(&calls, 1));
    cache.setQueryData(key({"headlines"}), QJsonValue(1));
    QTest::qWait(80);
    QVERIFY(cache.contains(key({"bots"})));       // a view still uses it
    QVERIFY(!cache.contains(key({"headlines"}))); // nobody does
    cache.unobserve(key({"bots"}));
    // Once unobserved, bots is evicted after the same idle time.
    QTRY_VERIFY(!cache.contains(key({"bots"})));
}

void TestQueryCache::queryObjectFollowsItsEntry()
{
    QueryCache cache;
    ManualFetcher f;
    // Constructing a Query observes its key, which starts the first fetch at once.
    auto *query = new Query(&cache, key({"contacts", "accepted"}), f.fn());
    QSignalSpy changed(query, &Query::changed);
    QVERIFY(query->loading());
    f.answer(QJsonValue(QJsonArray{1, 2}));
    QVERIFY(!query->loading());
    QCOMPARE(query->data().toList().size(), 2);
    cache.invalidateQueries(key({"contacts"}));
    QCOMPARE(f.calls, 2);
    QVERIFY(query->fetching());
    // loading stays false once data exists. A refetch shows as fetching while the old data is
    // kept.
    QVERIFY(!query->loading()); // keeps showing the old data
    f.answer(tolvan::fail(QStringLiteral("Failed to fetch contacts")));
    // The first failure is retried after the default delay, so a new pending fetch appears only
    // after some time.
    QTRY_COMPARE(f.pending.size(), 1); // the retry
    f.answer(tolvan::fail(QStringLiteral("Failed to fetch contacts")));
    // The retry's failure becomes the query's error.
    QCOMPARE(query->error(), "Failed to fetch contacts");
    QVERIFY(changed.count() >= 3);
    delete query;
    // Deleting the Query removes its observer, leaving the count at 0.
    QCOMPARE(cache.entryState(key({"contacts", "accepted"}))->observers, 0);
}

QTEST_MAIN(TestQueryCache)
#include "tst_net_cache.moc"
