#include "api/tokenservice.h"
#include "server.h"
#include "serviceprotocol.h"
#include "storage/database.h"

#include <csignal>
#include <cstdio>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QTextStream>
#include <QUrl>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace tolvan::server;
namespace protocol = tolvan::protocol;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const char byte = number == SIGHUP ? 'H' : 'Q';
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

int fail(const QString &message)
{
    QTextStream(stderr) << message << Qt::endl;
    return 1;
}

void printVersion()
{
    QTextStream(stdout) << "tolvan-server (Tolvan Messenger) " << protocol::ReleaseVersion << "\n"
                        << "Service protocol version " << protocol::Version << "\n";
}

void printHelp()
{
    QTextStream(stdout)
        << "Usage: tolvan-server [OPTION]...\n"
           "  or:  tolvan-server print-anon-key [--data-dir DIR]\n"
           "The local service of Tolvan Messenger: the service API, the session endpoints and the\n"
           "realtime hub on one port. print-anon-key prints the public anonymous key of a data\n"
           "directory and exits.\n"
           "\n"
           "      --config=FILE          configuration file (INI; default "
        << ServiceConfig::defaultFilePath(QProcessEnvironment::systemEnvironment())
        << ",\n"
           "                             used when it exists)\n"
           "      --check-config         check the configuration, print the effective settings\n"
           "                             (secrets masked) and exit\n"
           "      --listen=ADDRESS:PORT  address and port to bind (default 127.0.0.1:54321;\n"
           "                             port 0 picks a free one)\n"
           "      --data-dir=DIR         directory of the database, the signing secret and files\n"
           "                             (default "
        << ServiceConfig::defaultDataDir()
        << ")\n"
           "      --database=URL         postgres://user:password@host:port/db (default: SQLite\n"
           "                             in the data directory)\n"
           "      --tls-cert=FILE        serve HTTPS and WSS with this certificate (PEM, with its\n"
           "                             chain); SIGHUP reads it and the key again\n"
           "      --tls-key=FILE         the certificate's private key (PEM, owner-only mode)\n"
           "      --insecure-listen      allow plain HTTP on an address other than loopback\n"
           "                             (behind a proxy that terminates TLS)\n"
           "      --help                 display this help and exit\n"
           "      --version              output version information and exit\n"
           "\n"
           "Every setting of the configuration file can also be given by an environment\n"
           "variable (TOLVAN_AI_API_KEY for [ai] api_key, ...); options override the\n"
           "environment, which overrides the file. See tolvan-server(1).\n";
}

int usageError(const QString &message)
{
    QTextStream(stderr) << "tolvan-server: " << message << "\n"
                        << "Try 'tolvan-server --help' for more information." << Qt::endl;
    return 2;
}

