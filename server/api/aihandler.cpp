/*
 * Serves a user's assistant conversations over the API: listing them, paging their messages,
 * deleting one, and sending a message whose answer streams back as server-sent events. send checks
 * the request and stores the user message, plus a new conversation when none is named, in one
 * transaction. It then returns a chunked stream whose callback creates an Exchange. An Exchange
 * either plays a locally generated reply piece by piece on a timer, or posts the history to the
 * configured gateway and relays its streamed deltas. It ends in complete, which stores the answer
 * and writes a "done" event, or in fail, which writes an "error" event. m_running counts live
 * exchanges per user and caps new sends.
 */
#include "aihandler.h"

#include "../config/serviceconfig.h"
#include "../storage/database.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "userviews.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

Q_LOGGING_CATEGORY(lcAi, "tolvan.ai")

namespace tolvan::server {

const char *const AiHandler::kDefaultModel = "anthropic/claude-4.5-sonnet";

namespace {

// Passed to setTransferTimeout, which aborts a request only after this long with no data moving,
// so a long answer that keeps streaming is not cut off.
constexpr int kGatewayIdleTimeoutMs = 60000;
// Applies to a model id given by the client in send; the default model is not checked against it.
constexpr int kMaxModelLength = 100;
const QString kLocalName = QStringLiteral("Tolvan AI");
const QString kLocalPersona =
    QStringLiteral("the offline assistant of Tolvan Messenger, answering without any gateway");

// camelCase's form of the row, without the owner's id.
QJsonObject conversationForm(const QJsonObject &row)
{
    QJsonObject conversation = camelCase(row);
    conversation.remove(QStringLiteral("userId"));
    return conversation;
}

// The internal ordering number is dropped and the creation time is renamed to timestamp, so
// clients order messages by the order of the list they receive.
QJsonObject messageForm(const QJsonObject &row)
{
    QJsonObject message = camelCase(row);
    message.remove(QStringLiteral("seq"));
    message.insert(QStringLiteral("timestamp"), message.take(QStringLiteral("createdAt")));
    return message;
}

// The blank line closes the event, so a reader can split the stream on "\n\n".
QByteArray sseEvent(const QJsonObject &object)
{
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\n\n";
}

/// Sources a gateway attached to a streamed piece: OpenAI-style `annotations` with
/// `url_citation`, or a plain `citations` list of addresses.
void collectSources(const QJsonObject &chunk, QJsonArray &sources, QSet<QString> &seen)
{
    // Skips empty addresses, addresses already taken for this answer, and addresses
    // validate::isLinkableUrl rejects. `seen` lives in the Exchange, so duplicates are dropped
    // across all streamed pieces. A missing title shows the address instead.
    const auto add = [&](const QString &url, const QString &title) {
        if (url.isEmpty() || seen.contains(url) || !validate::isLinkableUrl(url))
            return;
        seen.insert(url);
        sources.append(QJsonObject{{QStringLiteral("title"), title.isEmpty() ? url : title},
                                   {QStringLiteral("url"), url}});
    };
    // Only the first choice is read. Both a streamed delta and a whole message may carry
    // annotations, so both are scanned.
    const QJsonObject choice = chunk.value(QLatin1String("choices")).toArray().first().toObject();
    for (const char *part : {"delta", "message"}) {
        const QJsonArray annotations = choice.value(QLatin1String(part))
                                           .toObject()
                                           .value(QLatin1String("annotations"))
                                           .toArray();
        for (const QJsonValue &value : annotations) {
            const QJsonObject citation =
                value.toObject().value(QLatin1String("url_citation")).toObject();
            add(citation.value(QLatin1String("url")).toString(),
                citation.value(QLatin1String("title")).toString());
        }
    }
    // Entries of the plain list have no title, so add falls back to the address.
    for (const QJsonValue &value : chunk.value(QLatin1String("citations")).toArray())
        add(value.toString(), {});
}

} // namespace

/// One answer being streamed to one client.
class AiHandler::Exchange : public QObject
{
public:
    // The Exchange is a child of its owner, so ~AiHandler can find and delete it. The client-gone
    // callback holds a QPointer, so a call that arrives after the Exchange is deleted does
    // nothing.
    Exchange(AiHandler &owner, std::shared_ptr<ResponseStream> stream, QString userId,
             QJsonObject conversation, bool isNew, QJsonObject userMessage, QString model,
             bool webSearch)
        : QObject(&owner), m_owner(owner), m_stream(std::move(stream)), m_userId(std::move(userId)),
          m_conversation(std::move(conversation)), m_isNew(isNew),
          m_userMessage(std::move(userMessage)), m_model(std::move(model)), m_webSearch(webSearch)
    {
        ++m_owner.m_running[m_userId];
        m_stream->setOnClientGone([self = QPointer<Exchange>(this)] {
            if (self)
                self->abandon();
        });
    }
    // Removing the entry at zero keeps users with nothing running out of the map.
    ~Exchange() override
    {
        if (--m_owner.m_running[m_userId] <= 0)
            m_owner.m_running.remove(m_userId);
    }

