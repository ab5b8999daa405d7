// SPDX-License-Identifier: GPL-3.0-or-later
#include "directemoticons.h"
#include "emoticons.h"

#include <QAbstractItemModelTester>
#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using namespace tolvan::client;

namespace {

// One expected match from a table row: the emoticon id and the half-open range [start, end) in
// UTF-16 code units of the text.
struct Expected
{
    QString id;
    qsizetype start;
    qsizetype end;
};

// Formats each match as shortcut[start,end)=id, joined by spaces; a smile at the start of ":)x"
// prints ":)[0,2)=regular_smile". The random test puts both results in its failure message this
// way, so they can be compared by eye.
QString describe(const QList<EmoticonMatch> &matches)
{
    QStringList parts;
    for (const auto &m : matches)
        parts << QStringLiteral("%1[%2,%3)=%4")
                     .arg(m.shortcut)
                     .arg(m.startIndex)
                     .arg(m.endIndex)
                     .arg(m.emoticon.id);
    return parts.join(u' ');
}

} // namespace

// Needed so addColumn<QList<Expected>> and QFETCH can store and fetch the list as a QVariant in
// each data row.
Q_DECLARE_METATYPE(QList<Expected>)

class TestEmoticons : public QObject
{
    Q_OBJECT
private slots:
    // Checks the three shared structures the parser relies on: the table by id, the exact-case
    // shortcut lookup, and the search list that fixes which shortcut is tried first.
    void tableLookupAndSearchList()
    {
        const auto &table = emoticonTable();
        QCOMPARE(table.size(), 69);
        QCOMPARE(table.first().id, QStringLiteral("regular_smile"));
        QCOMPARE(table[16].id, QStringLiteral("eye_rolling_smile"));
        QCOMPARE(table.last().id, QStringLiteral("snail"));
        QSet<QString> ids;
        QMap<QString, int> perCategory;
        for (const Emoticon &e : table) {
            ids.insert(e.id);
            ++perCategory[e.category];
            // Each image path is built from the id alone, and an entry with no shortcuts could
            // never be matched in text.
            QCOMPARE(e.imageUrl, QStringLiteral("/emoticons/%1.gif").arg(e.id));
            QVERIFY(!e.shortcuts.isEmpty());
        }
        // As many distinct ids as table rows means no id repeats, so lookup by id has one answer.
        QCOMPARE(ids.size(), 69);
        QCOMPARE(perCategory,
                 (QMap<QString, int>{{"smile", 26}, {"object", 27}, {"symbol", 6}, {"other", 10}}));
        QCOMPARE(getEmoticonById("kiss")->shortcuts, (QStringList{":*", ":-*", "(K)", "(k)"}));
        QCOMPARE(getEmoticonById("idk_smile")->name, QStringLiteral("I Don't Know"));
        QVERIFY(!getEmoticonById("nope"));

        // The lookup is exact-case: case forms are separate keys, so ":-Q" and the partial "(ap"
        // find nothing.
        QCOMPARE(emoticonLookup().size(), 144);
        QCOMPARE(getEmoticonByShortcut("8-)")->id, QStringLiteral("eye_rolling_smile"));
        QCOMPARE(getEmoticonByShortcut("(H)")->id, QStringLiteral("shades_smile"));
        QCOMPARE(getEmoticonByShortcut(":-x")->id, QStringLiteral("zip_smile"));
        QVERIFY(!getEmoticonByShortcut(":-Q"));
        QVERIFY(!getEmoticonByShortcut("(ap"));

        const QStringList &list = emoticonSearchList();
        QCOMPARE(list.size(), 144);
        // The list runs longest first, so the first entries are the longest shortcuts and the last
        // has two characters; the loop below checks that no length ever grows.
        QCOMPARE(list.mid(0, 6), (QStringList{"(BAH)", "(bah)", ":'-(", "8-o|", "(AP)", "(ap)"}));
        QCOMPARE(list.last().size(), 2);
        for (qsizetype i = 1; i < list.size(); ++i)
            QVERIFY(list[i - 1].size() >= list[i].size());
        // Equal lengths keep table order: ":-(" (Sad) before "(A)" (Angel), "8-)" where Cool lists
        // it.
        QVERIFY(list.indexOf(":-(") < list.indexOf("(A)"));
        QVERIFY(list.indexOf("8-)") < list.indexOf("8o|"));
    }

