// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The shared preamble of the service load tools: a tolvan-server child process on a random
// loopback port with a fresh data directory, and users registered in pairs, each pair contacts of
// each other with one conversation.

#include <memory>
#include <optional>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

namespace tolvan::bench {

/// A registered load user. Users 2k and 2k+1 share `conversationId`.
struct LoadUser
{
    QByteArray token;
    QString id;
    QString email;
    QString conversationId;
};

class LoadService
{
public:
    LoadService();
    ~LoadService();

    /// Starts `serverPath` (request logging off) on SQLite, or on `databaseUrl` when it is not
    /// empty; `instances` processes share the database and the data directory (PostgreSQL only
    /// for more than one). Returns an error text on failure.
    std::optional<QString> start(const QString &serverPath, const QString &databaseUrl = {},
                                 int instances = 1);
    QString baseUrl() const { return m_baseUrls.value(0); }
    /// The base URL of each instance.
    QStringList baseUrls() const { return m_baseUrls; }
    /// The anonymous key of the data directory (for the realtime endpoint).
    QString anonKey() const;

    /// One blocking request; the `data` member of the reply envelope (empty on failure).
    QJsonObject call(const QByteArray &method, const QString &path, const QJsonObject &body = {},
                     const QByteArray &token = {});

    /// Registers `count` users (rounded down to pairs, at least two) named `prefix`0, `prefix`1, …
    /// with several sign-ups in flight at once, then makes each pair contacts sharing one
    /// conversation. Returns an empty list when a step fails.
    std::vector<LoadUser> pairedUsers(const QString &prefix, int count);

    void stop();

    /// CPU time (user and system, all threads) the service processes have used so far, in
    /// milliseconds; -1 where the system does not say (read from /proc).
    qint64 serverCpuMs() const;
    /// The same for this process.
    static qint64 ownCpuMs();

private:
    QTemporaryDir m_dataDir;
    QString m_serverPath;
    std::vector<std::unique_ptr<QProcess>> m_servers;
    QStringList m_baseUrls;
    std::vector<std::unique_ptr<QNetworkAccessManager>> m_managers;
};

} // namespace tolvan::bench
