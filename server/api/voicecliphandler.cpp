/*
 * Receives voice-clip uploads and serves stored clips. upload reads the streamed multipart form
 * into the file store's incoming directory. It checks the conversation, contacts, duration and
 * audio type, then adopts the file under a new id and writes the clip row and its voice message in
 * one transaction. clip looks the row up by id and streams the stored file to participants whom
 * the sender has not blocked. urlFor ties the two together: the message metadata carries the
 * address that clip answers.
 */
#include "voicecliphandler.h"

#include "../storage/database.h"
#include "../storage/directory.h"
#include "../storage/filestore.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "conversationhandler.h"
#include "formupload.h"

#include <cmath>
#include <QFile>
#include <QRegularExpression>

namespace tolvan::server {

namespace {
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}
// Allowance for form boundaries and text fields on top of the file, so the streamed body limit is
// 16 MiB + 16 KiB = 16,793,600 bytes.
constexpr qint64 kFormOverheadBytes = 16 * 1024;
} // namespace

void VoiceClipHandler::registerRoutes(ApiRoutes &api)
{
    // The whole body is capped at the clip limit plus the form allowance; the file-part limit
    // itself is set again in upload.
    api.addStreamed("POST", QStringLiteral("/api/messages/voice-clip"), ApiRoutes::Access::User,
                    kMaxClipBytes + kFormOverheadBytes,
                    [this](const ApiRequest &r) { return upload(r); });
    api.add("GET", QStringLiteral("/api/messages/voice-clip/:id"), ApiRoutes::Access::User,
            [this](const ApiRequest &r) { return clip(r); });
}

QString VoiceClipHandler::urlFor(const QString &clipId)
{
    return QStringLiteral("/api/messages/voice-clip/") + clipId;
}

QByteArray VoiceClipHandler::audioTypeOf(const QByteArray &head)
{
    // WAV needs at least 12 bytes because its form tag sits at offset 8; the other types match on
    // their leading bytes alone, and a short or unknown head gives an empty type.
    if (head.size() >= 12 && head.startsWith("RIFF") && head.mid(8, 4) == "WAVE")
        return "audio/wav";
    if (head.startsWith("\x1a\x45\xdf\xa3"))
        return "audio/webm";
    if (head.startsWith("OggS"))
        return "audio/ogg";
    return {};
}

