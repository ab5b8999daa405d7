#pragma once

#include "changefeed.h"

#include <functional>
#include <memory>
#include <optional>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <stdexcept>

class QLockFile;

namespace tolvan::server {
class WalCheckpointer;
}

namespace tolvan::server {

/// A storage failure that the request layer turns into a 500 reply (never leaves the call stack
/// of one request).
class DatabaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

using Params = QVariantList;

/// The service's storage through Qt SQL: SQLite (WAL, foreign keys on) or PostgreSQL, with
/// versioned migrations. Every write goes through insert/update/remove inside a Transaction, which
/// publishes its row changes to the change feed once the transaction has committed.
///
/// Values are exchanged as JSON: column names are the table's own; columns named `*_at`,
/// `last_seen` are times (ISO 8601 UTC with milliseconds), `is_*` are booleans, `metadata` is a
/// JSON object.
class Database
{
public:
    enum class Engine
    {
        Sqlite,
        Postgres
    };

    Database();
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    /// Opens `url` (postgres://user:pass@host:port/db) or, when empty, the SQLite file in
    /// `dataDir`, and brings the schema up to date. Returns an error text on failure.
    std::optional<QString> open(const QString &url, const QString &dataDir);
    Engine engine() const { return m_engine; }
    /// The engine, its version and where the data lies, for the start-up log ("SQLite 3.40.1,
    /// /var/lib/tolvan-server/tolvan.db"; never a password).
    QString description() const { return m_description; }
    int schemaVersion();

    /// Committed row changes of this process, published synchronously after each commit; when
    /// several instances share the database, the cluster bus adds the other instances' changes.
    /// Caches subscribe here.
    ChangeFeed &changeFeed() { return m_feed; }

    /// Runs inside every write transaction just before it commits, with its row changes (commit
    /// time set). The cluster bus publishes them through PostgreSQL from here, so that they are
    /// announced exactly when, and only if, the transaction commits.
    void setCommitHook(std::function<void(const QList<RowChange> &)> hook)
    {
        m_commitHook = std::move(hook);
    }
    /// A second connection to the same database under `name`, opened (for LISTEN). Returns an
    /// invalid handle on failure.
    QSqlDatabase openSibling(const QString &name) const;
    /// Ends the start-up lock taken by open() on PostgreSQL, which keeps instances starting at
    /// the same time from migrating and seeding at once.
    void releaseStartupLock();

    // Reads
    QList<QJsonObject> select(const QString &sql, const Params &params = {});
    std::optional<QJsonObject> selectOne(const QString &sql, const Params &params = {});
    QVariant scalar(const QString &sql, const Params &params = {});
    /// Runs a statement that changes no rows the change feed needs to see (schema, bookkeeping of
    /// tables that nobody subscribes to is still written through insert/update/remove).
    void exec(const QString &sql, const Params &params = {});
    /// Runs a statement without preparing it (schema and session settings).
    void execRaw(const QString &sql);

    class Transaction
    {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        Transaction(const Transaction &) = delete;
        Transaction &operator=(const Transaction &) = delete;

        void insert(const QString &table, const QJsonObject &row);
        /// Applies `changes` to the row with `id`; returns the new row, or nothing when no row has
        /// that id.
        std::optional<QJsonObject> update(const QString &table, const QString &id,
                                          const QJsonObject &changes);
        /// Deletes the row with `id`; returns the deleted row, or nothing when there was none.
        std::optional<QJsonObject> remove(const QString &table, const QString &id);
        void commit();

    private:
        Database &m_db;
        QList<RowChange> m_changes;
        bool m_done = false;
    };

    /// Converts a JSON value to the value bound for `column`.
    static QVariant bindValue(const QString &column, const QJsonValue &value);

private:
    friend class Transaction;
    QSqlQuery &prepared(const QString &sql);
    QSqlQuery &run(const QString &sql, const Params &params);
    // Each column's name and ColumnKind, in the result's order.
    using RowShape = QList<std::pair<QString, int>>;
    static RowShape shapeOf(const QSqlQuery &query);
    static QJsonObject rowFromQuery(const QSqlQuery &query, const RowShape &shape);
    void migrate();

    QString m_connectionName;
    std::function<void(const QList<RowChange> &)> m_commitHook;
    std::unique_ptr<QLockFile> m_fileLock;
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    bool m_startupLocked = false;
    Engine m_engine = Engine::Sqlite;
    QString m_description;
    QHash<QString, QSqlQuery> m_statements;
    ChangeFeed m_feed;
    int m_transactionDepth = 0;
};

using Transaction = Database::Transaction;

} // namespace tolvan::server
