#pragma once

#include "config/serviceconfig.h"
#include "http/tlsfiles.h"

#include <memory>
#include <optional>
#include <QHostAddress>
#include <QObject>
#include <QString>

namespace tolvan::server {

class Database;
class TokenService;
class BotService;
class RealtimeHub;
class FileTransferHandler;
class MessageHandler;

struct ServerOptions
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 54321; // 0 picks a free port
    QString dataDir;
    QString databaseUrl; // empty: SQLite in dataDir
    TlsFiles tls;        // both files given: HTTPS and WSS on the port
    /// Plain HTTP on an address other than loopback (a TLS-terminating proxy is in front).
    bool insecureListen = false;
    /// Every other setting; without one, the defaults and the environment.
    std::optional<ServiceConfig> config;

    /// The options of a configuration's [service] settings.
    static ServerOptions fromConfig(const ServiceConfig &config);
};

/// The whole service on one port: the service API under /api/, the session endpoints under
/// /auth/v1/ and the realtime hub under /realtime/v1/websocket.
class Server : public QObject
{
    Q_OBJECT
public:
    explicit Server(QObject *parent = nullptr);
    ~Server() override;

    /// Opens storage, loads or creates the signing secret, seeds the bots and binds. Returns an
    /// error text on failure.
    std::optional<QString> start(const ServerOptions &options);
    /// Reads the TLS certificate and key files again; connections accepted from now on use
    /// them, open ones keep theirs. On failure the service keeps what it had.
    std::optional<QString> reloadTls();
    bool isTls() const;
    quint16 port() const { return m_port; }
    QString anonKey() const;

    Database &database();
    TokenService &tokens();
    BotService &bots();
    RealtimeHub &realtime();
    FileTransferHandler &fileTransfers();
    MessageHandler &messages();

private:
    struct Private;
    std::unique_ptr<Private> d;
    quint16 m_port = 0;
};

} // namespace tolvan::server
