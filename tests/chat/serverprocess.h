#pragma once

// A tolvan-server child process on a random loopback port with a fresh data directory.

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

class ServerProcess
{
public:
    QTemporaryDir dataDir;
    QProcess process;
    QString url;
    QString anonKey;

    bool start(const QString &binary)
    {
        QProcess key;
        process.setProgram(binary);
        process.setArguments({"--listen", "127.0.0.1:0", "--data-dir", dataDir.path()});
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_LOGGING_RULES", "*.info=false;*.debug=false");
        process.setProcessEnvironment(env);
        process.start();
        if (!process.waitForStarted(10000))
            return false;
        QByteArray out;
        static const QRegularExpression listening("Listening on (http://\\S+)");
        QRegularExpressionMatch match;
        const bool ok = QTest::qWaitFor([&] {
            out += process.readAllStandardOutput();
            match = listening.match(QString::fromUtf8(out));
            return match.hasMatch() || process.state() != QProcess::Running;
        }, 20000);
        if (!ok || !match.hasMatch())
            return false;
        url = match.captured(1);
        key.start(binary, {"print-anon-key", "--data-dir", dataDir.path()});
        if (!key.waitForFinished(10000))
            return false;
        anonKey = QString::fromUtf8(key.readAllStandardOutput()).trimmed();
        return !anonKey.isEmpty();
    }
    ~ServerProcess()
    {
        if (process.state() == QProcess::Running) {
            process.terminate();
            if (!process.waitForFinished(5000))
                process.kill();
        }
    }
};