    void start()
    {
        // Only a new conversation announces itself first, so the client learns its id before any
        // chunk arrives.
        if (m_isNew)
            m_stream->write(sseEvent({{QStringLiteral("type"), QStringLiteral("conversation")},
                                      {QStringLiteral("conversation"), m_conversation}}));
        try {
            if (m_owner.m_gateway.url.isEmpty())
                answerLocally();
            else
                askGateway();
        } catch (const DatabaseError &) {
            // A DatabaseError, such as one from the history query in askGateway, reaches the
            // client as an error event instead of leaving the stream open.
            fail(QStringLiteral("Internal server error"));
        }
    }

private:
    QString conversationId() const { return m_conversation.value(QLatin1String("id")).toString(); }

    void chunk(const QString &text)
    {
        // Empty deltas and pieces that arrive after the exchange ended are dropped. m_text gathers
        // exactly what the client was sent, and complete stores that text.
        if (text.isEmpty() || m_finished)
            return;
        m_text += text;
        m_stream->write(sseEvent(
            {{QStringLiteral("type"), QStringLiteral("chunk")}, {QStringLiteral("chunk"), text}}));
    }

    void answerLocally()
    {
        m_responder = QStringLiteral("local");
        const QString reply =
            m_owner.m_local.reply(kLocalPersona, kLocalName,
                                  m_userMessage.value(QLatin1String("content")).toString(), {});
        // Each piece is one word plus the whitespace after it, so "Hi  there" becomes "Hi  " and
        // "there". Joining the pieces gives back the reply without any leading whitespace.
        static const QRegularExpression piece(QStringLiteral("\\S+\\s*"));
        auto it = piece.globalMatch(reply);
        while (it.hasNext())
            m_pieces.append(it.next().captured());
        auto *timer = new QTimer(this);
        timer->setInterval(m_owner.m_pieceIntervalMs);
        // The timer is a child of the Exchange and dies with it. The tick that finds no pieces
        // left stops the timer and completes, so completion comes one interval after the last
        // piece.
        connect(timer, &QTimer::timeout, this, [this, timer] {
            if (m_pieces.isEmpty()) {
                timer->stop();
                complete();
                return;
            }
            chunk(m_pieces.takeFirst());
        });
        timer->start();
    }

