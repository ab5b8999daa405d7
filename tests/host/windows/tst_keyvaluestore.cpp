// SPDX-License-Identifier: GPL-3.0-or-later
#include "keyvaluestore.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using tolvan::host::KeyValueStore;

namespace {

// Permission bits of a file as stat reports them, masked with 0777 so the file-type bits drop out.
// A failed stat gives 0, which fails every 0600 comparison below instead of passing by accident.
unsigned modeOf(const QString &path)
{
    struct stat st{};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return 0;
    return st.st_mode & 0777;
}

// Reads the file straight from disk, bypassing the store, so checks see what was written rather
// than what is held in memory. A file that cannot be opened, or whose top level is not a JSON
// object, gives an empty object.
QJsonObject fileObject(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

} // namespace

class TestKeyValueStore : public QObject
{
    Q_OBJECT
private slots:
    void operationsPersistAndNotify();
    void sharedInstancePerFile();
    void reloadAndUnreadableFile();
    void refusedFileNames_data();
    void refusedFileNames();
    void fileModes();
};

void TestKeyValueStore::operationsPersistAndNotify()
{
    QTemporaryDir dir;
    // Three directory levels that do not exist yet: open has to create them, which the later read
    // of the file shows.
    const QString sub = dir.path() + QStringLiteral("/not/yet/there");
    auto opened = KeyValueStore::open(sub, QStringLiteral("ai-settings.json"));
    QVERIFY2(opened, qPrintable(opened.error()));
    auto store = opened.value();
    QSignalSpy spy(store.get(), &KeyValueStore::changed);

    QCOMPARE(store->length(), 0);
    QVERIFY(store->get(QStringLiteral("model")).isUndefined());
    QVERIFY(store->set(QStringLiteral("model"), QStringLiteral("small")));
    QVERIFY(store->set(QStringLiteral("count"), 3));
    QVERIFY(store->set(QStringLiteral("nested"), QJsonObject{{QStringLiteral("a"), QJsonArray{1, 2}}}));
    // The same key with an equal value still succeeds but sends no changed notice, so three sets
    // with new values leave the spy at three.
    QVERIFY(store->set(QStringLiteral("count"), 3)); // unchanged: no notice
    QCOMPARE(spy.count(), 3);
    // Each notice carries the key first and the new value second, as a QJsonValue inside the
    // variant.
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("model"));
    QCOMPARE(spy.at(0).at(1).value<QJsonValue>(), QJsonValue(QStringLiteral("small")));

    QVERIFY(store->has(QStringLiteral("count")));
    QCOMPARE(store->length(), 3);
    // Keys come back sorted, not in insertion order: model was set first, yet count precedes it.
    // Values and entries follow the same order, so index 0 is count's 3 and index 1 is the
    // two-element [key, value] array for model.
    QCOMPARE(store->keys(), (QStringList{QStringLiteral("count"), QStringLiteral("model"), QStringLiteral("nested")}));
    QCOMPARE(store->values().at(0), QJsonValue(3));
    QCOMPARE(store->entries().at(1), QJsonValue(QJsonArray{QStringLiteral("model"), QStringLiteral("small")}));