/// Secrets in a file that others may read are worth a word in the log.
void warnAboutReadableSecrets(const ServiceConfig &config)
{
    bool secretsInFile = false;
    for (const SettingInfo &entry : ServiceConfig::table())
        secretsInFile =
            secretsInFile || (config.source(entry.setting) == ServiceConfig::Source::File &&
                              (entry.kind == SettingKind::Secret ||
                               (entry.kind == SettingKind::DatabaseUrl &&
                                !QUrl(config.text(entry.setting)).password().isEmpty())));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (secretsInFile && (QFile::permissions(config.filePath()) & others))
        QTextStream(stderr) << "tolvan-server: warning: the configuration file "
                            << config.filePath() << " holds secrets and may be read by other users"
                            << Qt::endl;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvan-server"));

    QCoreApplication::setApplicationVersion(QString::fromLatin1(protocol::ReleaseVersion));

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help(QStringLiteral("help"));
    const QCommandLineOption version(QStringLiteral("version"));
    const QCommandLineOption configFile(
        QStringLiteral("config"), QStringLiteral("Configuration file."), QStringLiteral("file"));
    const QCommandLineOption checkConfig(QStringLiteral("check-config"));
    const QCommandLineOption insecureListen(QStringLiteral("insecure-listen"));
    // Options that set a setting, with the setting they set.
    const std::vector<std::pair<QCommandLineOption, Setting>> valued{
        {QCommandLineOption(QStringLiteral("listen"), QString(), QStringLiteral("address:port")),
         Setting::Listen},
        {QCommandLineOption(QStringLiteral("data-dir"), QString(), QStringLiteral("dir")),
         Setting::DataDir},
        {QCommandLineOption(QStringLiteral("database"), QString(), QStringLiteral("url")),
         Setting::Database},
        {QCommandLineOption(QStringLiteral("tls-cert"), QString(), QStringLiteral("file")),
         Setting::TlsCert},
        {QCommandLineOption(QStringLiteral("tls-key"), QString(), QStringLiteral("file")),
         Setting::TlsKey},
    };
    parser.addOptions({configFile, checkConfig, insecureListen, help, version});
    for (const auto &[option, setting] : valued)
        parser.addOption(option);
    if (!parser.parse(QCoreApplication::arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        printHelp();
        return 0;
    }
    if (parser.isSet(version)) {
        printVersion();
        return 0;
    }
    const QStringList positional = parser.positionalArguments();
    const bool printAnonKey = positional.value(0) == QLatin1String("print-anon-key");
    if (!positional.isEmpty() && !printAnonKey)
        return usageError(QStringLiteral("unknown command '%1'").arg(positional.first()));

    // The file, then the environment, then the options.
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    ServiceConfig config;
    const QString defaultFile = ServiceConfig::defaultFilePath(environment);
    const QString file = parser.isSet(configFile) ? parser.value(configFile) : defaultFile;
    if (parser.isSet(configFile) || QFileInfo::exists(defaultFile)) {
        if (auto error = config.readFile(file))
            return fail(*error);
    }
    if (auto error = config.readEnvironment(environment))
        return fail(*error);
    for (const auto &[option, setting] : valued)
        if (parser.isSet(option))
            if (auto error = config.setFromCommandLine(setting, parser.value(option),
                                                       option.names().constFirst()))
                return fail(*error);
    if (parser.isSet(insecureListen))
        config.setFromCommandLine(Setting::InsecureListen, QStringLiteral("true"),
                                  QStringLiteral("insecure-listen"));
    if (!config.filePath().isEmpty())
        warnAboutReadableSecrets(config);

    if (printAnonKey) {
        QString error;
        const auto secret = TokenService::loadOrCreateSecret(config.text(Setting::DataDir), &error);
        if (!secret)
            return fail(error);
        QTextStream(stdout) << TokenService::anonKeyFor(*secret) << Qt::endl;
        return 0;
    }

    const ServerOptions options = ServerOptions::fromConfig(config);
    if (parser.isSet(checkConfig)) {
        // What start-up would refuse without touching storage or the port.
        const bool tls = !options.tls.certificate.isEmpty() || !options.tls.key.isEmpty();
        QSslConfiguration unused;
        if (tls) {
            if (auto error = options.tls.load(&unused))
                return fail(*error);
        } else if (!options.address.isLoopback() && !options.insecureListen) {
            return fail(QStringLiteral("Plain HTTP on %1, which is not a loopback address, "
                                       "needs TLS (tls_cert and tls_key) or insecure_listen")
                            .arg(options.address.toString()));
        }
        QTextStream(stdout) << config.describe() << "\n# The configuration is valid.\n";
        return 0;
    }

    QTextStream(stdout) << "tolvan-server " << protocol::ReleaseVersion << " (service protocol "
                        << protocol::Version << ") starting" << Qt::endl;
    if (!config.filePath().isEmpty())
        QTextStream(stdout) << "Configuration: " << config.filePath() << Qt::endl;
    Server server;
    if (auto error = server.start(options))
        return fail(*error);
    QTextStream(stdout) << "Database: " << server.database().description() << Qt::endl;
    QTextStream(stdout) << "Listening on " << (server.isTls() ? "https://" : "http://")
                        << options.address.toString() << ':' << server.port() << Qt::endl;

    // SIGINT/SIGTERM end the event loop so the database closes cleanly; SIGHUP reads the TLS
    // certificate and key again.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [&server] {
            char byte = 0;
            if (::read(signalPipe[0], &byte, 1) != 1)
                return;
            if (byte != 'H') {
                QCoreApplication::quit();
                return;
            }
            if (!server.isTls()) {
                QTextStream(stdout) << "SIGHUP: no TLS certificate to reload" << Qt::endl;
            } else if (auto error = server.reloadTls()) {
                QTextStream(stderr) << "tolvan-server: reloading the TLS certificate failed, "
                                       "keeping the current one: "
                                    << *error << Qt::endl;
            } else {
                QTextStream(stdout) << "Reloaded the TLS certificate and key" << Qt::endl;
            }
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        std::signal(SIGHUP, onSignal);
    }
    return app.exec();
}
