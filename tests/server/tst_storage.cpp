// Storage tests, run on SQLite and on PostgreSQL: migrations (and what an upgrade keeps), value
// types and the change feed.

#include "storage/database.h"
#include "storage/migrations.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QTest>

using namespace tolvan::server;

// Runs the storage layer against whichever backend testsupport picks. init opens a fresh Database
// before every test and cleanup destroys it afterwards. On PostgreSQL each test gets a new
// database URL. On SQLite the URL stays empty and the file lives in a new temporary directory. The
// tests check several things: migrations end at the newest version and can be reapplied; an
// upgrade from the first schema version fills the chosen status only for people who are around;
// column values come back with their JSON types. They also check that committed transactions, and
// only those, publish changes with full old and new rows, that a SQLite file has one opener at a
// time, and that a schema constraint turns into a thrown DatabaseError.
class StorageTest : public QObject
{
    Q_OBJECT

private:
    // Replaced in every init, so each test has its own SQLite file; it is passed to open on
    // PostgreSQL as well.
    std::unique_ptr<QTemporaryDir> m_dir;
    // An empty value selects SQLite, and the tests use isEmpty() to tell the two backends apart.
    QString m_url;
    std::unique_ptr<Database> m_db;

    QJsonObject userRow(const QString &id, const QString &email)
    {
        return QJsonObject{{"id", id},
                           {"email", email},
                           {"username", email.section('@', 0, 0)},
                           {"display_name", "O'Brien \"quoted\""},
                           {"personal_message", QJsonValue::Null},
                           {"display_picture_url", QJsonValue::Null},
                           {"presence_status", "online"},
                           {"is_ai_bot", true},
                           {"password_hash", QJsonValue::Null},
                           {"last_seen", "2026-01-02T03:04:05.678Z"},
                           {"created_at", "2026-01-02T03:04:05.678Z"},
                           {"updated_at", "2026-01-02T03:04:05.678Z"}};
    }

private slots:
    // On PostgreSQL an empty URL from freshPostgresDatabase means no database could be made, and
    // the test fails with the reason it gave. open returns an optional error message, which must
    // be absent for the test to go on.
    void init()
    {
        if (testsupport::wantsPostgres()) {
            QString reason;
            m_url = testsupport::freshPostgresDatabase(&reason);
            if (m_url.isEmpty())
                QFAIL(qPrintable(reason));
        }
        m_dir = std::make_unique<QTemporaryDir>();
        m_db = std::make_unique<Database>();
        const auto error = m_db->open(m_url, m_dir->path());
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }
    // Destroys the Database before the next init replaces m_dir, so a SQLite file is closed before
    // its directory is removed.
    void cleanup() { m_db.reset(); }

    // Opening again over the same data must apply nothing twice: the version stays the newest, and
    // schema_migrations holds one row per migration, so five migrations would mean a count of 5.
    void migrationsAreVersionedAndIdempotent()
    {
        // The last entry of migrations() is taken as the newest version.
        const int latest = migrations().back().version;
        QCOMPARE(m_db->schemaVersion(), latest);
        m_db.reset();
        m_db = std::make_unique<Database>();
        QVERIFY(!m_db->open(m_url, m_dir->path()));
        QCOMPARE(m_db->schemaVersion(), latest);
        QCOMPARE(m_db->scalar("SELECT COUNT(*) FROM schema_migrations").toInt(),
                 int(migrations().size()));
    }

