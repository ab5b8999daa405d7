// Runs the real executable and checks what a start prints and creates.
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestStartup : public QObject
{
    Q_OBJECT
private:
    /// Starts the app with HOME in a temp dir, lets it come up, and answers its stdout.
    QByteArray runApp(const QString &home, const std::optional<QByteArray> &profile)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("MESSENGER_PROFILE");
        if (profile)
            env.insert("MESSENGER_PROFILE", QString::fromUtf8(*profile));
        p.setProcessEnvironment(env);
        p.start(TOLVAN_MESSENGER_EXE, {"--minimized"});
        if (!p.waitForStarted())
            return "<not started>";
        QByteArray out;
        // Up and running: with a profile the two lines arrive; without one nothing does.
        QDeadlineTimer deadline(20000);
        while (out.count('\n') < (profile ? 2 : 0) && !deadline.hasExpired() && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        QTest::qWait(profile ? 200 : 1500);
        out += p.readAllStandardOutput();
        p.kill();
        p.waitForFinished();
        return out;
    }

    QStringList filesUnder(const QString &dir)
    {
        QStringList files;
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

private slots:
    void withProfilePrintsTwoLines()
    {
        QTemporaryDir home;
        const QByteArray out = runApp(home.path(), QByteArray("alice"));
        const QString dataDir = home.path() + "/.local/share/com.halvern.tolvan-messenger/profiles/alice";
        QCOMPARE(out, "Using profile: alice\nData directory: \"" + dataDir.toUtf8() + "\"\n");
        QVERIFY(!QFileInfo::exists(dataDir));
    }

    void withoutProfilePrintsNothing()
    {
        QTemporaryDir home;
        QCOMPARE(runApp(home.path(), std::nullopt), QByteArray());
        const QStringList created = filesUnder(home.path() + "/.local/share/com.halvern.tolvan-messenger");
        QVERIFY2(created.isEmpty(), qPrintable(created.join(", ")));
    }

    void quotedPathEscapesSpecialCharacters()
    {
        QTemporaryDir home;
        const QByteArray out = runApp(home.path(), QByteArray("we\"ird\\name"));
        QVERIFY2(out.contains("/profiles/we\\\"ird\\\\name\"\n"), out.constData());
        QVERIFY(out.startsWith("Using profile: we\"ird\\name\n"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
