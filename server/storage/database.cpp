/*
 * Wraps one named Qt SQL connection to SQLite or PostgreSQL: open picks the engine from the URL,
 * applies engine settings, runs pending migrations and records a description. Queries go through
 * run, which caches prepared statements by their SQL text and binds positional parameters; select,
 * selectOne and scalar turn results into JSON rows whose value types follow from column names.
 * Writes that listeners should hear about go through Transaction, which builds INSERT, UPDATE and
 * DELETE from JSON objects and keeps a RowChange for each. On commit those changes go to the
 * commit hook before the SQL commit and to the change feed after it.
 */
#include "database.h"

#include "../util/clock.h"
#include "migrations.h"
#include "walcheckpointer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlRecord>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

Q_LOGGING_CATEGORY(lcDb, "tolvan.db")

namespace tolvan::server {

namespace {

// Stored as an int in RowShape and decides how rowFromQuery converts a column's value.
enum class ColumnKind
{
    Plain,
    Time,
    Bool,
    Json
};

// Column names decide conversion: created_at and last_seen are times, is_deleted is a bool,
// metadata is JSON, and any other column keeps the driver's type.
ColumnKind kindOf(const QString &column)
{
    if (column.endsWith(QLatin1String("_at")) || column.endsWith(QLatin1String("last_seen")))
        return ColumnKind::Time;
    if (column.startsWith(QLatin1String("is_")))
        return ColumnKind::Bool;
    if (column == QLatin1String("metadata"))
        return ColumnKind::Json;
    return ColumnKind::Plain;
}

// Table and column names come from the service's own code, never from requests; this check keeps
// it that way.
const QString &checkedIdentifier(const QString &name)
{
    // [a-z_][a-z0-9_]*
    bool valid = !name.isEmpty() && !name.front().isDigit();
    // For example user_id passes, while User, a-b and 1x throw DatabaseError.
    for (const QChar c : name)
        valid = valid && ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_');
    if (!valid)
        throw DatabaseError("invalid identifier");
    return name;
}

// Gives each Database a connection name of its own, since Qt keys connections by name.
int connectionCounter = 0;

// Any fixed number: the session-level advisory lock instances hold while migrating and seeding.
constexpr qint64 kStartupLockKey = 7406125533011;

} // namespace

// The counter makes the name unique within the process, so two Database objects never share one Qt
// connection.
Database::Database() : m_connectionName(QStringLiteral("tolvan-%1").arg(++connectionCounter)) {}

// Order matters: the checkpointer thread stops first, the advisory lock is released while the
// connection is still open, cached queries are dropped before close, and the local handle leaves
// scope before removeDatabase.
Database::~Database()
{
    m_checkpointer.reset();
    releaseStartupLock();
    m_statements.clear();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

std::optional<QString> Database::open(const QString &url, const QString &dataDir)
{
    QSqlDatabase db;
    if (url.isEmpty() || url.startsWith(QLatin1String("sqlite:"))) {
        m_engine = Engine::Sqlite;
        QString path = url.isEmpty() ? QDir(dataDir).filePath(QStringLiteral("tolvan.db"))
                                     : url.mid(int(qstrlen("sqlite:")));
        if (path.startsWith(QLatin1String("//")))
            path = path.mid(2);
        if (path != QLatin1String(":memory:")) {
            // One process per file: a second instance would neither see the first one's row
            // changes nor be seen, so it refuses to start instead.
            m_fileLock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
            m_fileLock->setStaleLockTime(0);
            // A wait of 0 ms makes a held lock fail at once instead of blocking startup; the
            // holder's process id is read for the message.
            if (!m_fileLock->tryLock(0)) {
                qint64 pid = 0;
                QString host, application;
                m_fileLock->getLockInfo(&pid, &host, &application);
                // The lock object is dropped so a refused open leaves no lock held.
                m_fileLock.reset();
                return QStringLiteral(
                           "Another tolvan-server (process %1) is using the SQLite database %2. "
                           "SQLite serves one instance; run several instances on PostgreSQL "
                           "(--database postgres://...).")
                    .arg(pid)
                    .arg(path);
            }
        }
        if (path != QLatin1String(":memory:")) {
            // Messages and password hashes are the owner's alone: the file is made (or kept) 0600,
            // and SQLite gives its -wal and -shm files the mode of the database file.
            const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
            if (!QFile::exists(path)) {
                QFile file(path);
                // NewOnly with the owner-only mode creates the file as 0600 from the start, and
                // fails rather than truncating if the file appears in the meantime.
                if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, ownerOnly))
                    return QStringLiteral("Failed to create database %1: %2")
                        .arg(path, file.errorString());
            }
            for (const QString &file :
                 {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm")})
                if (QFile::exists(file))
                    QFile::setPermissions(file, ownerOnly);
        }
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
        db.setDatabaseName(path);
        if (!db.open())
            return QStringLiteral("Failed to open database %1: %2")
                .arg(path, db.lastError().text());
    } else if (url.startsWith(QLatin1String("postgres://")) ||
               url.startsWith(QLatin1String("postgresql://"))) {
        m_engine = Engine::Postgres;
        const QUrl parsed(url);
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connectionName);
        db.setHostName(parsed.host().isEmpty() ? QStringLiteral("127.0.0.1") : parsed.host());
        db.setPort(parsed.port(5432));
        db.setUserName(parsed.userName(QUrl::FullyDecoded));
        db.setPassword(parsed.password(QUrl::FullyDecoded));
        db.setDatabaseName(parsed.path().mid(1));
        QStringList options;
        for (const auto &[key, value] : QUrlQuery(parsed).queryItems(QUrl::FullyDecoded))
            options.append(key + u'=' + value);
        // Qt's PostgreSQL driver takes its connect options as one text joined with semicolons.
        db.setConnectOptions(options.join(u';'));
        if (!db.open())
            return QStringLiteral("Failed to connect to PostgreSQL at %1:%2: %3")
                .arg(db.hostName())
                .arg(db.port())
                .arg(db.lastError().text());
    } else {
        return QStringLiteral(
            "Unsupported database URL (use postgres://… or leave it out for SQLite)");
    }

    try {
        if (m_engine == Engine::Sqlite) {
            // WAL lets readers run beside a writer, foreign keys are enforced per connection only
            // once switched on, and busy_timeout waits up to 5 s on a locked file instead of
            // failing at once.
            execRaw(QStringLiteral("PRAGMA journal_mode=WAL"));
            execRaw(QStringLiteral("PRAGMA foreign_keys=ON"));
            execRaw(QStringLiteral("PRAGMA synchronous=NORMAL"));
            execRaw(QStringLiteral("PRAGMA busy_timeout=5000"));
            if (db.databaseName() != QLatin1String(":memory:")) {
                // The log is copied back by a thread of its own every 100 ms; the commit that
                // finds the log past 8,000 pages (about 32 MB) still does it itself, should that
                // thread fall behind.
                execRaw(QStringLiteral("PRAGMA wal_autocheckpoint=8000"));
                m_checkpointer = std::make_unique<WalCheckpointer>(db.databaseName(), 100);
                m_checkpointer->start();
            }
        } else {
            // Session settings: times come back in UTC, and notices below WARNING are not sent to
            // the client.
            execRaw(QStringLiteral("SET TIME ZONE 'UTC'"));
            execRaw(QStringLiteral("SET client_min_messages TO WARNING"));
            // Instances starting together take turns at migrating and seeding.
            scalar(QStringLiteral("SELECT pg_advisory_lock(?)"), {kStartupLockKey});
            // Recorded so releaseStartupLock, called by Server after seeding or by the destructor,
            // unlocks only once.
            m_startupLocked = true;
        }
        // On PostgreSQL this runs while the startup lock is held, so one instance applies each
        // version and the others then find it recorded.
        migrate();
        if (m_engine == Engine::Sqlite) {
            m_description = QStringLiteral("SQLite %1, %2")
                                .arg(scalar(QStringLiteral("SELECT sqlite_version()")).toString(),
                                     db.databaseName());
        } else {
            m_description =
                QStringLiteral("PostgreSQL %1, %2:%3/%4")
                    .arg(scalar(QStringLiteral("SELECT current_setting('server_version')"))
                             .toString(),
                         db.hostName())
                    .arg(db.port())
                    .arg(db.databaseName());
        }
    } catch (const DatabaseError &error) {
        return QStringLiteral("Failed to prepare the database: %1")
            .arg(QString::fromUtf8(error.what()));
    }
    return std::nullopt;
}

void Database::releaseStartupLock()
{
    // The flag is never set on SQLite, so this returns at once there; it is cleared before
    // unlocking, so a failed unlock is not attempted again.
    if (!m_startupLocked)
        return;
    m_startupLocked = false;
    try {
        scalar(QStringLiteral("SELECT pg_advisory_unlock(?)"), {kStartupLockKey});
    } catch (const DatabaseError &) {
        // The lock ends with the connection anyway.
    }
}

// Clones this connection's driver, host, credentials and options under a new name; a failed open
// is only logged, so the caller gets a closed handle and has to check it.
QSqlDatabase Database::openSibling(const QString &name) const
{
    QSqlDatabase sibling = QSqlDatabase::cloneDatabase(m_connectionName, name);
    if (!sibling.open())
        qCWarning(lcDb).noquote() << "Failed to open a second connection:"
                                  << sibling.lastError().text();
    return sibling;
}

// Each migration above the recorded version runs in its own transaction together with its
// schema_migrations row, so a failure rolls back both and the next start tries that version again.
void Database::migrate()
{
    execRaw(
        QStringLiteral("CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, "
                       "name TEXT NOT NULL, applied_at TEXT NOT NULL)"));
    // The statement cache is emptied before migrating and again on failure, so no statement
    // prepared against another schema is reused.
    m_statements.clear();
    const int current = schemaVersion();
    const bool postgres = m_engine == Engine::Postgres;
    QSqlDatabase db = QSqlDatabase::database(m_connectionName);
    for (const Migration &migration : migrations()) {
        if (migration.version <= current)
            continue;
        db.transaction();
        try {
            // migrationSql adapts each statement to the engine; a statement that comes back empty
            // is skipped.
            for (const QString &statement : migration.statements)
                if (const QString sql = migrationSql(statement, postgres); !sql.isEmpty())
                    execRaw(sql);
            exec(QStringLiteral(
                     "INSERT INTO schema_migrations (version, name, applied_at) VALUES (?, ?, ?)"),
                 {migration.version, migration.name, nowIso()});
        } catch (...) {
            m_statements.clear();
            db.rollback();
            throw;
        }
        // A failed commit throws too, so open reports it like any failed statement.
        if (!db.commit())
            throw DatabaseError(db.lastError().text().toStdString());
        qCInfo(lcDb).noquote() << "Applied migration" << migration.version << migration.name;
    }
}

// Gives 0 on a new database, whose schema_migrations table starts empty.
int Database::schemaVersion()
{
    return scalar(QStringLiteral("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"))
        .toInt();
}

// Keyed by the exact SQL text, so each distinct text is prepared once per connection and the same
// QSqlQuery is handed back by reference each time. Forward-only mode means rows can be read only
// once, in order.
QSqlQuery &Database::prepared(const QString &sql)
{
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
        query.setForwardOnly(true);
        if (!query.prepare(sql)) {
            const QString error = query.lastError().text();
            qCWarning(lcDb).noquote() << "Failed to prepare statement:" << error;
            throw DatabaseError(error.toStdString());
        }
        it = m_statements.insert(sql, query);
    }
    return *it;
}