    void askGateway()
    {
        m_responder = QStringLiteral("gateway");
        QJsonArray history;
        // The user message was committed in send before the stream began, so it is the newest row
        // here. Reading newest-first with LIMIT and then walking backwards sends the last
        // kHistoryMessages messages oldest-first.
        const QList<QJsonObject> recent = m_owner.m_services.db.select(
            QStringLiteral("SELECT role, content FROM ai_messages WHERE conversation_id = ? "
                           "ORDER BY seq DESC LIMIT ?"),
            {conversationId(), kHistoryMessages});
        // Any role other than "user" is sent to the gateway as "assistant".
        for (auto row = recent.crbegin(); row != recent.crend(); ++row)
            history.append(
                QJsonObject{{QStringLiteral("role"),
                             row->value(QLatin1String("role")).toString() == QLatin1String("user")
                                 ? QStringLiteral("user")
                                 : QStringLiteral("assistant")},
                            {QStringLiteral("content"), row->value(QLatin1String("content"))}});
        QJsonObject body{{QStringLiteral("model"), m_model},
                         {QStringLiteral("messages"), history},
                         {QStringLiteral("stream"), true}};
        // The web plugin is requested only when the client asked for it and the configuration
        // names the plugin mode; otherwise the flag has no effect.
        if (m_webSearch && m_owner.m_gateway.webSearchPlugin)
            body.insert(QStringLiteral("plugins"),
                        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("web")}}});
        QNetworkRequest request{QUrl(m_owner.m_gateway.url)};
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/json"));
        request.setRawHeader("Accept", "text/event-stream");
        // The Authorization header is sent only when a key is configured.
        if (!m_owner.m_gateway.key.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + m_owner.m_gateway.key);
        request.setTransferTimeout(kGatewayIdleTimeoutMs);
        m_reply =
            m_owner.m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { readGateway(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { gatewayFinished(); });
    }

    void readGateway()
    {
        if (!m_reply)
            return;
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Once the gateway answers with an error status, the body is kept as failure detail
        // instead of being parsed as events. Each read adds at most 4096 bytes.
        if (status >= 300) {
            m_failureBody += m_reply->readAll().left(4096);
            return;
        }
        m_buffer += m_reply->readAll();
        qsizetype end;
        // Only complete lines are handled. A trailing partial line stays in m_buffer until the
        // next read completes it.
        while ((end = m_buffer.indexOf('\n')) >= 0) {
            const QByteArray line = m_buffer.left(end).trimmed();
            m_buffer.remove(0, end + 1);
            // Blank lines, comments and other event fields carry no data and are skipped.
            if (!line.startsWith("data:"))
                continue;
            const QByteArray data = line.mid(5).trimmed();
            if (data == "[DONE]") {
                m_gatewayDone = true;
                continue;
            }
            // Text that is not a JSON object gives an empty object, which yields no sources and no
            // chunk.
            const QJsonObject piece = QJsonDocument::fromJson(data).object();
            // A reported error is only recorded here; gatewayFinished turns it into the failure
            // message once the reply ends.
            if (piece.contains(QLatin1String("error"))) {
                m_gatewayError = piece.value(QLatin1String("error"))
                                     .toObject()
                                     .value(QLatin1String("message"))
                                     .toString();
                if (m_gatewayError.isEmpty())
                    m_gatewayError = QStringLiteral("the gateway reported an error");
                continue;
            }
            collectSources(piece, m_sources, m_seenSources);
            const QJsonObject choice =
                piece.value(QLatin1String("choices")).toArray().first().toObject();
            chunk(choice.value(QLatin1String("delta"))
                      .toObject()
                      .value(QLatin1String("content"))
                      .toString());
        }
    }

    void gatewayFinished()
    {
        if (!m_reply)
            return;
        // Drains any bytes that arrived with the finished signal before the reply's status and
        // error text are read and the reply is released.
        readGateway();
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const bool failed = m_reply->error() != QNetworkReply::NoError || status >= 300;
        const QString networkError = m_reply->errorString();
        m_reply->deleteLater();
        // With m_reply cleared, a late readyRead or a second finished returns at once.
        m_reply = nullptr;
        // Failures are ranked: an error the gateway reported in the stream, then an HTTP or
        // network failure, then an empty answer. A refused connection has status 0 and reads
        // "(unreachable)"; a 503 without a JSON message reads "(HTTP 503)".
        if (!m_gatewayError.isEmpty())
            return fail(QStringLiteral("The AI service could not answer: %1").arg(m_gatewayError));
        if (failed) {
            qCWarning(lcAi).noquote() << "AI gateway request failed:" << status << networkError;
            const QString detail = QJsonDocument::fromJson(m_failureBody)
                                       .object()
                                       .value(QLatin1String("error"))
                                       .toObject()
                                       .value(QLatin1String("message"))
                                       .toString();
            return fail(detail.isEmpty()
                            ? QStringLiteral("The AI service could not answer (%1)")
                                  .arg(status ? QStringLiteral("HTTP %1").arg(status)
                                              : QStringLiteral("unreachable"))
                            : QStringLiteral("The AI service could not answer: %1").arg(detail));
        }
        if (m_text.trimmed().isEmpty())
            return fail(QStringLiteral("The AI service sent an empty answer"));
        complete();
    }

    void complete()
    {
        // The guard makes complete, fail and abandon mutually exclusive, so at most one closing
        // event is written.
        if (m_finished)
            return;
        // The responder ("local" or "gateway") and the model are stored with the answer. Sources
        // are added only when the gateway gave some.
        QJsonObject metadata{{QStringLiteral("model"), m_model},
                             {QStringLiteral("responder"), m_responder}};
        if (!m_sources.isEmpty())
            metadata.insert(QStringLiteral("sources"), m_sources);
        const QString now = nowIso();
        const QJsonObject row{{QStringLiteral("id"), newId()},
                              {QStringLiteral("conversation_id"), conversationId()},
                              {QStringLiteral("seq"), nextSequence()},
                              {QStringLiteral("role"), QStringLiteral("assistant")},
                              {QStringLiteral("content"), m_text},
                              {QStringLiteral("metadata"), metadata},
                              {QStringLiteral("created_at"), now}};
        try {
            Database &db = m_owner.m_services.db;
            Transaction tx(db);
            // A false result from the update is treated as the conversation having been removed
            // meanwhile. The transaction is left uncommitted and no answer row is written.
            if (!tx.update(QStringLiteral("ai_conversations"), conversationId(),
                           QJsonObject{{QStringLiteral("updated_at"), now}}))
                return fail(QStringLiteral("The conversation was deleted"));
            tx.insert(QStringLiteral("ai_messages"), row);
            tx.commit();
        } catch (const DatabaseError &) {
            qCWarning(lcAi) << "Failed to store an AI answer";
            return fail(QStringLiteral("Failed to store the answer"));
        }
        // The done event repeats the stored user message and the conversation's title, so a client
        // that missed the earlier events can still show the whole exchange.
        m_stream->write(
            sseEvent({{QStringLiteral("type"), QStringLiteral("done")},
                      {QStringLiteral("done"), true},
                      {QStringLiteral("message"), messageForm(row)},
                      {QStringLiteral("userMessage"), m_userMessage},
                      {QStringLiteral("conversationId"), conversationId()},
                      {QStringLiteral("title"), m_conversation.value(QLatin1String("title"))}}));
        finish();
    }

    void fail(const QString &error)
    {
        if (m_finished)
            return;
        // The conversation id lets the client tie the error to a conversation, even one created by
        // this very send.
        m_stream->write(sseEvent({{QStringLiteral("type"), QStringLiteral("error")},
                                  {QStringLiteral("error"), error},
                                  {QStringLiteral("conversationId"), conversationId()}}));
        finish();
    }

    void finish()
    {
        m_finished = true;
        m_stream->close();
        // The delete is deferred because finish runs inside a timer or reply slot of this object.
        // Deleting it at once would destroy the object whose code is still running.
        deleteLater();
    }

    /// The client went away: stop the work and store nothing more.
    void abandon()
    {
        if (m_finished)
            return;
        m_finished = true;
        // The reply is disconnected before abort, because abort emits finished, and
        // gatewayFinished would otherwise write to a client that is gone. The stream is left
        // unclosed, and a local timer dies with the Exchange.
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
            m_reply->deleteLater();
            m_reply = nullptr;
        }
        deleteLater();
    }

    // Stays valid because every Exchange is a child of its owner and is deleted in ~AiHandler.
    AiHandler &m_owner;
    std::shared_ptr<ResponseStream> m_stream;
    QString m_userId;
    QJsonObject m_conversation;
    bool m_isNew;
    QJsonObject m_userMessage;
    QString m_model;
    bool m_webSearch;
    // "local" or "gateway"; stored in the answer's metadata.
    QString m_responder;
    QString m_text;
    // Local reply pieces not yet sent; the timer takes one per tick.
    QStringList m_pieces;
    QNetworkReply *m_reply = nullptr;
    // Holds the gateway's last line until its line end arrives.
    QByteArray m_buffer;
    QByteArray m_failureBody;
    // Set from an in-stream error object; it outranks any HTTP failure in gatewayFinished.
    QString m_gatewayError;
    bool m_gatewayDone = false;
    QJsonArray m_sources;
    QSet<QString> m_seenSources;
    // Set once by finish or abandon; afterwards chunks, completion and failures are ignored.
    bool m_finished = false;
};

