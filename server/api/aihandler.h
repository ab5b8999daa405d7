#pragma once

#include "../bots/localresponder.h"
#include "apicontext.h"

#include <QHash>
#include <QObject>

class QNetworkAccessManager;

namespace tolvan::server {

/// The AI chat panel's conversations: each user's own list of conversations with a language
/// model, their messages, and the streamed answer to a new message.
///
/// `POST /api/ai/messages` stores the user's message (creating the conversation and its title
/// when none is given) and answers with a server-sent event stream: a `conversation` event for a
/// new conversation, `chunk` events with pieces of the answer, then `done` with the stored
/// `message`, the `userMessage`, `conversationId` and `title`, or an `error`. Answers come from
/// the OpenAI-compatible gateway of TOLVAN_AI_BASE_URL when set, else from the local responder,
/// streamed in pieces. When the client goes away the answer is abandoned and nothing more is
/// stored.
class AiHandler : public QObject
{
    Q_OBJECT
public:
    explicit AiHandler(Services &services, QObject *parent = nullptr);
    ~AiHandler() override;
    void registerRoutes(ApiRoutes &api);

    static constexpr int kDefaultPageSize = 50;
    static constexpr int kMaxPageSize = 100;
    static constexpr int kMaxContentLength = 10000;
    static constexpr int kMaxTitleLength = 40;
    static constexpr int kHistoryMessages = 20;
    /// Answers one user may have running at a time.
    static constexpr int kMaxRunningPerUser = 3;
    static const char *const kDefaultModel;

    /// A conversation title made from the first message: its first words, at most
    /// kMaxTitleLength characters.
    static QString titleFor(const QString &message);

    struct Gateway
    {
        QString url; // …/chat/completions
        QByteArray key;
        bool webSearchPlugin = false; // pass web search on as the "web" plugin
    };

private:
    class Exchange;
    friend class Exchange;

    HttpResponse list(const ApiRequest &request);
    HttpResponse messages(const ApiRequest &request);
    HttpResponse remove(const ApiRequest &request);
    HttpResponse send(const ApiRequest &request);

    std::optional<QJsonObject> ownConversation(const QString &id, const QString &userId);

    Services &m_services;
    LocalResponder m_local;
    QNetworkAccessManager *m_network = nullptr;
    Gateway m_gateway;
    int m_pieceIntervalMs = 40;
    QHash<QString, int> m_running; // user id -> answers being streamed
};

} // namespace tolvan::server
