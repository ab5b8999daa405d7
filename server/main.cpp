#include "api/tokenservice.h"
#include "server.h"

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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tolvan-server"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tolvan Messenger local service"));
    parser.addHelpOption();
    parser.addPositionalArgument(QStringLiteral("command"),
                                 QStringLiteral("Optional: print-anon-key"));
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
    parser.addOptions({listen, dataDir, database});
    parser.process(app);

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
        return fail(QStringLiteral("Unknown command: %1").arg(positional.first()));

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

    Server server;
    if (auto error = server.start(options))
        return fail(*error);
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
