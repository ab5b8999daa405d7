// Row-change filters of the realtime hub.

#include "realtime/rowfilter.h"

#include <QJsonObject>
#include <QTest>

using tolvan::server::RowFilter;

// Checks that RowFilter::parse turns text of the form "column=op.value" into a filter, and that
// its matches() decides against one fixed JSON row. matches_data lists each filter with the
// expected answer, and matches runs it against the row built there. malformedFiltersAreRefused
// checks that parse returns nothing for text it cannot accept.
class RowFilterTest : public QObject
{
    Q_OBJECT
private slots:
    void matches_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<bool>("expected");
        // Row: {"sender_id": "u1", "count": 5, "status": "pending", "read_at": null, "is_ai_bot":
        // true}
        QTest::newRow("eq") << "sender_id=eq.u1" << true;
        QTest::newRow("eq other") << "sender_id=eq.u2" << false;
        QTest::newRow("neq") << "sender_id=neq.u2" << true;
        QTest::newRow("neq same") << "sender_id=neq.u1" << false;
        QTest::newRow("lt number") << "count=lt.10" << true;
        // With count 5, a numeric comparison gives 5 < 40, which is true. A text comparison of "5"
        // with "40" would give false, because '5' sorts after '4'.
        QTest::newRow("lt numeric, not text") << "count=lt.40" << true;
        QTest::newRow("lte") << "count=lte.5" << true;
        QTest::newRow("gt") << "count=gt.5" << false;
        QTest::newRow("gte") << "count=gte.5" << true;
        QTest::newRow("in") << "status=in.(accepted,pending)" << true;
        QTest::newRow("in quoted") << "status=in.(\"pending\")" << true;
        QTest::newRow("in miss") << "status=in.(accepted,blocked)" << false;
        QTest::newRow("bool") << "is_ai_bot=eq.true" << true;
        // read_at holds JSON null, so even a filter asking for null does not match it.
        QTest::newRow("null never equals") << "read_at=eq.null" << false;
        QTest::newRow("missing column") << "nope=eq.x" << false;
        // An empty filter must still parse, and the result matches every row.
        QTest::newRow("empty matches all") << "" << true;
    }
    void matches()
    {
        QFETCH(QString, filter);
        QFETCH(bool, expected);
        const QJsonObject row{{"sender_id", "u1"},
                              {"count", 5},
                              {"status", "pending"},
                              {"read_at", QJsonValue::Null},
                              {"is_ai_bot", true}};
        const auto parsed = RowFilter::parse(filter);
        // Every data row must parse, the empty one included. A null result fails here, before
        // matches() is reached.
        QVERIFY(parsed);
        QCOMPARE(parsed->matches(row), expected);
    }
    void malformedFiltersAreRefused()
    {
        // The texts are refused for these reasons: a column with no operator, an unknown operator,
        // an uppercase column name, in without parentheses, and a semicolon in the column.
        for (const char *text :
             {"sender_id", "sender_id=like.x", "Sender=eq.x", "status=in.a,b", "x;drop=eq.1"})
            QVERIFY2(!RowFilter::parse(text), text);
    }
};

QTEST_GUILESS_MAIN(RowFilterTest)
#include "tst_rowfilter.moc"
