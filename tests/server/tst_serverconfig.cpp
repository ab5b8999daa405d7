// The service's configuration: the file, the environment and the options over it, bad lines,
// --check-config, and one table that every setting goes through.

#include "config/serviceconfig.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan::server;

namespace {

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &text)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text);
    return path;
}

/// A value of the setting's kind other than its default.
QString sampleFor(const SettingInfo &entry)
{
    switch (entry.kind) {
    case SettingKind::Text:
        return QStringLiteral("/srv/tolvan/%1").arg(QString::fromLatin1(entry.key));
    case SettingKind::Secret:
        return QStringLiteral("s3cret-%1").arg(QString::fromLatin1(entry.key));
    case SettingKind::Flag:
        return QStringLiteral("true");
    case SettingKind::Positive:
    case SettingKind::NonNegative:
        return QStringLiteral("1234");
    case SettingKind::ListenAddress:
        return QStringLiteral("127.0.0.2:6000");
    case SettingKind::WebAddress:
        return QStringLiteral("https://gateway.example.test/v1");
    case SettingKind::DatabaseUrl:
        return QStringLiteral("postgres://tolvan:pw@127.0.0.1:5432/tolvan");
    case SettingKind::AddressList:
        return QStringLiteral("10.0.0.1,10.0.0.2");
    case SettingKind::TurnUrlList:
        return QStringLiteral("turn:turn.example.test:3478,turns:turn.example.test:5349");
    case SettingKind::JsonArray:
        return QStringLiteral("[{\"urls\": \"stun:stun.example.test:3478\"}]");
    case SettingKind::WebSearchChoice:
        return QStringLiteral("plugin");
    }
    return {};
}