    // Written through, created with its directories, indented by two spaces.
    const QString path = sub + QStringLiteral("/ai-settings.json");
    QCOMPARE(fileObject(path).value(QStringLiteral("model")).toString(), QStringLiteral("small"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // Matches the raw text, so this checks the file's layout, a newline and two spaces before the
    // key, not only its content.
    QVERIFY(f.readAll().contains("\n  \"count\": 3"));
    f.close();

    // remove reports success and, in its value, whether the key was there. The first call gives
    // true, and the second gives false without being an error.
    auto removed = store->remove(QStringLiteral("count"));
    QVERIFY(removed && removed.value());
    auto again = store->remove(QStringLiteral("count"));
    QVERIFY(again && !again.value());
    // The latest notice is a removal, told apart by its undefined value.
    QVERIFY(spy.last().at(1).value<QJsonValue>().isUndefined());
    QVERIFY(!fileObject(path).contains(QStringLiteral("count")));

    spy.clear();
    QVERIFY(store->clear());
    // After count was removed, model and nested remain, hence two notices.
    QCOMPARE(spy.count(), 2); // one removal notice per key
    QCOMPARE(store->length(), 0);
    // clear writes through as well: the file now holds an empty object.
    QCOMPARE(fileObject(path), QJsonObject{});

    QVERIFY(store->set(QStringLiteral("x"), true));
    QVERIFY(store->reset());
    QCOMPARE(store->length(), 0);
}

void TestKeyValueStore::sharedInstancePerFile()
{
    QTemporaryDir dir;
    auto a = KeyValueStore::open(dir.path(), QStringLiteral("shared.json")).value();
    // A trailing "/." names the same directory, and open resolves both to one file. Both calls
    // return the same instance, so a change made through one handle is seen and announced through
    // the other.
    auto b = KeyValueStore::open(dir.path() + QStringLiteral("/."), QStringLiteral("shared.json")).value();
    QCOMPARE(a.get(), b.get());
    QSignalSpy spy(b.get(), &KeyValueStore::changed);
    QVERIFY(a->set(QStringLiteral("k"), QStringLiteral("v")));
    QCOMPARE(b->get(QStringLiteral("k")).toString(), QStringLiteral("v"));
    QCOMPARE(spy.count(), 1);

    // A different file name in the same directory gets its own instance.
    auto other = KeyValueStore::open(dir.path(), QStringLiteral("other.json")).value();
    QVERIFY(other.get() != a.get());

    // Once nobody holds it, the next open reads the file afresh.
    a.reset();
    b.reset();
    // c can see "v" only because the earlier set wrote it to disk.
    auto c = KeyValueStore::open(dir.path(), QStringLiteral("shared.json")).value();
    QCOMPARE(c->get(QStringLiteral("k")).toString(), QStringLiteral("v"));
}

void TestKeyValueStore::reloadAndUnreadableFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.json"));
    auto store = KeyValueStore::open(dir.path(), QStringLiteral("r.json")).value();
    QVERIFY(store->set(QStringLiteral("a"), 1));
    QVERIFY(store->set(QStringLiteral("b"), 2));

    // Another writer changes the file; reload picks it up and announces the differences.
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Compared with memory, where a is 1 and b is 2: a is unchanged, b becomes 5 and c is new, so
    // reload sends exactly two notices.
    f.write(R"({"a": 1, "b": 5, "c": "new"})");
    f.close();
    QSignalSpy spy(store.get(), &KeyValueStore::changed);
    QVERIFY(store->reload());
    QCOMPARE(spy.count(), 2);
    QCOMPARE(store->get(QStringLiteral("b")), QJsonValue(5));

    // A broken file makes reload fail and keeps what is in memory.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{ not json");
    f.close();
    // Memory keeps the three keys from the successful reload above.
    auto reloaded = store->reload();
    QVERIFY(!reloaded);
    QVERIFY2(reloaded.error().startsWith(QStringLiteral("Failed to parse store file")), qPrintable(reloaded.error()));
    QCOMPARE(store->length(), 3);
    // Drops the only handle, so the next open builds a new instance that reads the broken file.
    store.reset();

    // Opening a broken file keeps its bytes aside instead of overwriting them.
    auto fresh = KeyValueStore::open(dir.path(), QStringLiteral("r.json")).value();
    // The new store starts empty, and the original bytes are moved to the same path plus
    // ".unreadable".
    QCOMPARE(fresh->length(), 0);
    QFile aside(path + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), QByteArray("{ not json"));
}

// Each row names something that is not a plain file name: empty, a dot entry, a path with a
// parent, subdirectory or root part, or a name containing a backslash.
void TestKeyValueStore::refusedFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("empty") << QString();
    QTest::newRow("dot") << QStringLiteral(".");
    QTest::newRow("dotdot") << QStringLiteral("..");
    QTest::newRow("parent path") << QStringLiteral("../escape.json");
    QTest::newRow("subdirectory") << QStringLiteral("sub/x.json");
    QTest::newRow("absolute") << QStringLiteral("/tmp/x.json");
    QTest::newRow("backslash") << QStringLiteral("..\\x.json");
}

void TestKeyValueStore::refusedFileNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    // The directory "inner" does not exist. The later check that the temporary directory is still
    // empty shows the name is refused before any directory is created.
    auto store = KeyValueStore::open(dir.filePath(QStringLiteral("inner")), name);
    QVERIFY(!store);
    QVERIFY2(store.error().startsWith(QStringLiteral("Invalid store file name")), qPrintable(store.error()));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestKeyValueStore::fileModes()
{
    QTemporaryDir dir;
    // The third argument asks for an owner-only file.
    auto tokens = KeyValueStore::open(dir.path(), QStringLiteral("sb-auth.json"), true).value();
    QVERIFY(tokens->set(QStringLiteral("sb-access-token"), QStringLiteral("secret")));
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("sb-auth.json"))), 0600u);

    auto plain = KeyValueStore::open(dir.path(), QStringLiteral("ai-settings.json")).value();
    QVERIFY(plain->set(QStringLiteral("model"), QStringLiteral("m")));
    // Only the owner read and write bits are required for a plain store; the rest of its mode is
    // not checked.
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("ai-settings.json"))) & 0600u, 0600u);

    // Asking for owner-only later tightens the shared store and its existing file.
    auto tightened = KeyValueStore::open(dir.path(), QStringLiteral("ai-settings.json"), true).value();
    QCOMPARE(tightened.get(), plain.get());
    QVERIFY(tightened->ownerOnly());
    // The existing file is narrowed at once, before any write, and the write after it keeps 0600.
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("ai-settings.json"))), 0600u);
    QVERIFY(tightened->set(QStringLiteral("model"), QStringLiteral("n")));
    QCOMPARE(modeOf(dir.filePath(QStringLiteral("ai-settings.json"))), 0600u);
}

QTEST_GUILESS_MAIN(TestKeyValueStore)
#include "tst_keyvaluestore.moc"