// Parameters bind by position and must follow the ? marks in order; on failure the query is
// finished before throwing, so the cached statement can run again.
QSqlQuery &Database::run(const QString &sql, const Params &params)
{
    QSqlQuery &query = prepared(sql);
    for (qsizetype i = 0; i < params.size(); ++i) {
        const QVariant &param = params[i];
        // Values taken straight from JSON rows are bound as their plain SQL form.
        query.bindValue(int(i), param.metaType().id() == QMetaType::QJsonValue
                                    ? bindValue({}, param.toJsonValue())
                                    : param);
    }
    if (!query.exec()) {
        const QString error = query.lastError().text();
        query.finish();
        qCWarning(lcDb).noquote() << "Statement failed:" << error;
        throw DatabaseError(error.toStdString());
    }
    return query;
}

// Records each column's name and kind once, so rowFromQuery does not repeat the name checks for
// every row.
Database::RowShape Database::shapeOf(const QSqlQuery &query)
{
    RowShape shape;
    const QSqlRecord record = query.record();
    shape.reserve(record.count());
    for (int i = 0; i < record.count(); ++i) {
        const QString name = record.fieldName(i);
        shape.append({name, int(kindOf(name))});
    }
    return shape;
}

// Time values the driver gives as QDateTime are written as ISO text, others pass through as text.
// Bools given as text count as true only for t, true or 1. JSON text that does not parse yields an
// empty object, and whole numbers become 64-bit integers.
QJsonObject Database::rowFromQuery(const QSqlQuery &query, const RowShape &shape)
{
    QJsonObject row;
    for (int i = 0; i < shape.size(); ++i) {
        const QString &name = shape[i].first;
        const QVariant value = query.value(i);
        if (value.isNull()) {
            row.insert(name, QJsonValue::Null);
            continue;
        }
        switch (ColumnKind(shape[i].second)) {
        case ColumnKind::Time:
            if (value.metaType().id() == QMetaType::QDateTime)
                row.insert(name, isoTime(value.toDateTime()));
            else
                row.insert(name, value.toString());
            break;
        case ColumnKind::Bool:
            row.insert(name, value.metaType().id() == QMetaType::QString
                                 ? value.toString() == QLatin1String("t") ||
                                       value.toString() == QLatin1String("true") ||
                                       value.toString() == QLatin1String("1")
                                 : value.toBool());
            break;
        case ColumnKind::Json: {
            const QJsonDocument doc = QJsonDocument::fromJson(value.toString().toUtf8());
            row.insert(name, doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object()));
            break;
        }
        case ColumnKind::Plain:
            switch (value.metaType().id()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                row.insert(name, value.toLongLong());
                break;
            case QMetaType::Double:
                row.insert(name, value.toDouble());
                break;
            case QMetaType::Bool:
                row.insert(name, value.toBool());
                break;
            default:
                row.insert(name, value.toString());
            }
        }
    }
    return row;
}