AiHandler::AiHandler(Services &services, QObject *parent)
    : QObject(parent), m_services(services), m_network(new QNetworkAccessManager(this))
{
    const ServiceConfig &config = services.config;
    QString base = config.text(Setting::AiBaseUrl);
    // Trailing slashes are stripped before the path is appended, so ".../v1/" and ".../v1" both
    // end in ".../v1/chat/completions". An empty base leaves the url empty, and every answer then
    // comes from the local responder.
    while (base.endsWith(u'/'))
        base.chop(1);
    if (!base.isEmpty())
        m_gateway.url = base + QStringLiteral("/chat/completions");
    m_gateway.key = config.text(Setting::AiApiKey).toUtf8();
    // Any setting text other than "plugin" disables the web-search plugin.
    m_gateway.webSearchPlugin = config.text(Setting::AiWebSearch) == QLatin1String("plugin");
    m_pieceIntervalMs = config.number(Setting::AiLocalPieceMs);
}

AiHandler::~AiHandler()
{
    // Answers still running go first: they count themselves out of m_running.
    const QObjectList kids = children();
    // The exchanges are deleted here while m_running still exists. After this body, the members
    // are destroyed before ~QObject deletes the remaining children, so the exchange destructors
    // would then touch a destroyed map. The list is copied first because each delete removes an
    // entry from children().
    for (QObject *child : kids)
        if (auto *exchange = dynamic_cast<Exchange *>(child))
            delete exchange;
}

void AiHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("GET", QStringLiteral("/api/ai/conversations"), A::User,
            [this](const ApiRequest &r) { return list(r); });
    api.add("GET", QStringLiteral("/api/ai/conversations/:id/messages"), A::User,
            [this](const ApiRequest &r) { return messages(r); });
    api.add("DELETE", QStringLiteral("/api/ai/conversations/:id"), A::User,
            [this](const ApiRequest &r) { return remove(r); });
    api.add("POST", QStringLiteral("/api/ai/messages"), A::User,
            [this](const ApiRequest &r) { return send(r); });
    // Whether answers come from a model: without a gateway the local responder writes them,
    // whatever model is chosen, and the app says so.
    api.add("GET", QStringLiteral("/api/ai/status"), A::User, [this](const ApiRequest &) {
        // The url alone decides the responder, which matches the choice start makes for each
        // answer.
        return reply::ok(QJsonObject{{QStringLiteral("gatewayConfigured"), !m_gateway.url.isEmpty()},
                                     {QStringLiteral("responder"), m_gateway.url.isEmpty()
                                                                       ? QStringLiteral("local")
                                                                       : QStringLiteral("gateway")}});
    });
}

QString AiHandler::titleFor(const QString &message)
{
    // Runs of whitespace become single spaces first, so the length check and the word cut see the
    // text as displayed.
    const QString text = message.simplified();
    if (text.isEmpty())
        return QStringLiteral("New conversation");
    if (text.size() <= kMaxTitleLength)
        return text;
    QString title = text.left(kMaxTitleLength);
    const qsizetype space = title.lastIndexOf(u' ');
    // A space in the second half of the cut text ends the title at a whole word. With no such
    // space, the title is cut mid-word. Either way "..." is appended.
    if (space >= kMaxTitleLength / 2)
        title.truncate(space);
    return title.trimmed() + QStringLiteral("...");
}

