// SPDX-License-Identifier: GPL-3.0-or-later
#include "serverprocess.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <sys/resource.h>

namespace tolvan::testsupport {

namespace {
// Generous limits for a loaded machine; they only bound a failing start, never a passing one.
constexpr int kStartTimeoutMs = 60'000;
// Both stop() and kill() wait this long, and stop() may wait twice (after SIGTERM, then after
// SIGKILL), so one stop can block for up to 40 s.
constexpr int kStopTimeoutMs = 20'000;
} // namespace

// The fixture owns this temporary directory and takes its path as the data directory;
// QTemporaryDir removes it when the object is destroyed.
ServerProcess::ServerProcess() : m_tempDir(std::make_unique<QTemporaryDir>())
{
    m_dataDir = m_tempDir->path();
}

// m_tempDir stays null here, so nothing deletes the caller's directory.
ServerProcess::ServerProcess(const QString &dataDir) : m_dataDir(dataDir) {}

ServerProcess::~ServerProcess()
{
    // Stops with SIGTERM rather than SIGKILL, so a test that forgets to stop still gets a clean
    // shutdown.
    stop();
}

QString ServerProcess::executable()
{
    // The path is the TOLVAN_SERVER_EXECUTABLE macro, which the build must define when this file
    // is compiled.
    return QStringLiteral(TOLVAN_SERVER_EXECUTABLE);
}

QString ServerProcess::baseUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_port);
}

bool ServerProcess::isRunning() const
{
    return m_process && m_process->state() != QProcess::NotRunning;
}

bool ServerProcess::start(quint16 port)
{
    // A running service is left as it is, so new environment, file limit or database settings take
    // effect only after stop() or kill().
    if (isRunning())
        return true;
    m_error.clear();
    if (m_dataDir.isEmpty()) {
        m_error = QStringLiteral("No data directory");
        return false;
    }
    if (port == 0)
        port = m_port;
    // Each start uses a new QProcess. stop(), kill() and the failure paths reset the old one.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // Without extra variables the child inherits this process's environment as it is. Each entry
    // is split at its first '=', so "A=b=c" sets A to "b=c", and an entry with no '=' sets an
    // empty value.
    if (!m_environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &variable : std::as_const(m_environment))
            environment.insert(variable.section(u'=', 0, 0), variable.section(u'=', 1));
        m_process->setProcessEnvironment(environment);
    }
    if (m_openFileLimit > 0) {
        const rlim_t limit = rlim_t(m_openFileLimit);
        // Runs in the child between fork and exec. Only the soft limit changes and the hard limit
        // is kept; a failing setrlimit (for example a limit above the hard one) is ignored.
        m_process->setChildProcessModifier([limit] {
            rlimit current{};
            getrlimit(RLIMIT_NOFILE, &current);
            current.rlim_cur = limit;
            setrlimit(RLIMIT_NOFILE, &current);
        });
    }
    QStringList arguments{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                          QStringLiteral("--data-dir"), m_dataDir};
    if (!m_databaseUrl.isEmpty())
        arguments << QStringLiteral("--database") << m_databaseUrl;
    m_process->start(executable(), arguments);
    if (!m_process->waitForStarted(kStartTimeoutMs)) {
        m_error = QStringLiteral("Cannot run %1: %2").arg(executable(), m_process->errorString());
        m_process.reset();
        return false;
    }
    static const QRegularExpression listening(
        QStringLiteral("Listening on http://[^:\\s]+:(\\d+)"));
    const QDeadlineTimer deadline(kStartTimeoutMs);
    // m_output keeps growing across starts, so matching only from this start's offset avoids
    // finding the port of an earlier run.
    const qsizetype from = m_output.size();
    while (!deadline.hasExpired()) {
        // Waits at most 1 s at a time, so an exit is noticed between reads and the deadline is
        // checked.
        m_process->waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), 1000)));
        m_output += m_process->readAll();
        // Re-matches all of this start's text on each pass, so a line that arrives split across
        // two reads still matches once it is complete.
        const auto match = listening.match(QString::fromUtf8(m_output.mid(from)));
        if (match.hasMatch()) {
            m_port = quint16(match.captured(1).toUInt());
            return true;
        }
        if (m_process->state() == QProcess::NotRunning) {
            // Collects what was written just before the exit, so the error message holds the
            // service's last words.
            m_output += m_process->readAll();
            m_error = QStringLiteral("tolvan-server exited: %1")
                          .arg(QString::fromUtf8(m_output.mid(from)).trimmed());
            m_process.reset();
            return false;
        }
    }
    m_error = QStringLiteral("tolvan-server did not start listening in time");
    // Kills rather than stops, because a service that never listened may not honour SIGTERM in
    // time.
    kill();
    return false;
}

void ServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(kStopTimeoutMs)) {
            m_process->kill();
            m_process->waitForFinished(kStopTimeoutMs);
        }
    }
    // Keeps the final output for output() after the QProcess is gone.
    m_output += m_process->readAll();
    m_process.reset();
}

void ServerProcess::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(kStopTimeoutMs);
    }
    m_output += m_process->readAll();
    m_process.reset();
}

bool ServerProcess::restart()
{
    stop();
    // Uses the remembered port; if the service never started, m_port is 0 and the system picks
    // one.
    return start(m_port);
}

QString ServerProcess::anonKey()
{
    // Cached per object: a successful read runs the tool once. A failure leaves the cache empty,
    // so the next call tries again.
    if (!m_anonKey.isEmpty())
        return m_anonKey;
    QProcess tool;
    tool.start(executable(),
               {QStringLiteral("print-anon-key"), QStringLiteral("--data-dir"), m_dataDir});
    // A timeout, a crash and a non-zero exit all count as failure; only stderr is reported.
    if (!tool.waitForFinished(kStartTimeoutMs) || tool.exitStatus() != QProcess::NormalExit ||
        tool.exitCode() != 0) {
        m_error = QStringLiteral("print-anon-key failed: %1")
                      .arg(QString::fromUtf8(tool.readAllStandardError()).trimmed());
        return {};
    }
    m_anonKey = QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    return m_anonKey;
}

} // namespace tolvan::testsupport