// The shape is taken from the first row, so an empty result gives an empty list without reading
// the record; finish frees the cached statement for its next use.
QList<QJsonObject> Database::select(const QString &sql, const Params &params)
{
    QSqlQuery &query = run(sql, params);
    QList<QJsonObject> rows;
    // The columns' names and kinds are read once per result, not once per row.
    RowShape shape;
    while (query.next()) {
        if (shape.isEmpty())
            shape = shapeOf(query);
        rows.append(rowFromQuery(query, shape));
    }
    query.finish();
    return rows;
}

// Only the first row is read; any others are discarded by finish.
std::optional<QJsonObject> Database::selectOne(const QString &sql, const Params &params)
{
    QSqlQuery &query = run(sql, params);
    std::optional<QJsonObject> row;
    if (query.next())
        row = rowFromQuery(query, shapeOf(query));
    query.finish();
    return row;
}

// Gives an invalid QVariant when the query returns no row.
QVariant Database::scalar(const QString &sql, const Params &params)
{
    QSqlQuery &query = run(sql, params);
    QVariant value;
    if (query.next())
        value = query.value(0);
    query.finish();
    return value;
}

void Database::exec(const QString &sql, const Params &params)
{
    run(sql, params).finish();
}

void Database::execRaw(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(sql)) {
        const QString error = query.lastError().text();
        qCWarning(lcDb).noquote() << "Statement failed:" << error;
        throw DatabaseError(error.toStdString());
    }
}