std::optional<QJsonObject> AiHandler::ownConversation(const QString &id, const QString &userId)
{
    // An id that is not a UUID returns nothing without a query. The user_id condition makes
    // another user's conversation read as not found.
    if (!validate::isUuid(id))
        return std::nullopt;
    return m_services.db.selectOne(
        QStringLiteral("SELECT * FROM ai_conversations WHERE id = ? AND user_id = ?"),
        {id, userId});
}

HttpResponse AiHandler::list(const ApiRequest &request)
{
    QJsonArray conversations;
    // Most recently updated first; id breaks ties so equal times keep a stable order.
    for (const QJsonObject &row :
         m_services.db.select(QStringLiteral("SELECT * FROM ai_conversations WHERE user_id = ? "
                                             "ORDER BY updated_at DESC, id"),
                              {request.user.id}))
        conversations.append(conversationForm(row));
    return reply::ok(QJsonObject{{QStringLiteral("conversations"), conversations}});
}

HttpResponse AiHandler::messages(const ApiRequest &request)
{
    const QString id = request.params.value(0);
    if (!ownConversation(id, request.user.id))
        return reply::error(404, QStringLiteral("Conversation not found"));
    int limit = kDefaultPageSize;
    const QString limitText = request.http.query.queryItemValue(QStringLiteral("limit"));
    if (!limitText.isEmpty()) {
        bool ok = false;
        limit = limitText.toInt(&ok);
        // "0", "-3" and "abc" are rejected. A larger number such as 5000 is quietly lowered to
        // kMaxPageSize.
        if (!ok || limit < 1)
            return reply::error(400, QStringLiteral("limit must be a positive whole number"));
        limit = std::min(limit, kMaxPageSize);
    }
    // The newest `limit` messages, oldest first.
    const QList<QJsonObject> rows = m_services.db.select(
        QStringLiteral("SELECT * FROM ai_messages WHERE conversation_id = ? ORDER BY seq DESC "
                       "LIMIT ?"),
        {id, limit});
    QJsonArray list;
    // The rows come newest-first because of the LIMIT, and walking them backwards returns them
    // oldest-first.
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        list.append(messageForm(*it));
    return reply::ok(QJsonObject{{QStringLiteral("messages"), list}});
}

HttpResponse AiHandler::remove(const ApiRequest &request)
{
    const QString id = request.params.value(0);
    if (!ownConversation(id, request.user.id))
        return reply::error(404, QStringLiteral("Conversation not found"));
    Database &db = m_services.db;
    Transaction tx(db);
    // The messages and the conversation are removed in one transaction, so a failure keeps both.
    // An answer still streaming for this conversation then fails in complete.
    db.exec(QStringLiteral("DELETE FROM ai_messages WHERE conversation_id = ?"), {id});
    tx.remove(QStringLiteral("ai_conversations"), id);
    tx.commit();
    return reply::ok(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("deleted"), true}});
}