/// The sample as written in an INI file: quoted, so that commas and quotes stay in the value.
QByteArray iniValue(const QString &value)
{
    QString quoted = value;
    quoted.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
    return '"' + quoted.toUtf8() + '"';
}

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runServer(const QStringList &arguments, const QStringList &environment = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No configuration file of the machine's user gets in.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/nonexistent-tolvan-config"));
    env.remove(QStringLiteral("CONFIGURATION_DIRECTORY"));
    for (const QString &pair : environment)
        env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLVAN_SERVER_EXECUTABLE), arguments);
    Run run;
    if (!process.waitForFinished(30'000)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("tolvan-server did not finish");
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class ServerConfigTest : public QObject
{
    Q_OBJECT

private slots:
    void everySettingFromFileThenEnvironment_data()
    {
        QTest::addColumn<int>("index");
        for (const SettingInfo &entry : ServiceConfig::table())
            QTest::newRow(entry.environment) << int(entry.setting);
    }
    // Each setting: the file sets it, its environment variable overrides the file, and the
    // variable's name is the key's with TOLVAN_ and the area in front.
    void everySettingFromFileThenEnvironment()
    {
        QFETCH(int, index);
        const SettingInfo &entry = ServiceConfig::info(Setting(index));
        const QString sample = sampleFor(entry);
        QVERIFY(!ServiceConfig::check(entry.setting, sample));
        QVERIFY2(QString::fromLatin1(entry.environment)
                     .endsWith(u'_' + QString::fromLatin1(entry.key).toUpper()),
                 entry.environment);
        QVERIFY(QString::fromLatin1(entry.environment).startsWith(QLatin1String("TOLVAN_")));

        QTemporaryDir dir;
        const QString path = writeFile(dir, "tolvan-server.conf",
                                       QByteArray("[") + entry.section + "]\n" + entry.key + " = " +
                                           iniValue(sample) + "\n");
        ServiceConfig config;
        QProcessEnvironment env;
        env.insert(QStringLiteral("TOLVAN_UNRELATED"), QStringLiteral("x"));
        if (!entry.fileKey) {
            // Test hooks: never from a file.
            const auto error = config.readFile(path);
            QVERIFY(error);
            QVERIFY2(error->contains(QLatin1String("unknown key")), qPrintable(*error));
        } else {
            const auto error = config.readFile(path);
            QVERIFY2(!error, qPrintable(error.value_or(QString())));
            QCOMPARE(config.text(entry.setting), sample);
            QCOMPARE(config.source(entry.setting), ServiceConfig::Source::File);
        }

        const QString other =
            entry.kind == SettingKind::Flag ? QStringLiteral("false")
            : entry.kind == SettingKind::Positive || entry.kind == SettingKind::NonNegative
                ? QStringLiteral("77")
                : sample + (entry.kind == SettingKind::AddressList ? QStringLiteral(",10.0.0.3")
                                                                   : QString());
        env.insert(QString::fromLatin1(entry.environment), other);
        const auto error = config.readEnvironment(env);
        QVERIFY2(!error, qPrintable(error.value_or(QString())));
        QCOMPARE(config.text(entry.setting), other);
        QCOMPARE(config.source(entry.setting), ServiceConfig::Source::Environment);

        // An option overrides both.
        QVERIFY(!config.setFromCommandLine(entry.setting, sample, QStringLiteral("x")));
        QCOMPARE(config.source(entry.setting), ServiceConfig::Source::CommandLine);
    }

    void theNamesTheIssueGivesAsExamples()
    {
        const auto &ai = ServiceConfig::info(Setting::AiApiKey);
        QCOMPARE(QByteArray(ai.environment), "TOLVAN_AI_API_KEY");
        QCOMPARE(QByteArray(ai.section) + ' ' + ai.key, "ai api_key");
        const auto &http = ServiceConfig::info(Setting::HttpMaxConnections);
        QCOMPARE(QByteArray(http.environment), "TOLVAN_HTTP_MAX_CONNECTIONS");
        QCOMPARE(QByteArray(http.section) + ' ' + http.key, "http max_connections");
        QCOMPARE(ServiceConfig().text(Setting::TurnTtlSeconds), QStringLiteral("86400"));
    }

    // No part of the service reads a TOLVAN_ variable itself: they all go through the table.
    void noSettingReadOutsideTheTable()
    {
        const QRegularExpression read(
            QStringLiteral("(qEnvironmentVariable\\w*|qgetenv|getenv)\\s*\\(\\s*\"TOLVAN_"));
        QDirIterator it(QStringLiteral(TOLVAN_SERVER_SOURCE_DIR), {"*.cpp", "*.h"}, QDir::Files,
                        QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            ++files;
            const QString text = QString::fromUtf8(file.readAll());
            QVERIFY2(!read.match(text).hasMatch(), qPrintable(path + " reads a setting itself"));
        }
        QVERIFY(files > 20);
    }

    void badLinesAreStartUpErrors_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected"); // in the error, after the file's name

        QTest::newRow("unknown key")
            << QByteArray("[http]\nidle_timeout_ms = 5\nmax_conections = 3\n")
            << QString(":3: [http] max_conections: unknown key");
        QTest::newRow("unknown section")
            << QByteArray("[service]\nlisten = 127.0.0.1:1\n[htp]\nx = 1\n")
            << QString(": unknown section [htp]");
        QTest::newRow("not a number") << QByteArray("[realtime]\n\noffline_delay_ms = soon\n")
                                      << QString(":3: [realtime] offline_delay_ms: expected a "
                                                 "whole number above 0, got \"soon\"");
        QTest::newRow("zero where above zero is needed")
            << QByteArray("[cluster]\nheartbeat_ms = 0\n")
            << QString(":2: [cluster] heartbeat_ms:");
        QTest::newRow("not a flag")
            << QByteArray("[service]\ninsecure_listen = maybe\n")
            << QString(":2: [service] insecure_listen: expected true or false");
        QTest::newRow("bad listen address") << QByteArray("[service]\nlisten = localhost\n")
                                            << QString(":2: [service] listen: expected");
        QTest::newRow("bad proxy address")
            << QByteArray("[service]\ntrusted_proxies = 10.0.0.1, proxy.lan\n")
            << QString(":2: [service] trusted_proxies: \"proxy.lan\" is not an IP address");
        QTest::newRow("not a web address")
            << QByteArray("[ai]\nbase_url = ftp://gateway\n") << QString(":2: [ai] base_url:");
        QTest::newRow("not a JSON array")
            << QByteArray("[calls]\nice_servers = stun:stun.example.test\n")
            << QString(":2: [calls] ice_servers:");
        QTest::newRow("not a database address")
            << QByteArray("[service]\ndatabase = mysql://x@y/z\n")
            << QString(":2: [service] database:");
        QTest::newRow("key outside a section")
            << QByteArray("listen = 127.0.0.1:1\n") << QString("is outside a section");
        QTest::newRow("test hooks only from the environment")
            << QByteArray("[service]\ntest_hooks = true\n")
            << QString(":2: [service] test_hooks: unknown key");
    }
    void badLinesAreStartUpErrors()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        const QString path = writeFile(dir, "bad.conf", text);
        ServiceConfig config;
        const auto error = config.readFile(path);
        QVERIFY(error);
        QVERIFY2(error->startsWith(path), qPrintable(*error));
        QVERIFY2(error->contains(expected), qPrintable(*error));

        // The service refuses to start with it, saying the same.
        const Run run = runServer(
            {"--config", path, "--listen", "127.0.0.1:0", "--data-dir", dir.filePath("data")});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains(expected), qPrintable(run.err));
        QVERIFY(!QFile::exists(dir.filePath("data")));
    }

    void badEnvironmentValueIsAStartUpError()
    {
        QTemporaryDir dir;
        const Run run = runServer({"--listen", "127.0.0.1:0", "--data-dir", dir.path()},
                                  {"TOLVAN_HTTP_MAX_CONNECTIONS=lots"});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("environment variable TOLVAN_HTTP_MAX_CONNECTIONS: expected a "
                                  "whole number of 0 or more, got \"lots\""),
                 qPrintable(run.err));
    }

    void namedFileMustBeReadableDefaultMayBeAbsent()
    {
        QTemporaryDir dir;
        const QString missing = dir.filePath("nowhere.conf");
        Run run = runServer({"--config", missing, "--check-config"});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("Cannot read the configuration file " + missing),
                 qPrintable(run.err));
        run = runServer({"--config", dir.path(), "--check-config"});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains(dir.path()), qPrintable(run.err));

        // No file named and none in the default place: the defaults.
        run = runServer({"--check-config"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("# Configuration file: none"), qPrintable(run.out));
        QVERIFY(run.out.contains("listen = 127.0.0.1:54321  ; default"));

        // The default place under a systemd unit: its configuration directory.
        writeFile(dir, "tolvan-server.conf", "[ai]\nmodel = from-unit-dir\n");
        run = runServer({"--check-config"}, {"CONFIGURATION_DIRECTORY=" + dir.path()});
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("model = from-unit-dir  ; file"), qPrintable(run.out));
    }

    void checkConfigShowsEffectiveSettingsWithSecretsMasked()
    {
        QTemporaryDir dir;
        const QString path =
            writeFile(dir, "tolvan-server.conf",
                      "; the service's settings\n"
                      "[service]\n"
                      "listen = 127.0.0.1:7000\n"
                      "database = postgres://tolvan:db-password@127.0.0.1:5432/tolvan\n"
                      "trusted_proxies = 127.0.0.1, ::1\n"
                      "[http]\n"
                      "idle_timeout_ms = 1000\n"
                      "[ai]\n"
                      "api_key = sk-file-secret\n"
                      "[calls]\n"
                      "turn_secret = \"turn;secret\"\n"
                      "ice_servers = \"[{\\\"urls\\\": \\\"stun:127.0.0.1:3478\\\"}]\"\n");
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        const Run run =
            runServer({"--config", path, "--check-config", "--listen", "127.0.0.1:7001"},
                      {"TOLVAN_HTTP_IDLE_TIMEOUT_MS=2000", "TOLVAN_NEWS_API_KEY=news-env-secret"});
        QVERIFY2(run.exitCode == 0, qPrintable(run.err));
        for (const char *secret :
             {"db-password", "sk-file-secret", "news-env-secret", "turn;secret"})
            QVERIFY2(!run.out.contains(QLatin1String(secret)) &&
                         !run.err.contains(QLatin1String(secret)),
                     secret);
        for (const char *line : {
                 "# Configuration file: ",
                 "listen = 127.0.0.1:7001  ; command line",
                 "database = postgres://tolvan:********@127.0.0.1:5432/tolvan  ; file",
                 "trusted_proxies = 127.0.0.1,::1  ; file",
                 "idle_timeout_ms = 2000  ; environment",
                 "header_timeout_ms = 20000  ; default",
                 "api_key = ********  ; file",
                 "turn_secret = ********  ; file",
                 "turn_ttl_seconds = 86400  ; default",
                 "ice_servers = [{\"urls\": \"stun:127.0.0.1:3478\"}]  ; file",
             })
            QVERIFY2(run.out.contains(QLatin1String(line)), qPrintable(line + ("\n" + run.out)));
        QVERIFY(!run.out.contains("test_hooks"));
        QVERIFY(run.err.isEmpty()); // owner-only: no warning about readable secrets
    }

    // The service runs with what the file says: its address and its data directory.
    void serviceStartsFromTheFile()
    {
        QTemporaryDir dir;
        const QString path = writeFile(
            dir, "tolvan-server.conf",
            "[service]\nlisten = 127.0.0.1:0\ndata_dir = " + dir.filePath("data").toUtf8() + "\n");
        QProcess server;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.path());
        server.setProcessEnvironment(env);
        server.start(QStringLiteral(TOLVAN_SERVER_EXECUTABLE), {"--config", path});
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += server.readAllStandardOutput()).contains("Listening on "),
                                 20'000);
        QVERIFY2(out.contains("Configuration: " + path.toUtf8()), out.constData());
        QVERIFY(out.contains("Listening on http://127.0.0.1:"));
        QVERIFY(QFile::exists(dir.filePath("data/jwt-secret")));
        server.terminate();
        QVERIFY(server.waitForFinished(10'000));
        QCOMPARE(server.exitCode(), 0);
    }

    void plainHttpOffLoopbackNeedsInsecureListen()
    {
        QTemporaryDir dir;
        Run run = runServer({"--listen", "0.0.0.0:0", "--data-dir", dir.path()});
        QVERIFY(run.exitCode != 0);
        QVERIFY2(run.err.contains("Refusing to serve plain HTTP on 0.0.0.0"), qPrintable(run.err));
        run = runServer({"--listen", "0.0.0.0:0", "--check-config"});
        QVERIFY(run.exitCode != 0);
        run = runServer({"--listen", "0.0.0.0:0", "--insecure-listen", "--check-config"});
        QCOMPARE(run.exitCode, 0);
        QVERIFY(run.out.contains("insecure_listen = true  ; command line"));
    }
};

QTEST_GUILESS_MAIN(ServerConfigTest)
#include "tst_serverconfig.moc"