// Whole-number doubles bind as qint64, so 42.0 binds as 42 while 2.5 stays a double. Arrays and
// objects become compact JSON text, which rowFromQuery parses back for the metadata column. Null
// and undefined bind as SQL NULL.
QVariant Database::bindValue(const QString &column, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QVariant();
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == double(qint64(d)))
            return qint64(d);
        return d;
    }
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    Q_UNUSED(column);
    return QVariant();
}

// ---- Transaction ----

Database::Transaction::Transaction(Database &db) : m_db(db)
{
    // One transaction per Database at a time: a second one while another is open throws instead of
    // nesting, and the depth is raised only after the begin succeeded.
    if (m_db.m_transactionDepth > 0)
        throw DatabaseError("nested transaction");
    if (!QSqlDatabase::database(m_db.m_connectionName, false).transaction())
        throw DatabaseError("cannot begin transaction");
    ++m_db.m_transactionDepth;
}

// A transaction destroyed without a successful commit, for example while a DatabaseError unwinds,
// is rolled back, and its collected changes are never published.
Database::Transaction::~Transaction()
{
    if (!m_done) {
        QSqlDatabase::database(m_db.m_connectionName, false).rollback();
        --m_db.m_transactionDepth;
    }
}

// Every key of the row becomes a column in the object's key order; the RowChange carries the row
// as given, so values the database fills in itself do not appear in it.
void Database::Transaction::insert(const QString &table, const QJsonObject &row)
{
    QStringList columns;
    QStringList marks;
    Params params;
    for (auto it = row.begin(); it != row.end(); ++it) {
        columns.append(checkedIdentifier(it.key()));
        marks.append(QStringLiteral("?"));
        params.append(bindValue(it.key(), it.value()));
    }
    m_db.exec(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                  .arg(checkedIdentifier(table), columns.join(u','), marks.join(u',')),
              params);
    m_changes.append(RowChange{table, QStringLiteral("INSERT"), row, {}, {}});
}

