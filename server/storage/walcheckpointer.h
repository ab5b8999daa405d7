#pragma once

#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

namespace tolvan::server {

/// Copies an SQLite database's write-ahead log back into the database file on a thread of its own
/// (its own connection, a passive checkpoint every `intervalMs`), so that the thread serving
/// requests never pays for the copy and its flush to disk in the middle of a commit.
class WalCheckpointer : public QThread
{
public:
    WalCheckpointer(const QString &path, int intervalMs);
    /// Stops the thread (waits for a checkpoint under way).
    ~WalCheckpointer() override;

    /// Passive checkpoints that ran without an error so far.
    int checkpoints() const;

protected:
    void run() override;

private:
    const QString m_path;
    const int m_intervalMs;
    mutable QMutex m_mutex;
    QWaitCondition m_wake;
    bool m_stop = false;
    int m_checkpoints = 0;
};

} // namespace tolvan::server