HttpResponse VoiceClipHandler::upload(const ApiRequest &request)
{
    MultipartParser::Limits limits;
    limits.maxFileBytes = kMaxClipBytes;
    // The form needs only conversationId, duration and file, so four parts leave one to spare.
    limits.maxParts = 4;
    FormUpload read = readForm(request, m_services.files->incomingDirectory(), limits);
    if (read.refusal) {
        // A 413 from the form reader gets a message naming the clip limit; any other refusal is
        // returned unchanged.
        if (read.refusal->status == 413)
            return reply::error(413,
                                QStringLiteral("The voice clip is too large (at most 16 MiB)"));
        return *read.refusal;
    }
    const MultipartForm &form = read.form;
    const QString me = request.user.id;
    const QString conversationId =
        form.field(QStringLiteral("conversationId")).value_or(QString()).trimmed();
    // A malformed id and a conversation the caller is not in both answer 404, so the two cases
    // look alike.
    if (!validate::isUuid(conversationId) ||
        !m_services.directory.participants(conversationId).contains(me))
        return reply::error(404, QStringLiteral("Conversation not found"));
    // Every other participant must accept messages from the sender; one refusal stops the upload
    // before anything is stored.
    for (const QString &other : m_services.directory.participants(conversationId))
        if (other != me && !recipientAccepts(m_services.db, m_services.directory, me, other))
            return reply::error(403,
                                QStringLiteral("You can only send voice clips to your contacts"));

    // Up to three integer digits and six decimals, with no sign or exponent, so the value is at
    // most 999.999999 before rounding.
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,6})?$"));
    const QString durationText =
        form.field(QStringLiteral("duration")).value_or(QString()).trimmed();
    if (!number.match(durationText).hasMatch())
        return reply::error(400, QStringLiteral("duration must be a number of seconds"));
    // Rounded to whole seconds before the limit check: 60.4 becomes 60 and passes, 60.5 becomes 61
    // and is refused.
    const int duration = int(std::lround(durationText.toDouble()));
    if (duration > kMaxDurationSeconds)
        return reply::error(400, QStringLiteral("A voice clip is at most 60 seconds long"));

    const MultipartForm::File *file = form.file(QStringLiteral("file"));
    if (!file)
        return reply::error(400, QStringLiteral("The form has no file"));
    if (file->size == 0)
        return reply::error(400, QStringLiteral("The voice clip is empty"));
    QByteArray head;
    {
        // Only the first 16 bytes are read; if the file cannot be opened, head stays empty and the
        // type check below refuses the upload.
        QFile stored(file->path);
        if (stored.open(QIODevice::ReadOnly))
            head = stored.read(16);
    }
    const QByteArray mimeType = audioTypeOf(head);
    if (mimeType.isEmpty())
        return reply::error(400, QStringLiteral("The voice clip must be WAV, WebM or Ogg audio"));

    const QString clipId = newId();
    // The file is moved into the store before the transaction starts; if adopting fails, no row is
    // written.
    if (!m_services.files->adopt(file->path, FileStore::Kind::VoiceClip, clipId))
        return reply::error(500, QStringLiteral("Cannot store the voice clip"));
    QJsonObject message;
    try {
        Transaction tx(m_services.db);
        tx.insert(QStringLiteral("voice_clips"),
                  QJsonObject{{QStringLiteral("id"), clipId},
                              {QStringLiteral("conversation_id"), conversationId},
                              {QStringLiteral("sender_id"), me},
                              {QStringLiteral("duration"), duration},
                              {QStringLiteral("file_size"), file->size},
                              {QStringLiteral("mime_type"), QString::fromLatin1(mimeType)},
                              {QStringLiteral("created_at"), nowIso()}});
        // The message is added in the same transaction as the clip row, so a database failure
        // leaves neither behind.
        message = ConversationHandler::addMessage(
            m_services.db, tx, conversationId, me, QStringLiteral("Voice clip"),
            QStringLiteral("voice"),
            QJsonObject{{QStringLiteral("voiceClipUrl"), urlFor(clipId)},
                        {QStringLiteral("duration"), duration}});
        tx.commit();
    } catch (const DatabaseError &) {
        // On a database failure the adopted file is removed again, and the error is rethrown.
        m_services.files->remove(FileStore::Kind::VoiceClip, clipId);
        throw;
    }
    return reply::ok(
        QJsonObject{{QStringLiteral("message"),
                     ConversationHandler::messageForm(
                         message, m_services.directory.senderSummary(me).value_or(QJsonObject()))}},
        201);
}

HttpResponse VoiceClipHandler::clip(const ApiRequest &request)
{
    const QString id = request.params.value(0);
    const QString me = request.user.id;
    const auto row =
        validate::isUuid(id)
            ? m_services.db.selectOne(QStringLiteral("SELECT * FROM voice_clips WHERE id = ?"),
                                      {id.toLower()})
            : std::nullopt;
    // Participants only, and not the clips of a sender the caller has blocked (their messages
    // are held back from the caller too).
    if (!row || !m_services.directory.participants(str(*row, "conversation_id")).contains(me) ||
        m_services.directory.blockersOf(str(*row, "sender_id")).contains(me))
        return reply::error(404, QStringLiteral("Voice clip not found"));
    // A row whose stored file cannot be opened also answers 404.
    auto file = m_services.files->open(FileStore::Kind::VoiceClip, str(*row, "id"));
    if (!file)
        return reply::error(404, QStringLiteral("Voice clip not found"));
    return reply::storedFile(std::move(file), str(*row, "mime_type").toLatin1(), 86400);
}

} // namespace tolvan::server
