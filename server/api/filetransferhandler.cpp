/*
 * Runs file transfer offers between the two users of a one-on-one conversation. The sender's
 * initiate writes a "file" message and a pending request row in one transaction; the receiver then
 * accepts or declines, either party may cancel, the sender uploads once it is accepted, and either
 * party downloads once it is completed. A pending row past its expires_at becomes expired, and an
 * accepted row older than the lifetime becomes failed. That change is made by transferFor whenever
 * a row is looked up, and by a periodic sweep for rows nobody looks at. Every lookup is limited to
 * rows where the caller is the sender or the receiver.
 */
#include "filetransferhandler.h"

#include "../storage/database.h"
#include "../storage/directory.h"
#include "../storage/filestore.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "conversationhandler.h"
#include "formupload.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>

namespace tolvan::server {

namespace {

// The table that tx.update and tx.insert write to; the SQL strings name the same table directly.
const QString kTable = QStringLiteral("file_transfer_requests");

// A missing column or a non-string value gives an empty string, as QJsonValue::toString does.
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}

QJsonObject transferForm(const QJsonObject &row)
{
    return camelCase(row);
}

// A media type as `type/subtype`, lower case, without parameters; "application/octet-stream"
// when none is given. Nothing when it is not of that shape.
std::optional<QString> mediaType(const QJsonValue &value)
{
    // An absent or null value falls back to the default type, and any other non-string such as a
    // number is refused. "Text/HTML; charset=utf-8" becomes "text/html", while " ; x" trims to
    // empty and also falls back.
    if (value.isUndefined() || value.isNull())
        return QStringLiteral("application/octet-stream");
    if (!value.isString())
        return std::nullopt;
    QString text = value.toString();
    const qsizetype semicolon = text.indexOf(u';');
    if (semicolon >= 0)
        text = text.left(semicolon);
    text = text.trimmed().toLower();
    if (text.isEmpty())
        return QStringLiteral("application/octet-stream");
    // Each side must have 1 to 127 characters from the allowed set, and '/' is not in that set. So
    // "text/plain" matches, while "text" and "a/b/c" do not.
    static const QRegularExpression shape(
        QStringLiteral("^[a-z0-9!#$&^_.+-]{1,127}/[a-z0-9!#$&^_.+-]{1,127}$"));
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    return text;
}

// An empty or unparseable value gives an invalid QDateTime, and overdueStatus then never treats
// the row as overdue.
QDateTime timeOf(const QJsonObject &row, const char *column)
{
    return QDateTime::fromString(str(row, column), Qt::ISODateWithMs);
}

// A file name for the Content-Disposition header: printable ASCII without quotes or
// backslashes, and the full name in UTF-8 as `filename*`.
QByteArray dispositionFor(const QString &fileName)
{
    // Each UTF-16 unit that is not printable ASCII, or is a quote or backslash, becomes one
    // underscore, and spaces are kept. "résumé \"x\".pdf" becomes "r_sum_ _x_.pdf", and a
    // character outside the BMP becomes two underscores.
    QByteArray ascii;
    for (const QChar c : fileName)
        ascii.append(c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\'
                         ? char(c.unicode())
                         : '_');
    // filename* carries the exact name as percent-encoded UTF-8, so é becomes %C3%A9; clients that
    // do not read it fall back to the ASCII name.
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" +
           fileName.toUtf8().toPercentEncoding();
}

} // namespace

