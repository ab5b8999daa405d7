#pragma once

#include "localresponder.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

class QNetworkAccessManager;

namespace tolvan::server {

class Database;
class Directory;
class ServiceConfig;

/// The AI users of the service. Seeds them at first start, lists them, and answers a message sent
/// to a bot with a reply in the same conversation after a short, natural delay. Replies come from
/// an OpenAI-compatible chat-completions gateway when TOLVAN_AI_BASE_URL is set (with
/// TOLVAN_AI_API_KEY and TOLVAN_AI_MODEL), and from the built-in local responder otherwise or when
/// the gateway fails.
class BotService : public QObject
{
    Q_OBJECT
public:
    BotService(Database &db, Directory &directory, const ServiceConfig &config,
               QObject *parent = nullptr);

    void seed();
    QList<QJsonObject> bots();
    void messageSent(const QString &conversationId, const QString &senderId,
                     const QJsonObject &message);

    /// Base delay before a reply; the reply's length adds typing time up to kMaxDelayMs.
    static constexpr int kMinDelayMs = 700;
    static constexpr int kMaxDelayMs = 2500;

signals:
    void replied(const QString &conversationId, const QJsonObject &message);

private:
    struct Persona
    {
        QString username;
        QString displayName;
        QString personalMessage;
        QString description;
    };
    static const QList<Persona> &personas();
    const Persona *personaFor(const QString &username) const;
    void postReply(const QString &conversationId, const QString &botId, const QString &text,
                   qint64 startedMs);
    void askGateway(const QString &conversationId, const QString &botId, const Persona &persona,
                    const QString &fallback, qint64 startedMs);

    Database &m_db;
    Directory &m_directory;
    LocalResponder m_local;
    QNetworkAccessManager *m_network = nullptr;
    QString m_gatewayUrl;
    QString m_gatewayKey;
    QString m_gatewayModel;
};

} // namespace tolvan::server
