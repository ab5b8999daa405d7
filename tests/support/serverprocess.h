// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tolvan::testsupport {

/// A real tolvan-server for integration tests: its own process, listening on 127.0.0.1 on a port
/// the system chose, with a data directory that lives as long as this object (or one the test
/// gives). It can be stopped, killed and started again on the same port and data directory, to
/// test what clients do when the service goes away and comes back.
///
///     ServerProcess server;
///     QVERIFY2(server.start(), qPrintable(server.errorString()));
///     config = {server.baseUrl(), server.baseUrl(), server.anonKey()};
///
/// The blocking calls spin no event loop of the caller; they wait for the process only.
class ServerProcess
{
public:
    /// A fresh temporary data directory.
    ServerProcess();
    /// An existing data directory, kept when this object goes.
    explicit ServerProcess(const QString &dataDir);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    /// Runs the service on this database (`--database`, e.g. a postgres:// URL) instead of SQLite
    /// in the data directory; takes effect at the next start.
    void setDatabaseUrl(const QString &url) { m_databaseUrl = url; }

    /// Starts the service and waits until it listens. `port` 0: the port of the last start, or a
    /// free one chosen by the system on the first. False, with errorString(), when it fails.
    bool start(quint16 port = 0);
    /// Ends the service with SIGTERM (a clean shutdown) and waits for it.
    void stop();
    /// Ends the service with SIGKILL, as a crash would.
    void kill();
    /// stop() then start() on the same port and data directory.
    bool restart();
    bool isRunning() const;
    /// Variables added to the service's environment at the next start.
    void setEnvironment(const QStringList &nameEqualsValue) { m_environment = nameEqualsValue; }
    /// The service's soft limit of open descriptors at the next start (0: inherited).
    void setOpenFileLimit(int limit) { m_openFileLimit = limit; }
    /// The running service's process id, or 0.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    quint16 port() const { return m_port; }
    /// "http://127.0.0.1:<port>": the service API and the hosted service project alike.
    QString baseUrl() const;
    QString dataDir() const { return m_dataDir; }
    /// The project's anonymous key (`tolvan-server print-anon-key`), empty with errorString() on
    /// failure. Read once per data directory.
    QString anonKey();
    /// What the service wrote to stdout and stderr so far (for a failing test's message).
    QByteArray output() const { return m_output; }
    QString errorString() const { return m_error; }

    /// Path of the tolvan-server binary this fixture runs.
    static QString executable();

private:
    std::unique_ptr<QTemporaryDir> m_tempDir;
    QString m_dataDir;
    QString m_databaseUrl;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QStringList m_environment;
    int m_openFileLimit = 0;
    QString m_anonKey;
    QByteArray m_output;
    QString m_error;
};

} // namespace tolvan::testsupport