// The lifetime is at least 1 ms. The sweep runs every half lifetime, kept between 1 s and 60 s: a
// 10-minute lifetime gives 300000 ms, clamped to 60000, and a 1000 ms lifetime gives 500, raised
// to 1000. The clamp also keeps the int cast in range.
FileTransferHandler::FileTransferHandler(Services &services, qint64 lifetimeMs)
    : m_services(services), m_lifetimeMs(std::max<qint64>(1, lifetimeMs)),
      m_sweep(std::make_unique<QTimer>())
{
    // Overdue rows are also marked when they are next looked at; the sweep makes the change
    // reach the parties' open cards without that.
    m_sweep->setInterval(int(std::clamp<qint64>(m_lifetimeMs / 2, 1000, 60 * 1000)));
    // The timer slot ignores the response that guardStorage returns, so the 200 only fills the
    // callback's return type.
    QObject::connect(m_sweep.get(), &QTimer::timeout, [this] {
        reply::guardStorage("SWEEP", QStringLiteral("file transfers"), [this] {
            expireOverdue();
            return HttpResponse::empty(200);
        });
    });
    // Sweeping starts at construction and lasts as long as the handler owns the timer.
    m_sweep->start();
}

FileTransferHandler::~FileTransferHandler() = default;

void FileTransferHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("POST", QStringLiteral("/api/files/initiate"), A::User,
            [this](const ApiRequest &r) { return initiate(r); });
    // There is one route per action, each capturing its action string by value and sharing
    // answer().
    for (const QString action :
         {QStringLiteral("accept"), QStringLiteral("decline"), QStringLiteral("cancel")})
        api.add("POST", QStringLiteral("/api/files/transfer/:id/") + action, A::User,
                [this, action](const ApiRequest &r) { return answer(r, action); });
    api.add("GET", QStringLiteral("/api/files/transfer/:id/download"), A::User,
            [this](const ApiRequest &r) { return download(r); });
    api.add("GET", QStringLiteral("/api/files/message/:id/transfer"), A::User,
            [this](const ApiRequest &r) { return byMessage(r); });
    // The upload body is capped at the largest allowed file plus room for the rest of the
    // multipart form.
    api.addStreamed("POST", QStringLiteral("/api/files/upload"), ApiRoutes::Access::User,
                    kMaxFileBytes + kFormOverheadBytes,
                    [this](const ApiRequest &r) { return upload(r); });
}

// Gives the status an overdue row should take, or nothing if the row is not overdue or its
// timestamp is missing. With a 600000 ms lifetime, a row accepted at 12:00:00 reports "failed"
// from 12:10:00 on. Rows in any status other than pending or accepted never change here.
std::optional<QString> FileTransferHandler::overdueStatus(const QJsonObject &row) const
{
    const QString status = str(row, "status");
    const QDateTime now = m_now();
    if (status == QLatin1String("pending")) {
        const QDateTime expires = timeOf(row, "expires_at");
        if (expires.isValid() && expires <= now)
            return QStringLiteral("expired");
    } else if (status == QLatin1String("accepted")) {
        const QDateTime accepted = timeOf(row, "accepted_at");
        if (accepted.isValid() && accepted.addMSecs(m_lifetimeMs) <= now)
            return QStringLiteral("failed");
    }
    return std::nullopt;
}

// Adds the status and updated_at to the given changes and writes them in a transaction of its own.
// If the update returns no row, the unchanged row comes back instead.
QJsonObject FileTransferHandler::setStatus(const QJsonObject &row, const QString &status,
                                           QJsonObject changes)
{
    changes.insert(QStringLiteral("status"), status);
    changes.insert(QStringLiteral("updated_at"), nowIso());
    Transaction tx(m_services.db);
    const auto updated = tx.update(kTable, str(row, "id"), changes);
    tx.commit();
    return updated.value_or(row);
}

// Checks every open row on each sweep, and each overdue row gets its own update and transaction.
void FileTransferHandler::expireOverdue()
{
    const QList<QJsonObject> open = m_services.db.select(
        QStringLiteral("SELECT * FROM file_transfer_requests WHERE status IN ('pending', "
                       "'accepted')"));
    for (const QJsonObject &row : open)
        if (const auto status = overdueStatus(row))
            setStatus(row, *status);
}

