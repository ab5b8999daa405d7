// SPDX-License-Identifier: GPL-3.0-or-later
// The models the AI chat offers and where the chosen one is kept.
#include "aimodels.h"
#include "keyvaluestore.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;
using namespace tolvan::windows;

namespace {

// Builds an opener that, on every call, opens the store file named by AiModelStore::kFileName
// inside dir; dir is captured by value, so the lambda stays valid after the caller's string is
// gone.
AiModelStore::StoreOpener openerIn(const QString &dir)
{
    return [dir] { return host::KeyValueStore::open(dir, QLatin1String(AiModelStore::kFileName)); };
}

// Reads ai-settings.json straight from disk, bypassing the store, so the test sees what was really
// written; a missing or unparsable file gives an empty object.
QJsonObject fileOf(const QString &dir)
{
    QFile file(dir + "/ai-settings.json");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestAiModels : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs an id with the label and icon expected for it; an id outside the table falls
    // back to the label "Model" and an empty icon.
    void labelsAndIcons_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("icon");
        QTest::newRow("gpt") << "openai/gpt-5-mini"
                             << "GPT-5 Mini"
                             << "qrc:/chatgpt.png";
        QTest::newRow("gemini") << "google/gemini-2.5-flash"
                                << "Gemini 2.5 Flash"
                                << "qrc:/google.png";
        QTest::newRow("claude") << "anthropic/claude-4.5-sonnet"
                                << "Claude 4.5 Sonnet"
                                << "qrc:/claude.png";
        QTest::newRow("grok") << "x-ai/grok-4.1-fast"
                              << "Grok 4.1 Fast"
                              << "qrc:/xai.png";
        QTest::newRow("unknown") << "acme/future-1"
                                 << "Model"
                                 << "";
        // "openai/gpt-5" is the start of the known "openai/gpt-5-mini" yet still gets the
        // fallback, so lookups must match whole ids, not prefixes.
        QTest::newRow("a known id's prefix is unknown") << "openai/gpt-5"
                                                        << "Model"
                                                        << "";
    }

    void labelsAndIcons()
    {
        QFETCH(QString, id);
        QFETCH(QString, label);
        QFETCH(QString, icon);
        QCOMPARE(AiModels::labelOf(id), label);
        QCOMPARE(AiModels::iconOf(id), icon);
    }

    void menuOrderAndDefault()
    {
        QStringList ids;
        // Only the "id" of each menu entry is kept, so the comparison below pins the menu order;
        // the default is the third entry, not the first.
        for (const QVariant &entry : AiModels::menu())
            ids << entry.toMap().value("id").toString();
        QCOMPARE(ids, QStringList({"openai/gpt-5-mini", "google/gemini-2.5-flash",
                                   "anthropic/claude-4.5-sonnet", "x-ai/grok-4.1-fast"}));
        QCOMPARE(AiModels::defaultId(), QString("anthropic/claude-4.5-sonnet"));
    }

    void storeKeepsTheChoice()
    {
        QTemporaryDir dir;
        AiModelStore store(openerIn(dir.path()));
        // Nothing stored yet: the default.
        QCOMPARE(store.load(), AiModels::defaultId());
        // save reports success; the file then holds exactly the one key and nothing else.
        QVERIFY(store.save("x-ai/grok-4.1-fast"));
        QCOMPARE(fileOf(dir.path()), QJsonObject({{"selectedModel", "x-ai/grok-4.1-fast"}}));
        // Another store on the same file (another window, a later start) reads it back; an id the
        // table does not know is kept as it is.
        AiModelStore other(openerIn(dir.path()));
        QCOMPARE(other.load(), QString("x-ai/grok-4.1-fast"));
        QVERIFY(other.save("acme/future-1"));
        // The first store sees the second store's later save, so load does not keep a private copy
        // of what it read before.
        QCOMPARE(store.load(), QString("acme/future-1"));
    }

    // Each row fails a different check in turn: the text must parse, the top level must be an
    // object, the value must be a string, and the string must not be empty.
    void unreadableStoreGivesTheDefault_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not JSON") << QByteArray("{ selectedModel: ");
        QTest::newRow("not an object") << QByteArray("[\"openai/gpt-5-mini\"]");
        QTest::newRow("not a text") << QByteArray(R"({"selectedModel": 42})");
        QTest::newRow("empty text") << QByteArray(R"({"selectedModel": ""})");
    }

    void unreadableStoreGivesTheDefault()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        // A fresh directory per row, so the process-wide shared store reads this file anew.
        const QString path = dir.path() + "/p";
        QVERIFY(QDir().mkpath(path));
        QFile file(path + "/ai-settings.json");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        // A temporary store is enough here: every malformed file falls back to the default instead
        // of failing.
        QCOMPARE(AiModelStore(openerIn(path)).load(), AiModels::defaultId());
    }

    void failingStoreIsLoggedNotFatal()
    {
        // The opener always fails with "disk gone", so both load and save go through the failure
        // path.
        AiModelStore store(
            [] { return Result<std::shared_ptr<host::KeyValueStore>>(fail("disk gone")); });
        // ignoreMessage must be registered before the call that logs; each warning carries the
        // opener's error after a fixed prefix. load falls back to the default and save returns
        // false.
        QTest::ignoreMessage(QtWarningMsg, "Failed to load selected model from storage: disk gone");
        QCOMPARE(store.load(), AiModels::defaultId());
        QTest::ignoreMessage(QtWarningMsg, "Failed to save selected model to storage: disk gone");
        QVERIFY(!store.save("openai/gpt-5-mini"));
    }
};

QTEST_MAIN(TestAiModels)
#include "tst_ai_models.moc"
