/*
 * Runs the AI users. seed inserts the fixed personas whose email is not yet in users, bots lists
 * every bot row, and messageSent answers a person's message in a conversation that has a bot. A
 * local reply is drafted first. With no gateway address it is posted directly; otherwise
 * askGateway sends recent history to the chat-completions endpoint and uses the local draft on
 * error or an empty answer. postReply delays the insert so the reply lands after a typing time
 * counted from when the message was handled, then emits replied with the stored message.
 */
#include "botservice.h"

#include "../api/conversationhandler.h"
#include "../api/userviews.h"
#include "../config/serviceconfig.h"
#include "../storage/database.h"
#include "../storage/directory.h"
#include "../util/clock.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <QUuid>

Q_LOGGING_CATEGORY(lcBots, "tolvan.bots")

namespace tolvan::server {

namespace {
// Transfer timeout for one gateway call; once it passes, the reply ends with an error and the
// local draft is posted.
constexpr int kGatewayTimeoutMs = 20000;
// How many of the conversation's newest messages are sent to the gateway as history.
constexpr int kHistoryMessages = 12;
} // namespace

const QList<BotService::Persona> &BotService::personas()
{
    static const QList<Persona> list{
        {QStringLiteral("tolvan_helper"), QStringLiteral("Tolvan Helper"),
         QStringLiteral("Ask me anything!"),
         QStringLiteral("a friendly, helpful assistant who answers briefly and clearly")},
        {QStringLiteral("poet_pixel"), QStringLiteral("Poet Pixel"),
         QStringLiteral("Rhymes on demand"),
         QStringLiteral("a playful poet who likes short rhymes and kind words")},
        {QStringLiteral("trivia_tove"), QStringLiteral("Trivia Tove"),
         QStringLiteral("Fun facts all day"),
         QStringLiteral("a cheerful trivia fan who loves sharing a surprising fact")},
    };
    return list;
}

BotService::BotService(Database &db, Directory &directory, const ServiceConfig &config,
                       QObject *parent)
    : QObject(parent), m_db(db), m_directory(directory), m_network(new QNetworkAccessManager(this))
{
    m_gatewayUrl = config.text(Setting::AiBaseUrl);
    // Trailing slashes are stripped so that appending "/chat/completions" never produces a double
    // slash.
    while (m_gatewayUrl.endsWith(u'/'))
        m_gatewayUrl.chop(1);
    m_gatewayKey = config.text(Setting::AiApiKey);
    m_gatewayModel = config.text(Setting::AiModel);
}

void BotService::seed()
{
    Transaction tx(m_db);
    const QString now = nowIso();
    for (const Persona &persona : personas()) {
        // A persona's email is its username at a fixed bot domain, and seeding is keyed on it: an
        // existing email skips the persona, so seed can run on every start.
        const QString email = persona.username + QStringLiteral("@bots.tolvan.local");
        if (m_db.selectOne(QStringLiteral("SELECT id FROM users WHERE email = ?"), {email}))
            continue;
        tx.insert(
            QStringLiteral("users"),
            QJsonObject{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                        {QStringLiteral("email"), email},
                        {QStringLiteral("username"), persona.username},
                        {QStringLiteral("display_name"), persona.displayName},
                        {QStringLiteral("personal_message"), persona.personalMessage},
                        {QStringLiteral("display_picture_url"),
                         QStringLiteral("generated-avatar:") + persona.displayName},
                        {QStringLiteral("presence_status"), QStringLiteral("online")},
                        {QStringLiteral("is_ai_bot"), true},
                        {QStringLiteral("password_hash"), QJsonValue::Null},
                        {QStringLiteral("last_seen"), now},
                        {QStringLiteral("created_at"), now},
                        {QStringLiteral("updated_at"), now}});
    }
    // Missing personas are inserted in one transaction; when none is missing the commit writes
    // nothing.
    tx.commit();
}

QList<QJsonObject> BotService::bots()
{
    QList<QJsonObject> list;
    for (const QJsonObject &row : m_db.select(
             QStringLiteral("SELECT %1 FROM users WHERE is_ai_bot = ? ORDER BY display_name")
                 .arg(users::publicColumns()),
             {true}))
        list.append(users::toApi(row, true));
    return list;
}

const BotService::Persona *BotService::personaFor(const QString &username) const
{
    // Returns a pointer into the static persona list, valid for the whole run; null for a bot that
    // is not one of the seeded personas.
    for (const Persona &persona : personas())
        if (persona.username == username)
            return &persona;
    return nullptr;
}

void BotService::messageSent(const QString &conversationId, const QString &senderId,
                             const QJsonObject &message)
{
    // Messages from bots are ignored, so bots never answer each other or themselves.
    if (m_directory.isBot(senderId))
        return;
    QJsonObject bot;
    // If several bots share the conversation, the last one listed answers; with none, nothing
    // happens.
    for (const QString &id : m_directory.participants(conversationId))
        if (id != senderId && m_directory.isBot(id))
            bot = m_directory.senderSummary(id).value_or(QJsonObject());
    if (bot.isEmpty())
        return;
    const QJsonObject sender = m_directory.senderSummary(senderId).value_or(QJsonObject());
    // Used for a bot with no matching persona; living only for this call is enough, because
    // askGateway reads it before returning and postReply never receives it.
    const Persona fallbackPersona{bot.value(QLatin1String("username")).toString(),
                                  bot.value(QLatin1String("display_name")).toString(),
                                  {},
                                  QStringLiteral("a friendly chat partner")};
    const Persona *persona = personaFor(bot.value(QLatin1String("username")).toString());
    if (!persona)
        persona = &fallbackPersona;

    QString content = message.value(QLatin1String("content")).toString();
    // A nudge is answered as if its text were *nudge*, whatever its content.
    if (message.value(QLatin1String("metadata")).toObject().value(QLatin1String("action")) ==
        QLatin1String("nudge"))
        content = QStringLiteral("*nudge*");
    // The local reply is always computed, because it also serves as the gateway's fallback.
    const QString local = m_local.reply(persona->description, persona->displayName, content,
                                        sender.value(QLatin1String("display_name")).toString());
    const QString botId = bot.value(QLatin1String("id")).toString();
    // Taken before any gateway call, so gateway latency counts toward the typing delay rather than
    // adding to it.
    const qint64 started = QDateTime::currentMSecsSinceEpoch();
    if (m_gatewayUrl.isEmpty())
        postReply(conversationId, botId, local, started);
    else
        askGateway(conversationId, botId, *persona, local, started);
}

void BotService::postReply(const QString &conversationId, const QString &botId, const QString &text,
                           qint64 startedMs)
{
    // 700 ms plus 20 ms per character, capped at 2500 ms: a 40-character reply gives 1500 ms, and
    // 90 characters or more give 2500 ms.
    const int typing = std::min(kMaxDelayMs, kMinDelayMs + int(text.size()) * 20);
    const qint64 elapsed = QDateTime::currentMSecsSinceEpoch() - startedMs;
    // Time already spent is subtracted; a gateway slower than the typing time posts at once.
    const int delay = int(std::max<qint64>(0, typing - elapsed));
    // The timer's context is this object, so the insert is dropped if the service is destroyed
    // first.
    QTimer::singleShot(delay, this, [this, conversationId, botId, text] {
        try {
            const QJsonObject message =
                ConversationHandler::insertMessage(m_db, m_directory, conversationId, botId, text,
                                                   QStringLiteral("text"), QJsonObject());
            emit replied(conversationId, message);
        } catch (const DatabaseError &) {
            qCWarning(lcBots) << "Failed to store bot reply";
        }
    });
}

void BotService::askGateway(const QString &conversationId, const QString &botId,
                            const Persona &persona, const QString &fallback, qint64 startedMs)
{
    QJsonArray history;
    // Newest messages first so LIMIT keeps the latest ones, then walked in reverse below so the
    // history runs oldest to newest.
    const QList<QJsonObject> recent = m_db.select(
        QStringLiteral("SELECT sender_id, content FROM messages WHERE conversation_id = ? ORDER BY "
                       "seq DESC LIMIT ?"),
        {conversationId, kHistoryMessages});
    for (auto it = recent.crbegin(); it != recent.crend(); ++it)
        history.append(QJsonObject{
            {QStringLiteral("role"), it->value(QLatin1String("sender_id")).toString() == botId
                                         ? QStringLiteral("assistant")
                                         : QStringLiteral("user")},
            {QStringLiteral("content"), it->value(QLatin1String("content")).toString()}});
    // The system prompt is prepended after the history is built, so it is always the first entry.
    history.prepend(QJsonObject{
        {QStringLiteral("role"), QStringLiteral("system")},
        {QStringLiteral("content"),
         QStringLiteral("You are %1, %2, chatting in a desktop instant messenger. Keep replies "
                        "short and conversational.")
             .arg(persona.displayName, persona.description)}});
    QNetworkRequest request(QUrl(m_gatewayUrl + QStringLiteral("/chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The Authorization header is sent only when a key is configured.
    if (!m_gatewayKey.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_gatewayKey.toUtf8());
    request.setTransferTimeout(kGatewayTimeoutMs);
    const QJsonObject body{{QStringLiteral("model"), m_gatewayModel},
                           {QStringLiteral("messages"), history},
                           {QStringLiteral("max_tokens"), 300}};
    // The network manager owns the reply; the finished handler schedules its deletion.
    QNetworkReply *reply =
        m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, conversationId, botId, fallback, startedMs] {
                reply->deleteLater();
                QString text;
                if (reply->error() == QNetworkReply::NoError) {
                    const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
                    // The answer is the first choice's message content, trimmed.
                    text = answer.value(QLatin1String("choices"))
                               .toArray()
                               .first()
                               .toObject()
                               .value(QLatin1String("message"))
                               .toObject()
                               .value(QLatin1String("content"))
                               .toString()
                               .trimmed();
                }
                // A network error, an unparsable body or empty content all fall back to the local
                // draft.
                if (text.isEmpty()) {
                    qCWarning(lcBots) << "AI gateway gave no answer; using the local responder";
                    text = fallback;
                }
                // Whichever text is used is cut to the service's message length limit before
                // posting.
                postReply(conversationId, botId, text.left(ConversationHandler::kMaxTextLength),
                          startedMs);
            });
}

} // namespace tolvan::server