    // Writes users with the current schema and undoes what every migration from version 2 onwards
    // added. It then deletes those versions from schema_migrations and reopens, so those
    // migrations run again over existing rows.
    void upgradeKeepsTheStatusesUsersChose()
    {
        // A database from before the chosen status was kept apart: people who are around keep
        // theirs; for those already marked offline nothing tells what they chose.
        struct Account
        {
            QString status;
            bool bot;
            QJsonValue chosenAfterUpgrade;
        };
        // Each entry holds the stored status, the bot flag and the chosen status expected
        // afterwards. busy and appear_offline are kept, offline gives null, and so does an online
        // bot.
        const QList<Account> accounts{{"busy", false, "busy"},
                                      {"appear_offline", false, "appear_offline"},
                                      {"offline", false, QJsonValue::Null},
                                      {"online", true, QJsonValue::Null}};
        QStringList ids;
        {
            Transaction tx(*m_db);
            for (const Account &account : accounts) {
                ids.append(QUuid::createUuid().toString(QUuid::WithoutBraces));
                QJsonObject row = userRow(ids.last(), ids.last() + "@example.test");
                row.insert("presence_status", account.status);
                row.insert("is_ai_bot", account.bot);
                tx.insert("users", row);
            }
            tx.commit();
        }
        // This is the column whose refill the final loop checks.
        m_db->execRaw("ALTER TABLE users DROP COLUMN chosen_presence_status");
        // The tables of later migrations go too, so that the database is as version 1 left it.
        for (const char *table :
             {"contact_request_declines", "file_transfer_requests", "voice_clips",
              "profile_pictures", "ai_messages", "ai_conversations", "calls", "signin_failures",
              "nudge_limits", "realtime_instances", "realtime_presence", "realtime_users",
              "realtime_payloads"})
            m_db->execRaw(QStringLiteral("DROP TABLE %1").arg(table));
        // And what the message features added: the search index (and its triggers) first.
        if (m_url.isEmpty()) {
            // On SQLite the search index is the messages_fts table plus three triggers, and the
            // triggers are dropped before the table; on PostgreSQL it is the single
            // messages_search index.
            for (const char *trigger :
                 {"messages_fts_insert", "messages_fts_delete", "messages_fts_update"})
                m_db->execRaw(QStringLiteral("DROP TRIGGER %1").arg(trigger));
            m_db->execRaw("DROP TABLE messages_fts");
        } else {
            m_db->execRaw("DROP INDEX messages_search");
        }
        for (const char *table : {"message_reactions", "hidden_messages", "reaction_limits"})
            m_db->execRaw(QStringLiteral("DROP TABLE %1").arg(table));
        for (const char *column : {"reply_to_message_id", "edited_at", "deleted_at"})
            m_db->execRaw(QStringLiteral("ALTER TABLE messages DROP COLUMN %1").arg(column));
        m_db->execRaw("ALTER TABLE users DROP COLUMN is_read_receipts_enabled");
        // Leaves only version 1 recorded, so the next open applies every later migration again.
        m_db->exec("DELETE FROM schema_migrations WHERE version >= 2");
        m_db.reset();
        m_db = std::make_unique<Database>();
        QVERIFY(!m_db->open(m_url, m_dir->path()));
        // The values are compared as JSON, so an expected null must come back as null, and
        // presence_status must be untouched by the upgrade.
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            const auto row = m_db->selectOne("SELECT * FROM users WHERE id = ?", {ids[i]});
            QVERIFY(row);
            QCOMPARE(row->value("chosen_presence_status"), accounts[i].chosenAfterUpgrade);
            QCOMPARE(row->value("presence_status").toString(), accounts[i].status);
        }
    }

    // Checks the JSON types that a SELECT * returns: a boolean compares equal to true, a null
    // stays null, quotes in text survive, and a timestamp string comes back in the same
    // millisecond form it was written in.
    void valuesRoundTrip()
    {
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        Transaction tx(*m_db);
        tx.insert("users", userRow(id, "a@example.test"));
        tx.commit();
        const auto row = m_db->selectOne("SELECT * FROM users WHERE id = ?", {id});
        QVERIFY(row);
        QCOMPARE(row->value("is_ai_bot"), QJsonValue(true));
        QCOMPARE(row->value("personal_message"), QJsonValue(QJsonValue::Null));
        QCOMPARE(row->value("display_name").toString(), QString("O'Brien \"quoted\""));
        QCOMPARE(row->value("created_at").toString(), QString("2026-01-02T03:04:05.678Z"));
    }

    void changeFeedCarriesNewAndFullOldRows()
    {
        QList<RowChange> changes;
        // The lambda appends every published change to the local list, which it captures by
        // reference.
        m_db->changeFeed().subscribe([&](const RowChange &change) { changes.append(change); });
        const QString a = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString b = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            Transaction tx(*m_db);
            tx.insert("users", userRow(a, "a@example.test"));
            tx.insert("users", userRow(b, "b@example.test"));
            QVERIFY(changes.isEmpty()); // nothing before the commit
            tx.commit();
        }
        // Two inserts in one commit give two changes; only the first is checked for type, table
        // and a non-empty commit timestamp.
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0].type, QString("INSERT"));
        QCOMPARE(changes[0].table, QString("users"));
        QVERIFY(!changes[0].commitTimestamp.isEmpty());

        // A message with nested JSON metadata and null columns, so the update and delete below can
        // show that old rows are complete.
        const QString conversation = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QString message = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            Transaction tx(*m_db);
            tx.insert("conversations", {{"id", conversation},
                                        {"type", "one_on_one"},
                                        {"name", QJsonValue::Null},
                                        {"pair_key", a + ":" + b},
                                        {"created_by", a},
                                        {"created_at", "2026-01-02T03:04:05.678Z"},
                                        {"updated_at", "2026-01-02T03:04:05.678Z"}});
            tx.insert("messages",
                      {{"id", message},
                       {"conversation_id", conversation},
                       {"sender_id", a},
                       {"seq", 1},
                       {"content", "hi"},
                       {"message_type", "text"},
                       {"metadata",
                        QJsonObject{{"emoticons",
                                     QJsonArray{QJsonObject{{"position", 0}, {"code", "smile"}}}}}},
                       {"created_at", "2026-01-02T03:04:05.678Z"},
                       {"delivered_at", QJsonValue::Null},
                       {"read_at", QJsonValue::Null},
                       {"updated_at", "2026-01-02T03:04:05.678Z"}});
            tx.commit();
        }
        // Cleared so that only the next transaction's changes are counted.
        changes.clear();
        {
            Transaction tx(*m_db);
            // update takes the table, the row id and the columns to change, and must report that a
            // row was changed.
            QVERIFY(tx.update("messages", message, {{"read_at", "2026-01-02T04:00:00.000Z"}}));
            tx.commit();
        }
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].type, QString("UPDATE"));
        // oldRecord must be the whole row from before the update, not just read_at: content and
        // the one-entry emoticons array come from it too.
        QCOMPARE(changes[0].oldRecord.value("read_at"), QJsonValue(QJsonValue::Null));
        QCOMPARE(changes[0].oldRecord.value("content").toString(), QString("hi"));
        QCOMPARE(
            changes[0].oldRecord.value("metadata").toObject().value("emoticons").toArray().size(),
            1);
        QCOMPARE(changes[0].record.value("read_at").toString(),
                 QString("2026-01-02T04:00:00.000Z"));
        // record is the whole new row as well, since sender_id was not part of the update.
        QCOMPARE(changes[0].record.value("sender_id").toString(), a);

        changes.clear();
        {
            Transaction tx(*m_db);
            QVERIFY(tx.remove("messages", message));
            // The second remove of the same row in one transaction finds nothing and reports
            // false, and only one DELETE is published for it.
            QVERIFY(!tx.remove("messages", message));
            tx.commit();
        }
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].type, QString("DELETE"));
        QCOMPARE(changes[0].oldRecord.value("conversation_id").toString(), conversation);
        // A DELETE carries the old row and an empty record.
        QVERIFY(changes[0].record.isEmpty());

        // A transaction that is not committed publishes nothing and leaves nothing behind.
        changes.clear();
        {
            Transaction tx(*m_db);
            // The return value is ignored here; only the absence of effects after the scope ends
            // is checked.
            tx.update("users", a, {{"presence_status", "busy"}});
        }
        QVERIFY(changes.isEmpty());
        // Still the status userRow wrote when the user was created.
        QCOMPARE(m_db->selectOne("SELECT presence_status FROM users WHERE id = ?", {a})
                     ->value("presence_status")
                     .toString(),
                 QString("online"));
    }

    // Runs only on SQLite, where m_url is empty and the database is a file in m_dir.
    void oneProcessPerSqliteFile()
    {
        if (!m_url.isEmpty())
            QSKIP("SQLite only: instances on PostgreSQL share the database by design");
        // A second opener of the file is refused with a reason until the first one closes.
        Database second;
        // An empty URL and the directory the fixture's open already holds.
        const auto refused = second.open({}, m_dir->path());
        QVERIFY(refused);
        // The refusal must mention that another server instance has the file, and must point to
        // PostgreSQL.
        QVERIFY2(refused->contains("Another tolvan-server") && refused->contains("PostgreSQL"),
                 qPrintable(*refused));
        // Closing the first Database frees the file, so a third opener succeeds.
        m_db.reset();
        Database third;
        const auto error = third.open({}, m_dir->path());
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
    }

    // A contact row whose user_id and contact_user_id are the same user must make insert throw
    // DatabaseError. The user is committed first, so the failure cannot come from a missing user.
    void constraintsHold()
    {
        const QString a = QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            Transaction tx(*m_db);
            tx.insert("users", userRow(a, "a@example.test"));
            tx.commit();
        }
        // Never committed; the insert throws before any commit could happen.
        Transaction tx(*m_db);
        QVERIFY_THROWS_EXCEPTION(
            DatabaseError,
            tx.insert("contacts", {{"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                   {"user_id", a},
                                   {"contact_user_id", a},
                                   {"status", "friends"},
                                   {"created_at", "2026-01-02T03:04:05.678Z"},
                                   {"updated_at", "2026-01-02T03:04:05.678Z"}}));
    }
};

// Builds a main that runs the class without a GUI; the moc include supplies the code Q_OBJECT
// needs.
QTEST_GUILESS_MAIN(StorageTest)
#include "tst_storage.moc"
