#include "api/tokenservice.h"
#include "server.h"
#include "serviceprotocol.h"
#include "storage/database.h"

#include <csignal>
#include <cstdio>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <sys/socket.h>
#include <unistd.h>

using namespace tolvan::server;
namespace protocol = tolvan::protocol;

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = ::write(signalPipe[1], &byte, 1);
}

QString defaultDataDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("tolvan-server"));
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
           "      --listen=ADDRESS:PORT  address and port to bind (default 127.0.0.1:54321;\n"
           "                             port 0 picks a free one)\n"
           "      --data-dir=DIR         directory of the database, the signing secret and files\n"
           "                             (default "
        << defaultDataDir()
        << ")\n"
           "      --database=URL         postgres://user:password@host:port/db (default: SQLite\n"
           "                             in the data directory)\n"
           "      --help                 display this help and exit\n"
           "      --version              output version information and exit\n"
           "\n"
           "Environment: TOLVAN_AI_BASE_URL, TOLVAN_AI_API_KEY, TOLVAN_AI_MODEL (AI gateway),\n"
           "QT_LOGGING_RULES (tolvan.http.info=false silences the request lines).\n"
           "See tolvan-server(1).\n";
}

int usageError(const QString &message)
{
    QTextStream(stderr) << "tolvan-server: " << message << "\n"
                        << "Try 'tolvan-server --help' for more information." << Qt::endl;
    return 2;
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
    QCommandLineOption listen(QStringLiteral("listen"),
                              QStringLiteral("Address and port to bind (default 127.0.0.1:54321)."),
                              QStringLiteral("address:port"), QStringLiteral("127.0.0.1:54321"));
    QCommandLineOption dataDir(QStringLiteral("data-dir"),
                               QStringLiteral("Directory for the database, keys and files."),
                               QStringLiteral("dir"), defaultDataDir());
    QCommandLineOption database(QStringLiteral("database"),
                                QStringLiteral("postgres://user:password@host:port/db (default: "
                                               "SQLite in the data directory)."),
                                QStringLiteral("url"));
    parser.addOptions({listen, dataDir, database, help, version});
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
    if (positional.value(0) == QLatin1String("print-anon-key")) {
        QString error;
        const auto secret = TokenService::loadOrCreateSecret(parser.value(dataDir), &error);
        if (!secret)
            return fail(error);
        QTextStream(stdout) << TokenService::anonKeyFor(*secret) << Qt::endl;
        return 0;
    }
    if (!positional.isEmpty())
        return usageError(QStringLiteral("unknown command '%1'").arg(positional.first()));

    ServerOptions options;
    const QString listenValue = parser.value(listen);
    const qsizetype colon = listenValue.lastIndexOf(u':');
    bool portOk = false;
    const uint port = colon > 0 ? listenValue.mid(colon + 1).toUInt(&portOk) : 0;
    QString host = colon > 0 ? listenValue.left(colon) : QString();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    if (!portOk || port > 65535 || !options.address.setAddress(host))
        return fail(
            QStringLiteral("Invalid --listen value %1 (expected address:port)").arg(listenValue));
    options.port = quint16(port);
    options.dataDir = parser.value(dataDir);
    options.databaseUrl = parser.value(database);

    QTextStream(stdout) << "tolvan-server " << protocol::ReleaseVersion << " (service protocol "
                        << protocol::Version << ") starting" << Qt::endl;
    Server server;
    if (auto error = server.start(options))
        return fail(*error);
    QTextStream(stdout) << "Database: " << server.database().description() << Qt::endl;
    QTextStream(stdout) << "Listening on http://" << options.address.toString() << ':'
                        << server.port() << Qt::endl;

    // SIGINT/SIGTERM end the event loop so the database closes cleanly.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
            char byte;
            [[maybe_unused]] auto r = ::read(signalPipe[0], &byte, 1);
            QCoreApplication::quit();
        });
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    return app.exec();
}