// A malformed id returns nothing without touching the database, and the id is lower-cased before
// the lookup. Another user's transfer is not found at all, so callers answer 404 rather than 403.
// An overdue row is rewritten before it is returned, so callers see its new status.
std::optional<QJsonObject> FileTransferHandler::transferFor(const QString &id,
                                                            const QString &userId)
{
    if (!validate::isUuid(id))
        return std::nullopt;
    auto row = m_services.db.selectOne(
        QStringLiteral("SELECT * FROM file_transfer_requests WHERE id = ? AND (sender_id = ? OR "
                       "receiver_id = ?)"),
        {id.toLower(), userId, userId});
    if (row)
        if (const auto status = overdueStatus(*row))
            row = setStatus(*row, *status);
    return row;
}

HttpResponse FileTransferHandler::initiate(const ApiRequest &request)
{
    const QJsonObject &body = request.body;
    const QString me = request.user.id;
    const QString conversationId = body.value(QLatin1String("conversationId")).toString();
    // A caller outside the conversation gets the same 404 as a conversation that does not exist.
    if (!validate::isUuid(conversationId) ||
        !m_services.directory.participants(conversationId).contains(me))
        return reply::error(404, QStringLiteral("Conversation not found"));

    // Exactly one other participant is required, which rules out group conversations and a
    // conversation with no one else.
    QSet<QString> others = m_services.directory.participants(conversationId);
    others.remove(me);
    if (others.size() != 1)
        return reply::error(400, QStringLiteral("Files can only be sent to one other user"));
    const QString receiver = *others.cbegin();
    // receiverId is optional. A non-string value turns into an empty string here and so fails the
    // comparison with 400.
    const QJsonValue receiverValue = body.value(QLatin1String("receiverId"));
    if (!receiverValue.isUndefined() && !receiverValue.isNull() &&
        receiverValue.toString() != receiver)
        return reply::error(
            400, QStringLiteral("receiverId must be the other user of the conversation"));
    if (m_services.directory.isBot(receiver))
        return reply::error(400, QStringLiteral("Files cannot be sent to a bot"));
    if (!recipientAccepts(m_services.db, m_services.directory, me, receiver))
        return reply::error(403, QStringLiteral("You can only send files to your contacts"));

    const QJsonValue nameValue = body.value(QLatin1String("filename"));
    if (!nameValue.isString())
        return reply::error(400, QStringLiteral("filename must be a string"));
    const QString filename = nameValue.toString();
    if (const auto problem = fileNameProblem(filename))
        return reply::error(400, *problem);

    // A non-number reads as -1 and is refused, and so is 12.5 because qint64(12.5) is 12. Zero is
    // checked apart from these so that it gets its own message.
    const QJsonValue sizeValue = body.value(QLatin1String("fileSize"));
    const double size = sizeValue.toDouble(-1);
    if (!sizeValue.isDouble() || size != double(qint64(size)) || size < 0)
        return reply::error(400, QStringLiteral("fileSize must be a whole number of bytes"));
    if (size == 0)
        return reply::error(400, QStringLiteral("The file is empty"));
    if (size > double(kMaxFileBytes))
        return reply::error(413, QStringLiteral("The file is too large (at most 100 MiB)"));
    const auto mimeType = mediaType(body.value(QLatin1String("mimeType")));
    if (!mimeType)
        return reply::error(400,
                            QStringLiteral("mimeType must be a media type such as text/plain"));

    const qint64 fileSize = qint64(size);
    const QDateTime now = m_now();
    // The file message and the request row commit together. The message id links them, and
    // byMessage relies on that link.
    Transaction tx(m_services.db);
    const QJsonObject message = ConversationHandler::addMessage(
        m_services.db, tx, conversationId, me, filename, QStringLiteral("file"),
        QJsonObject{{QStringLiteral("fileTransferRequest"),
                     QJsonObject{{QStringLiteral("filename"), filename},
                                 {QStringLiteral("size"), fileSize},
                                 {QStringLiteral("mimeType"), *mimeType}}}});
    // The request starts as pending and expires one lifetime after now. accepted_at and
    // completed_at stay null until those steps set them.
    const QJsonObject transfer{{QStringLiteral("id"), newId()},
                               {QStringLiteral("conversation_id"), conversationId},
                               {QStringLiteral("message_id"), message.value(QLatin1String("id"))},
                               {QStringLiteral("sender_id"), me},
                               {QStringLiteral("receiver_id"), receiver},
                               {QStringLiteral("filename"), filename},
                               {QStringLiteral("file_size"), fileSize},
                               {QStringLiteral("mime_type"), *mimeType},
                               {QStringLiteral("status"), QStringLiteral("pending")},
                               {QStringLiteral("expires_at"), isoTime(now.addMSecs(m_lifetimeMs))},
                               {QStringLiteral("accepted_at"), QJsonValue::Null},
                               {QStringLiteral("completed_at"), QJsonValue::Null},
                               {QStringLiteral("created_at"), isoTime(now)},
                               {QStringLiteral("updated_at"), isoTime(now)}};
    tx.insert(kTable, transfer);
    tx.commit();
    // The sender summary falls back to an empty object when the directory has none.
    return reply::ok(
        QJsonObject{{QStringLiteral("transferRequest"), transferForm(transfer)},
                    {QStringLiteral("message"),
                     ConversationHandler::messageForm(
                         message, m_services.directory.senderSummary(me).value_or(QJsonObject()))}},
        201);
}

