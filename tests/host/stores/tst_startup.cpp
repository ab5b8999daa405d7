// SPDX-License-Identifier: GPL-3.0-or-later
// Runs the real executable and checks what a start prints and creates.
#include "fileio.h"
#include "serviceaddress.h"

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The startup tests run the built executable as a child process with HOME in a temporary
// directory, so every data path it prints or creates lies under that directory; the address checks
// call serviceaddress directly.
class TestStartup : public QObject
{
    Q_OBJECT
private:
    /// Starts the app with HOME in a temp dir, lets it come up, and answers its stdout.
    QByteArray runApp(const QString &home, const std::optional<QByteArray> &profile)
    {
        QProcess p;
        // The inherited environment is trimmed: HOME moves to the temporary directory, and with
        // the XDG variables gone the data directory falls under HOME; the profile and service
        // variables are removed so that only what a test passes counts.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        // The offscreen platform lets the GUI start with no display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("MESSENGER_PROFILE");
        env.remove("TOLVAN_SERVICE_URL");
        // The profile bytes arrive as UTF-8 so names with quotes or backslashes reach the app
        // unchanged.
        if (profile)
            env.insert("MESSENGER_PROFILE", QString::fromUtf8(*profile));
        p.setProcessEnvironment(env);
        p.start(TOLVAN_MESSENGER_EXE, {"--minimized"});
        // The text "<not started>" cannot equal any output a test expects, so a launch failure
        // shows as a mismatch.
        if (!p.waitForStarted())
            return "<not started>";
        QByteArray out;
        // Up and running: with a profile the two lines arrive; without one nothing does.
        QDeadlineTimer deadline(20000);
        // The loop waits for two full lines with a profile and for none without one, so without a
        // profile it ends at once; it also ends after 20 seconds or when the app exits. Example:
        // "Using profile: alice\n" and "Data directory: ...\n" bring the newline count to 2.
        while (out.count('\n') < (profile ? 2 : 0) && !deadline.hasExpired() && p.state() == QProcess::Running) {
            p.waitForReadyRead(100);
            out += p.readAllStandardOutput();
        }
        // The short wait catches any line printed after the expected ones; without a profile the
        // longer wait gives the app time to print or create something the test would then see.
        QTest::qWait(profile ? 200 : 1500);
        out += p.readAllStandardOutput();
        // The app is killed instead of asked to quit, because the tests check only its output and
        // the files it left behind.
        p.kill();
        p.waitForFinished();
        return out;
    }

    QStringList filesUnder(const QString &dir)
    {
        QStringList files;
        // Hidden files and all subdirectories are included; a missing directory simply yields an
        // empty list.
        QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next();
        return files;
    }

    struct Run
    {
        // The value also stays -1 when the process never started.
        int exitCode = -1; // -1: still running when stopped
        QByteArray out, err;
    };

    /// Starts the app with `args` and `extraEnv` (HOME in `home`); waits for it to end or, while it
    /// runs, for its standard output to hold `untilLine`, then stops it.
    Run runWith(const QString &home, const QStringList &args,
                const QMap<QString, QString> &extraEnv, const QByteArray &untilLine = {})
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        env.remove("XDG_DATA_HOME");
        env.remove("XDG_CONFIG_HOME");
        env.remove("MESSENGER_PROFILE");
        env.remove("TOLVAN_SERVICE_URL");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.start(TOLVAN_MESSENGER_EXE, args);
        Run run;
        if (!p.waitForStarted())
            return run;
        QDeadlineTimer deadline(20000);
        // The loop ends on the deadline, when the process exits, or once untilLine appears; an
        // empty untilLine means waiting for exit or the deadline.
        while (!deadline.hasExpired() && p.state() == QProcess::Running &&
               (untilLine.isEmpty() || !run.out.contains(untilLine))) {
            p.waitForReadyRead(100);
            run.out += p.readAllStandardOutput();
            run.err += p.readAllStandardError();
        }
        // Only a process that ended by itself gets an exit code; a killed one keeps -1, which the
        // service test uses as proof that the app was still running.
        if (p.state() == QProcess::Running) {
            p.kill();
            p.waitForFinished();
        } else {
            run.exitCode = p.exitCode();
        }
        // Reading again after the loop catches output written between the last read and the end of
        // the process.
        run.out += p.readAllStandardOutput();
        run.err += p.readAllStandardError();
        return run;
    }