// Reads the whole old row first and returns nothing when no row has that id; the new row is the
// old one with the changes laid over it, never read back. For example an old row {id, name: a}
// with changes {name: b} runs UPDATE t SET name = ? WHERE id = ? and returns {id, name: b}.
std::optional<QJsonObject> Database::Transaction::update(const QString &table, const QString &id,
                                                         const QJsonObject &changes)
{
    auto old = m_db.selectOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(checkedIdentifier(table)), {id});
    if (!old)
        return std::nullopt;
    QStringList sets;
    Params params;
    QJsonObject row = *old;
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        sets.append(checkedIdentifier(it.key()) + QStringLiteral(" = ?"));
        params.append(bindValue(it.key(), it.value()));
        row.insert(it.key(), it.value());
    }
    params.append(id);
    // The table name was already checked by the SELECT above; the column names were checked in the
    // loop.
    m_db.exec(QStringLiteral("UPDATE %1 SET %2 WHERE id = ?").arg(table, sets.join(u',')), params);
    m_changes.append(RowChange{table, QStringLiteral("UPDATE"), row, *old, {}});
    return row;
}

// Returns the deleted row, which also becomes the RowChange's old row, or nothing when no row has
// that id.
std::optional<QJsonObject> Database::Transaction::remove(const QString &table, const QString &id)
{
    auto old = m_db.selectOne(
        QStringLiteral("SELECT * FROM %1 WHERE id = ?").arg(checkedIdentifier(table)), {id});
    if (!old)
        return std::nullopt;
    m_db.exec(QStringLiteral("DELETE FROM %1 WHERE id = ?").arg(table), {id});
    m_changes.append(RowChange{table, QStringLiteral("DELETE"), {}, *old, {}});
    return old;
}

// Every change gets the same commit time. The commit hook sees the changes while the transaction
// is still open; if it throws, nothing is committed and the destructor rolls back.
void Database::Transaction::commit()
{
    const QString timestamp = nowIso();
    for (RowChange &change : m_changes)
        change.commitTimestamp = timestamp;
    if (m_db.m_commitHook && !m_changes.isEmpty())
        m_db.m_commitHook(m_changes);
    QSqlDatabase db = QSqlDatabase::database(m_db.m_connectionName, false);
    if (!db.commit()) {
        const QString error = db.lastError().text();
        throw DatabaseError(error.toStdString());
    }
    // Marked done before publishing, so a listener that throws cannot make the destructor roll
    // back a transaction that has already been committed.
    m_done = true;
    --m_db.m_transactionDepth;
    // Listeners hear the changes only after a successful commit, in the order the transaction made
    // them.
    for (const RowChange &change : std::as_const(m_changes))
        m_db.m_feed.publish(change);
}

} // namespace tolvan::server