// Either party may cancel while the transfer is pending or accepted; only the receiver may accept
// or decline, and only while it is pending. A sender calling decline gets 403. A receiver
// accepting an overdue offer gets 409 "already expired", because transferFor has already rewritten
// the status.
HttpResponse FileTransferHandler::answer(const ApiRequest &request, const QString &action)
{
    const QString me = request.user.id;
    const auto row = transferFor(request.params.value(0), me);
    if (!row)
        return reply::error(404, QStringLiteral("File transfer not found"));
    const QString status = str(*row, "status");
    const bool receiver = str(*row, "receiver_id") == me;
    if (action == QLatin1String("cancel")) {
        if (status != QLatin1String("pending") && status != QLatin1String("accepted"))
            return reply::error(409, QStringLiteral("The file transfer is already %1").arg(status));
        return reply::ok(QJsonObject{{QStringLiteral("transferRequest"),
                                      transferForm(setStatus(*row, QStringLiteral("cancelled")))}});
    }
    if (!receiver)
        return reply::error(403,
                            QStringLiteral("Only the receiver can %1 a file transfer").arg(action));
    if (status != QLatin1String("pending"))
        return reply::error(409, QStringLiteral("The file transfer is already %1").arg(status));
    // accepted_at starts the lifetime clock within which the sender must finish the upload.
    if (action == QLatin1String("accept"))
        return reply::ok(
            QJsonObject{{QStringLiteral("transferRequest"),
                         transferForm(setStatus(
                             *row, QStringLiteral("accepted"),
                             QJsonObject{{QStringLiteral("accepted_at"), isoTime(m_now())}}))}});
    return reply::ok(QJsonObject{{QStringLiteral("transferRequest"),
                                  transferForm(setStatus(*row, QStringLiteral("declined")))}});
}

// Finds the transfer id by message first, limited to the caller. It then goes through transferFor
// so that overdue statuses are applied; a malformed message id gives 404.
HttpResponse FileTransferHandler::byMessage(const ApiRequest &request)
{
    const QString messageId = request.params.value(0);
    const QString me = request.user.id;
    const auto found =
        validate::isUuid(messageId)
            ? m_services.db.selectOne(
                  QStringLiteral("SELECT id FROM file_transfer_requests WHERE message_id = ? AND "
                                 "(sender_id = ? OR receiver_id = ?)"),
                  {messageId.toLower(), me, me})
            : std::nullopt;
    const auto row = found ? transferFor(str(*found, "id"), me) : std::nullopt;
    if (!row)
        return reply::error(404, QStringLiteral("File transfer not found"));
    return reply::ok(QJsonObject{{QStringLiteral("transferRequest"), transferForm(*row)}});
}

