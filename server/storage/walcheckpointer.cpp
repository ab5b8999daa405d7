/*
 * Runs SQLite passive checkpoints on a thread through a connection of its own. run opens that
 * connection with a zero busy timeout, then loops: it sleeps on the wait condition for the
 * interval, runs a checkpoint and counts the successes. The destructor sets m_stop, wakes the
 * thread and joins it. The mutex guards m_stop and the count, and is released during each
 * checkpoint, so stopping or reading the count never waits behind disk work.
 */
#include "walcheckpointer.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

Q_LOGGING_CATEGORY(lcCheckpoint, "tolvan.db")

namespace tolvan::server {

namespace {
int checkpointerCounter = 0;
}

WalCheckpointer::WalCheckpointer(const QString &path, int intervalMs)
    : m_path(path), m_intervalMs(intervalMs)
{
    setObjectName(QStringLiteral("wal-checkpoint"));
}

WalCheckpointer::~WalCheckpointer()
{
    {
        QMutexLocker lock(&m_mutex);
        m_stop = true;
        m_wake.wakeAll();
    }
    wait();
}

int WalCheckpointer::checkpoints() const
{
    QMutexLocker lock(&m_mutex);
    return m_checkpoints;
}

void WalCheckpointer::run()
{
    const QString name = QStringLiteral("tolvan-checkpoint-%1").arg(++checkpointerCounter);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(m_path);
        if (!db.open()) {
            qCWarning(lcCheckpoint).noquote()
                << "Cannot open the database for checkpoints; commits will copy the log back"
                << db.lastError().text();
        } else {
            QSqlQuery query(db);
            // Never wait for the writer: a checkpoint that finds it busy copies what it can.
            query.exec(QStringLiteral("PRAGMA busy_timeout=0"));
            query.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
            QMutexLocker lock(&m_mutex);
            while (!m_stop) {
                // Wakes on timeout or on wakeAll; m_stop is checked before the checkpoint, so a
                // stop request skips the checkpoint that would have been due.
                m_wake.wait(&m_mutex, m_intervalMs);
                if (m_stop)
                    break;
                lock.unlock();
                const bool ok = query.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
                query.finish();
                lock.relock();
                if (ok)
                    ++m_checkpoints;
            }
        }
        db.close();
    }
    // Runs only after db has left scope; removing a connection that a handle still uses makes Qt
    // warn.
    QSqlDatabase::removeDatabase(name);
}

} // namespace tolvan::server