HttpResponse AiHandler::send(const ApiRequest &request)
{
    const QString me = request.user.id;
    const QJsonObject &body = request.body;
    const QJsonValue contentValue = body.value(QLatin1String("content"));
    if (!contentValue.isString() || contentValue.toString().trimmed().isEmpty())
        return reply::error(400, QStringLiteral("Message content cannot be empty"));
    const QString content = contentValue.toString().trimmed();
    // The length is counted after trimming, in UTF-16 units.
    if (content.size() > kMaxContentLength)
        return reply::error(413, QStringLiteral("Message is too long (at most 10000 characters)"));
    const QJsonValue modelValue = body.value(QLatin1String("model"));
    QString model = QLatin1String(kDefaultModel);
    // An absent or null model means the default. Any other value must be a string of up to
    // kMaxModelLength characters from the pattern. A non-string's toString() is empty and is
    // rejected by the isString test.
    if (!modelValue.isUndefined() && !modelValue.isNull()) {
        static const QRegularExpression modelPattern(QStringLiteral("^[A-Za-z0-9._:/-]+$"));
        model = modelValue.toString();
        if (!modelValue.isString() || model.size() > kMaxModelLength ||
            !modelPattern.match(model).hasMatch())
            return reply::error(400, QStringLiteral("model must be a model id"));
    }
    const QJsonValue webSearchValue = body.value(QLatin1String("webSearchEnabled"));
    if (!webSearchValue.isUndefined() && !webSearchValue.isNull() && !webSearchValue.isBool())
        return reply::error(400, QStringLiteral("webSearchEnabled must be true or false"));
    // An absent or null flag reads as false.
    const bool webSearch = webSearchValue.toBool(false);
    // The cap is checked before anything is written, so a refused send stores nothing.
    if (m_running.value(me) >= kMaxRunningPerUser)
        return reply::error(
            429, QStringLiteral("Please wait for the answers in progress before sending more"));

    const QJsonValue idValue = body.value(QLatin1String("conversationId"));
    Database &db = m_services.db;
    const QString now = nowIso();
    QJsonObject conversation;
    bool isNew = false;
    // An empty-string id also starts a new conversation, titled from the trimmed content.
    if (idValue.isUndefined() || idValue.isNull() ||
        (idValue.isString() && idValue.toString().isEmpty())) {
        isNew = true;
        conversation = QJsonObject{{QStringLiteral("id"), newId()},
                                   {QStringLiteral("user_id"), me},
                                   {QStringLiteral("title"), titleFor(content)},
                                   {QStringLiteral("model"), model},
                                   {QStringLiteral("created_at"), now},
                                   {QStringLiteral("updated_at"), now}};
    } else {
        // A non-string id reads as empty text, fails the UUID check and answers 404.
        const auto existing = ownConversation(idValue.toString(), me);
        if (!existing)
            return reply::error(404, QStringLiteral("Conversation not found"));
        conversation = *existing;
    }
    const QJsonObject userRow{
        {QStringLiteral("id"), newId()},
        {QStringLiteral("conversation_id"), conversation.value(QLatin1String("id"))},
        {QStringLiteral("seq"), nextSequence()},
        {QStringLiteral("role"), QStringLiteral("user")},
        {QStringLiteral("content"), content},
        {QStringLiteral("metadata"), QJsonObject()},
        {QStringLiteral("created_at"), now}};
    {
        Transaction tx(db);
        // For an existing conversation only updated_at changes; a new one is inserted whole.
        if (isNew)
            tx.insert(QStringLiteral("ai_conversations"), conversation);
        else
            tx.update(QStringLiteral("ai_conversations"),
                      conversation.value(QLatin1String("id")).toString(),
                      QJsonObject{{QStringLiteral("updated_at"), now}});
        tx.insert(QStringLiteral("ai_messages"), userRow);
        tx.commit();
    }
    // Copies the new updated_at into the local conversation, so the object sent to the client
    // matches the stored row.
    conversation.insert(QStringLiteral("updated_at"), now);
    const QJsonObject conversationApi = conversationForm(conversation);
    const QJsonObject userMessage = messageForm(userRow);
    const QPointer<AiHandler> self(this);
    return HttpResponse::chunkedStream(200, "text/event-stream; charset=utf-8",
                                       [self, me, conversationApi, isNew, userMessage, model,
                                        webSearch](std::shared_ptr<ResponseStream> stream) {
                                           // The callback may run after the handler is gone. The
                                           // QPointer catches that, and the stream is closed
                                           // without an answer.
                                           if (!self) {
                                               stream->close();
                                               return;
                                           }
                                           // The Exchange manages its own life: it is parented to
                                           // the handler and deletes itself when it finishes or is
                                           // abandoned.
                                           auto *exchange = new Exchange(
                                               *self, std::move(stream), me, conversationApi, isNew,
                                               userMessage, model, webSearch);
                                           exchange->start();
                                       });
}

} // namespace tolvan::server