HttpResponse FileTransferHandler::upload(const ApiRequest &request)
{
    // The form is read into the incoming directory before any check on the transfer, with at most
    // four parts and a file no larger than the allowed maximum.
    MultipartParser::Limits limits;
    limits.maxFileBytes = kMaxFileBytes;
    limits.maxParts = 4;
    FormUpload read = readForm(request, m_services.files->incomingDirectory(), limits);
    const QString me = request.user.id;
    // The transfer named in the form must be the caller's and await its upload; then a bad
    // upload fails it. Nobody else can change it.
    const auto transferId = read.form.field(QStringLiteral("transfer_id"));
    // If the parser refused the form, that refusal is returned in preference to the missing-field
    // error.
    if (!transferId)
        return read.refusal ? *read.refusal
                            : reply::error(400, QStringLiteral("The form has no transfer_id"));
    const auto row = transferFor(transferId->trimmed(), me);
    if (!row)
        return reply::error(404, QStringLiteral("File transfer not found"));
    if (str(*row, "sender_id") != me)
        return reply::error(403, QStringLiteral("Only the sender can upload the file"));
    const QString status = str(*row, "status");
    if (status != QLatin1String("accepted"))
        return reply::error(409,
                            status == QLatin1String("pending")
                                ? QStringLiteral("The file transfer has not been accepted")
                                : QStringLiteral("The file transfer is already %1").arg(status));
    // A refused form fails the transfer only after the caller is known to be its sender and the
    // transfer is accepted. Until then a bad form from anyone changes nothing.
    if (read.refusal) {
        setStatus(*row, QStringLiteral("failed"));
        return *read.refusal;
    }
    const MultipartForm *form = &read.form;
    const MultipartForm::File *file = form->file(QStringLiteral("file"));
    if (!file) {
        setStatus(*row, QStringLiteral("failed"));
        return reply::error(400, QStringLiteral("The form has no file"));
    }
    // The file must have exactly the size that was offered. On any mismatch the transfer fails,
    // and the sender has to start a new one.
    const qint64 offered = row->value(QLatin1String("file_size")).toInteger();
    if (file->size != offered) {
        setStatus(*row, QStringLiteral("failed"));
        return reply::error(400, QStringLiteral("The file has %1 bytes, but %2 were offered")
                                     .arg(file->size)
                                     .arg(offered));
    }
    const QString id = str(*row, "id");
    // The uploaded file is filed in the store under the transfer id, which is the key that
    // download opens it by.
    if (!m_services.files->adopt(file->path, FileStore::Kind::Transfer, id)) {
        setStatus(*row, QStringLiteral("failed"));
        return reply::error(500, QStringLiteral("Cannot store the uploaded file"));
    }
    // Once the status is completed, both parties can download the file.
    const QJsonObject done = setStatus(*row, QStringLiteral("completed"),
                                       QJsonObject{{QStringLiteral("completed_at"), nowIso()}});
    return reply::ok(QJsonObject{{QStringLiteral("transferRequest"), transferForm(done)}});
}

// Either party may download, but only a completed transfer.
HttpResponse FileTransferHandler::download(const ApiRequest &request)
{
    const auto row = transferFor(request.params.value(0), request.user.id);
    if (!row)
        return reply::error(404, QStringLiteral("File transfer not found"));
    if (str(*row, "status") != QLatin1String("completed"))
        return reply::error(409, QStringLiteral("The file has not been uploaded"));
    auto file = m_services.files->open(FileStore::Kind::Transfer, str(*row, "id"));
    // A completed row whose stored file is gone still answers 404.
    if (!file)
        return reply::error(404, QStringLiteral("The file is no longer available"));
    // The body is always sent as application/octet-stream, whatever mime_type was offered, and the
    // Content-Disposition header marks it as an attachment.
    HttpResponse response =
        reply::storedFile(std::move(file), QByteArray("application/octet-stream"), 0);
    response.headers.append(qMakePair(QByteArray("Content-Disposition"),
                                      QByteArray(dispositionFor(str(*row, "filename")))));
    return response;
}

} // namespace tolvan::server
