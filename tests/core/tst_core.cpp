// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio.h"
#include "jsonnode.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace tolvan;

class TestCore : public QObject
{
    Q_OBJECT
private slots:
    // Members keep insertion order ("b" before "a") at two-space indentation. An empty array or
    // object is written as [] or {} on one line, a default JsonNode as null, and quotes,
    // backslashes and newlines are escaped.
    void prettyTextLayout()
    {
        const JsonNode n = JsonNode::object({{"b", true},
                                             {"a", JsonNode::array()},
                                             {"nested", JsonNode::object({{"z", 1}, {"y", JsonNode()}})},
                                             {"list", JsonNode::array({"x", "q\"\\\n"})},
                                             {"empty", JsonNode::object()}});
        QCOMPARE(n.toPrettyText(), QByteArray("{\n"
                                              "  \"b\": true,\n"
                                              "  \"a\": [],\n"
                                              "  \"nested\": {\n"
                                              "    \"z\": 1,\n"
                                              "    \"y\": null\n"
                                              "  },\n"
                                              "  \"list\": [\n"
                                              "    \"x\",\n"
                                              "    \"q\\\"\\\\\\n\"\n"
                                              "  ],\n"
                                              "  \"empty\": {}\n"
                                              "}"));
    }

    void parseRoundTripKeepsOrderAndValues()
    {
        const QByteArray text = "{\"z\": [1, 2.5, -3e2, \"\\u00e9\\n\"], \"a\": {\"k\": false, \"n\": null}}";
        auto parsed = JsonNode::parse(text);
        QVERIFY2(parsed.ok(), qPrintable(parsed.error()));
        QCOMPARE(parsed->members().first().first, QStringLiteral("z"));
        const auto &items = parsed->member(u"z")->items();
        // 1 keeps the Integer kind, while -3e2 reads as the double -300.0.
        QCOMPARE(items[0].kind(), JsonNode::Kind::Integer);
        QCOMPARE(items[1].doubleValue(), 2.5);
        QCOMPARE(items[2].doubleValue(), -300.0);
        QCOMPARE(items[3].stringValue(), QStringLiteral("\u00e9\n"));
        auto again = JsonNode::parse(parsed->toPrettyText());
        QVERIFY(again.ok());
        QCOMPARE(again->toJson(), parsed->toJson());
    }

    void parseErrorsNameLineAndColumn_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("trailing comma") << QByteArray("{\n  \"a\": 1,\n}") << "trailing comma at line 3 column 1";
        QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << "expected `:` at line 1 column 6";
        QTest::newRow("bad literal") << QByteArray("[tru]") << "expected ident at line 1 column 5";
        QTest::newRow("eof") << QByteArray("{\"a\": [1, 2") << "EOF while parsing a list at line 1 column 11";
        QTest::newRow("empty") << QByteArray("") << "EOF while parsing a value at line 1 column 0";
        QTest::newRow("trailing text") << QByteArray("{} x") << "trailing characters at line 1 column 4";
    }
    void parseErrorsNameLineAndColumn()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        auto parsed = JsonNode::parse(text);
        QVERIFY(!parsed.ok());
        QCOMPARE(parsed.error(), expected);
    }

    void deepNestingIsRefusedNotCrashing()
    {
        // 100000 nested arrays: the parser must stop at its depth limit and report an error
        // instead of exhausting the stack.
        const QByteArray text = QByteArray(100000, '[') + QByteArray(100000, ']');
        auto parsed = JsonNode::parse(text);
        QVERIFY(!parsed.ok());
        QVERIFY(parsed.error().startsWith("recursion limit exceeded"));
    }

    void atomicWriteModes()
    {
        QTemporaryDir dir;
        const QString secret = dir.filePath("secret");
        // With umask 0, the file modes show exactly what the writer requests: 0600 for OwnerOnly
        // and 0666 by default. The old mask is restored right after both writes.
        const mode_t old = ::umask(0);
        auto written = fileio::writeAtomically(secret, "abc", fileio::Mode::OwnerOnly);
        const QString plain = dir.filePath("plain");
        auto written2 = fileio::writeAtomically(plain, "abc");
        ::umask(old);
        QVERIFY(written.ok());
        QVERIFY(written2.ok());
        struct stat st{};
        QCOMPARE(::stat(QFile::encodeName(secret).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(plain).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0666u);
        // Replacing keeps no temporary files behind.
        QVERIFY(fileio::writeAtomically(secret, "defg", fileio::Mode::OwnerOnly).ok());
        QCOMPARE(fileio::readAll(secret).value(), QByteArray("defg"));
        // Only the two target files remain, so the temporary file used to replace "secret" is
        // gone.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 2);
    }

    void writeIntoMissingDirectoryFailsWithOsText()
    {
        QTemporaryDir dir;
        auto written = fileio::writeAtomically(dir.filePath("missing/file"), "x");
        QVERIFY(!written.ok());
        // A missing parent directory fails, and the error text ends with the OS error number, 2
        // (ENOENT on POSIX).
        QVERIFY2(written.error().endsWith("(os error 2)"), qPrintable(written.error()));
    }
};

QTEST_GUILESS_MAIN(TestCore)
#include "tst_core.moc"