    // Each row gives the input text and the expected matches in start order. Longer shortcuts are
    // tried first, and a match that overlaps claimed characters is dropped. In ":(A)", "(A)"
    // claims 1..4 first, so ":(" at 0..2 overlaps it and the colon stays text.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<Expected>>("expected");
        using L = QList<Expected>;
        QTest::newRow("two smiles")
            << ":)abcde:-)" << L{{"regular_smile", 0, 2}, {"regular_smile", 7, 10}};
        QTest::newRow("music note hides 8)") << "(8)" << L{{"note", 0, 3}};
        QTest::newRow("lightning hides I)") << "(LI)" << L{{"lightning", 0, 4}};
        QTest::newRow("8-) is eye rolling") << "8-)" << L{{"eye_rolling_smile", 0, 3}};
        QTest::newRow("colon stays text") << ":(A)" << L{{"angel_smile", 1, 4}};
        // ":-(" and "(A)" are both three long and share index 2; ":-(" comes earlier in the list,
        // claims 0..3, and "(A)" at 2..5 is then dropped.
        QTest::newRow("earlier of equal length wins") << ":-(A)" << L{{"sad_smile", 0, 3}};
        QTest::newRow("both listed cases")
            << ":-X and :-x" << L{{"zip_smile", 0, 3}, {"zip_smile", 8, 11}};
        QTest::newRow("unlisted case forms") << "(Ap) (bAH) :-Q" << L{};
        QTest::newRow("no shortcut") << "hello world" << L{};
        QTest::newRow("empty") << "" << L{};
        QTest::newRow("longest first")
            << "(BAH)(ap):'-("
            << L{{"black_sheep", 0, 5}, {"airplane", 5, 9}, {"cry_smile", 9, 13}};
        QTest::newRow("adjacent") << ":):):)"
                                  << L{{"regular_smile", 0, 2},
                                       {"regular_smile", 2, 4},
                                       {"regular_smile", 4, 6}};
        // The emoji is a surrogate pair at indices 0 and 1, so ":)" is at 2..4. The space is at 4,
        // é at 5, and "(L)" at 6..9.
        QTest::newRow("utf-16 positions") << QStringLiteral("\U0001F600:) \u00e9(L)")
                                          << L{{"regular_smile", 2, 4}, {"heart", 6, 9}};
        QTest::newRow("shorter after a claimed one") << "8-|)" << L{{"nerd_smile", 0, 3}};
        QTest::newRow("overlap leaves the rest") << "(8-)" << L{{"eye_rolling_smile", 1, 4}};
    }

    // Checks the fast parser against the hand rows. Each matched shortcut must equal the slice of
    // text it spans. Last, the whole result must equal the reference matcher, so the reference is
    // also held to these rows.
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QList<Expected>, expected);
        const auto matches = parseEmoticons(text);
        QCOMPARE(matches.size(), expected.size());
        for (qsizetype i = 0; i < matches.size(); ++i) {
            QCOMPARE(matches[i].emoticon.id, expected[i].id);
            QCOMPARE(matches[i].startIndex, expected[i].start);
            QCOMPARE(matches[i].endIndex, expected[i].end);
            QCOMPARE(matches[i].shortcut,
                     text.mid(expected[i].start, expected[i].end - expected[i].start));
        }
        QCOMPARE(matches, reference::directParseEmoticons(text));
    }

    // The automaton must give exactly what the direct rule gives, on texts dense in shortcut
    // characters (many overlaps) and with characters outside the shortcut alphabet.
    void matchesDirectRuleOnRandomTexts()
    {
        // The seed is new each run and printed on failure, so a failing text can be rebuilt by
        // seeding with it.
        const quint32 seed = QRandomGenerator::global()->generate();
        QRandomGenerator rng(seed);
        // Every character that occurs in any shortcut, then a space, 'x' and é added without the
        // duplicate check.
        QString alphabet;
        for (const QString &s : emoticonSearchList())
            for (QChar c : s)
                if (!alphabet.contains(c))
                    alphabet += c;
        alphabet += QStringLiteral(" x\u00e9");
        const QStringList &shortcuts = emoticonSearchList();
        qsizetype total = 0;
        for (int round = 0; round < 20000; ++round) {
            QString text;
            // From 0 to 11 pieces, so empty texts are tested too.
            const int pieces = int(rng.bounded(12));
            for (int p = 0; p < pieces; ++p) {
                // There are four kinds of piece. One is a whole shortcut. One is a nonempty tail
                // of a shortcut, which can join with what follows into overlapping candidates. One
                // is a surrogate-pair emoji, which shifts indices by two. The last is one to four
                // random alphabet characters, since k counts from 0..3 down to 0.
                switch (rng.bounded(4)) {
                case 0:
                    text += shortcuts[rng.bounded(int(shortcuts.size()))];
                    break;
                case 1: {
                    const QString s = shortcuts[rng.bounded(int(shortcuts.size()))];
                    text += s.mid(int(rng.bounded(int(s.size()))));
                    break;
                }
                case 2:
                    text += QStringLiteral("\U0001F600");
                    break;
                default:
                    for (int k = int(rng.bounded(4)); k >= 0; --k)
                        text += alphabet[rng.bounded(int(alphabet.size()))];
                }
            }
            const auto fast = parseEmoticons(text);
            const auto direct = reference::directParseEmoticons(text);
            if (fast != direct)
                QFAIL(qPrintable(QStringLiteral("seed %1, text \"%2\"\n fast:   %3\n direct: %4")
                                     .arg(seed)
                                     .arg(text, describe(fast), describe(direct))));
            total += fast.size();
        }
        // More than one match per round on average, so the comparison was not made mostly on empty
        // results.
        QVERIFY(total > 20000); // the texts really were full of emoticons
    }

    // The text splits into alternating runs: "Hi ", ":)", " there", "(L)". A picture run's source
    // is the table image path under qrc:. Empty text yields no runs, and text with no shortcut is
    // a single text run.
    void runsForDrawing()
    {
        const auto runs = emoticonRuns(u"Hi :) there(L)");
        QCOMPARE(runs.size(), 4);
        QCOMPARE(runs[0].kind, EmoticonRun::Text);
        QCOMPARE(runs[0].text, QStringLiteral("Hi "));
        QCOMPARE(runs[1].kind, EmoticonRun::Picture);
        QCOMPARE(runs[1].text, QStringLiteral(":)"));
        QCOMPARE(runs[1].emoticon->source(), QStringLiteral("qrc:/emoticons/regular_smile.gif"));
        QCOMPARE(runs[2].text, QStringLiteral(" there"));
        QCOMPARE(runs[3].emoticon->id, QStringLiteral("heart"));
        QVERIFY(emoticonRuns(u"").isEmpty());
        const auto plain = emoticonRuns(u"no pictures");
        QCOMPARE(plain.size(), 1);
        QCOMPARE(plain[0].text, QStringLiteral("no pictures"));
    }

    // Each QAbstractItemModelTester checks its model's invariants on every change for as long as
    // it lives, including the resets done by setText below.
    void models()
    {
        Emoticons emoticons;
        QAbstractItemModelTester tableTester(
            emoticons.table(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(emoticons.table()->rowCount(), 69);
        const QModelIndex heart = emoticons.table()->index(26);
        QCOMPARE(heart.data(EmoticonListModel::IdRole).toString(), QStringLiteral("heart"));
        QCOMPARE(heart.data(EmoticonListModel::ShortcutRole).toString(), QStringLiteral("(L)"));
        QCOMPARE(heart.data(EmoticonListModel::SourceRole).toString(),
                 QStringLiteral("qrc:/emoticons/heart.gif"));

        EmoticonRunModel runs;
        QAbstractItemModelTester runsTester(&runs,
                                            QAbstractItemModelTester::FailureReportingMode::QtTest);
        // "a (Y) b" gives three runs, "a ", "(Y)" and " b"; emoticonCount counts only the picture
        // run.
        runs.setText("a (Y) b");
        QCOMPARE(runs.rowCount(), 3);
        QCOMPARE(runs.emoticonCount(), 1);
        QCOMPARE(runs.index(1).data(EmoticonRunModel::KindRole).toString(),
                 QStringLiteral("emoticon"));
        QCOMPARE(runs.index(1).data(EmoticonRunModel::NameRole).toString(),
                 QStringLiteral("Thumbs Up"));
        QCOMPARE(runs.index(2).data(EmoticonRunModel::TextRole).toString(), QStringLiteral(" b"));
        runs.setText("");
        QCOMPARE(runs.rowCount(), 0);

        // The QML-facing parse gives one map per match with the same indices, here the "colon
        // stays text" case. An unknown id yields an empty map, not a null.
        const QVariantList parsed = emoticons.parse(":(A)");
        QCOMPARE(parsed.size(), 1);
        QCOMPARE(parsed[0].toMap().value("startIndex").toLongLong(), 1);
        QCOMPARE(emoticons.byShortcut("8-)").value("name").toString(),
                 QStringLiteral("Eye Rolling"));
        QVERIFY(emoticons.byId("missing").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEmoticons)
#include "tst_emoticons.moc"