private slots:
    // Information options end with code 0 and usage errors with code 2; outStart must begin stdout
    // and errHas must occur in stderr, and an empty value matches any output.
    void informationAndUsageErrors_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envService");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QByteArray>("outStart");
        QTest::addColumn<QByteArray>("errHas");
        QTest::newRow("version") << QStringList{"--version"} << QString() << 0
                                 << QByteArray("tolvan-messenger (Tolvan Messenger) 0.1.0\n")
                                 << QByteArray();
        QTest::newRow("help") << QStringList{"--minimized", "--help"} << QString() << 0
                              << QByteArray("Usage: tolvan-messenger [OPTION]...\n")
                              << QByteArray();
        // --service takes the next argument as its value even when it looks like an option, so
        // "--help" is checked as an address and refused.
        QTest::newRow("--service value is no option")
            << QStringList{"--service", "--help"} << QString() << 2 << QByteArray()
            << QByteArray("tolvan-messenger: invalid service address: '--help' is not");
        QTest::newRow("unknown option")
            << QStringList{"--frobnicate"} << QString() << 2 << QByteArray()
            << QByteArray("tolvan-messenger: unrecognized option '--frobnicate'\n"
                          "Try 'tolvan-messenger --help' for more information.\n");
        QTest::newRow("stray argument") << QStringList{"extra"} << QString() << 2 << QByteArray()
                                        << QByteArray("unexpected argument 'extra'");
        QTest::newRow("--service without value")
            << QStringList{"--service"} << QString() << 2 << QByteArray()
            << QByteArray("option '--service' requires an argument");
        QTest::newRow("bad --service")
            << QStringList{"--service", "ftp://127.0.0.1/"} << QString() << 2 << QByteArray()
            << QByteArray("invalid service address");
        // An address without a scheme in TOLVAN_SERVICE_URL is refused at start, just as a bad
        // option is.
        QTest::newRow("bad environment") << QStringList{} << QString("127.0.0.1:5000") << 2
                                         << QByteArray() << QByteArray("TOLVAN_SERVICE_URL");
    }

    void informationAndUsageErrors()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, envService);
        QFETCH(int, exitCode);
        QFETCH(QByteArray, outStart);
        QFETCH(QByteArray, errHas);
        QTemporaryDir home;
        QMap<QString, QString> env;
        if (!envService.isEmpty())
            env.insert("TOLVAN_SERVICE_URL", envService);
        const Run run = runWith(home.path(), args, env);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.out.startsWith(outStart), run.out.constData());
        QVERIFY2(run.err.contains(errHas), run.err.constData());
        // Nothing started: no data directory.
        QVERIFY(!QFileInfo::exists(home.path() + "/.local/share/com.halvern.tolvan-messenger"));
    }

    // The option wins over TOLVAN_SERVICE_URL, which wins over the serviceUrl in the profile's
    // settings; each row supplies every lower source too, so only the ranking can pick the printed
    // line.
    void serviceComesFromOptionEnvironmentOrSettings_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("envService");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QByteArray>("line");
        // The printed address loses the option's trailing slash, and the line names the source it
        // came from.
        QTest::newRow("option first")
            << QStringList{"--service=http://127.0.0.1:7001/"} << "http://127.0.0.1:7002"
            << "http://127.0.0.1:7003"
            << QByteArray("Service: http://127.0.0.1:7001 (from --service)\n");
        QTest::newRow("environment next")
            << QStringList{} << "http://127.0.0.1:7002"
            << "http://127.0.0.1:7003"
            << QByteArray("Service: http://127.0.0.1:7002 (from TOLVAN_SERVICE_URL)\n");
        QTest::newRow("profile setting")
            << QStringList{} << QString() << "http://localhost:7003"
            << QByteArray("Service: http://localhost:7003 (from settings)\n");
    }

    void serviceComesFromOptionEnvironmentOrSettings()
    {
        QFETCH(QStringList, args);
        QFETCH(QString, envService);
        QFETCH(QString, setting);
        QFETCH(QByteArray, line);
        QTemporaryDir home;
        const QString dataDir =
            home.path() + "/.local/share/com.halvern.tolvan-messenger/profiles/p";
        // The settings text holds all three groups and a serviceUrl, so the profile's file loads;
        // the URL is spliced in without JSON escaping.
        const QByteArray settings =
            "{\"notifications\": {\"enabled\": true, \"soundEnabled\": true, "
            "\"soundVolume\": 80, \"desktopAlerts\": true}, \"startup\": {\"autoLaunch\": "
            "false, \"startMinimized\": false}, \"files\": {\"downloadLocation\": \"\", "
            "\"autoAcceptFrom\": []}, \"serviceUrl\": \"" +
            setting.toUtf8() + "\"}";
        QVERIFY(tolvan::fileio::createDirectories(dataDir).ok());
        QVERIFY(tolvan::fileio::writeAtomically(dataDir + "/settings.json", settings).ok());
        QMap<QString, QString> env{{"MESSENGER_PROFILE", "p"}};
        if (!envService.isEmpty())
            env.insert("TOLVAN_SERVICE_URL", envService);
        // Passing the expected line stops the wait as soon as it is printed, and the app is then
        // killed.
        const Run run = runWith(home.path(), args, env, line);
        QVERIFY2(run.out.contains(line), run.out.constData());
        QCOMPARE(run.exitCode, -1); // it was running
    }

    void serviceAddressesAreChecked_data()
    {
        QTest::addColumn<QString>("given");
        // An empty expectation means normalise must refuse the input and give a non-empty reason.
        QTest::addColumn<QString>("normal"); // empty: refused
        QTest::newRow("trailing slashes") << "http://127.0.0.1:54321//"
                                          << "http://127.0.0.1:54321";
        // Surrounding spaces and the trailing slash are removed, while the path itself is kept.
        QTest::newRow("https with path") << " https://chat.example.test/tolvan/ "
                                         << "https://chat.example.test/tolvan";
        // A bracketed IPv6 host with a port passes unchanged.
        QTest::newRow("ipv6") << "http://[::1]:5000"
                              << "http://[::1]:5000";
        QTest::newRow("no scheme") << "127.0.0.1:5000" << QString();
        QTest::newRow("other scheme") << "ws://127.0.0.1:5000" << QString();
        QTest::newRow("user name") << "http://me:pw@127.0.0.1:5000" << QString();
        QTest::newRow("query") << "http://127.0.0.1:5000/?x=1" << QString();
        QTest::newRow("no host") << "http:///path" << QString();
        QTest::newRow("empty") << "" << QString();
    }

    void serviceAddressesAreChecked()
    {
        QFETCH(QString, given);
        QFETCH(QString, normal);
        // The result carries either the normal form or an error text, never both.
        const auto result = tolvan::host::serviceaddress::normalise(given);
        if (normal.isEmpty()) {
            QVERIFY(!result);
            QVERIFY(!result.error().isEmpty());
        } else {
            QVERIFY2(result, qPrintable(result ? QString() : result.error()));
            QCOMPARE(*result, normal);
        }
    }

    void badSettingIsPassedOverWithANote()
    {
        // The arguments are the option, the environment and the setting; an unusable setting falls
        // back to the default, with origin "default", and a null warning pointer is accepted.
        // Passing an empty QString for the environment is treated like no value.
        const auto choice = tolvan::host::serviceaddress::choose(std::nullopt, QString(),
                                                                 QString("not a url"), nullptr);
        QVERIFY(choice);
        QCOMPARE(choice->origin, "default");
        QString warning;
        // With somewhere to write it, choose records a note that the setting was ignored and still
        // answers the default address.
        const auto noted = tolvan::host::serviceaddress::choose(std::nullopt, std::nullopt,
                                                                QString("ws://x"), &warning);
        QVERIFY(noted);
        QCOMPARE(noted->url, tolvan::host::serviceaddress::buildDefault());
        QVERIFY2(warning.contains("Ignoring the service address in the settings"),
                 qPrintable(warning));
    }

    void withProfilePrintsTwoLines()
    {
        QTemporaryDir home;
        const QByteArray out = runApp(home.path(), QByteArray("alice"));
        const QString dataDir = home.path() + "/.local/share/com.halvern.tolvan-messenger/profiles/alice";
        // The data directory is printed in quotes under HOME's .local/share, and the start only
        // prints it: the directory does not exist afterwards.
        QCOMPARE(out, "Using profile: alice\nData directory: \"" + dataDir.toUtf8() + "\"\n");
        QVERIFY(!QFileInfo::exists(dataDir));
    }

    void withoutProfilePrintsNothing()
    {
        QTemporaryDir home;
        // Without a profile the app prints nothing and writes no file under its data directory.
        QCOMPARE(runApp(home.path(), std::nullopt), QByteArray());
        const QStringList created = filesUnder(home.path() + "/.local/share/com.halvern.tolvan-messenger");
        QVERIFY2(created.isEmpty(), qPrintable(created.join(", ")));
    }

    void quotedPathEscapesSpecialCharacters()
    {
        QTemporaryDir home;
        const QByteArray out = runApp(home.path(), QByteArray("we\"ird\\name"));
        // Inside the quoted path a quote and a backslash each get a backslash in front:
        // we"ird\name is printed as we\"ird\\name, while the "Using profile" line shows the name
        // unchanged.
        QVERIFY2(out.contains("/profiles/we\\\"ird\\\\name\"\n"), out.constData());
        QVERIFY(out.startsWith("Using profile: we\"ird\\name\n"));
    }
};

QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
