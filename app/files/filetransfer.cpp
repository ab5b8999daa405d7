// SPDX-License-Identifier: GPL-3.0-or-later
#include "filetransfer.h"

#include "apiclient.h"
#include "serviceresult.h"

#include <cmath>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMimeDatabase>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTemporaryFile>

namespace tolvan::chat {

namespace files {

// Units step at 1024 with two decimals and stop at MB. For example, 1536 bytes gives "1.50 KB",
// 3145728 gives "3.00 MB", and zero or negative sizes give "0 B".
QString sizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 B");
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 2);
    return QStringLiteral("%1 MB").arg(double(bytes) / 1048576.0, 0, 'f', 2);
}

// The value is clamped to 100 and floored. For example, 99.9 gives 99 and 150 gives 100.
int wholePercent(double progress)
{
    if (!(progress > 0)) // also NaN
        return 0;
    return int(std::floor(std::min(progress, 100.0)));
}

// The shortest form drops trailing zeros: 12.5 gives "Uploading... 12.5%" and 40.0 gives
// "Uploading... 40%".
QString uploadingText(double progress)
{
    return QStringLiteral("Uploading... %1%")
        .arg(QString::number(progress, 'g', QLocale::FloatingPointShortest));
}

// The gif test must come before the general image/ test, or GIFs would get the plain image icon.
QString iconFor(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/gif")))
        return QStringLiteral("/file-icons/gif.png");
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("/file-icons/image.png");
    if (mimeType.startsWith(QLatin1String("audio/")))
        return QStringLiteral("/file-icons/audio.png");
    if (mimeType.startsWith(QLatin1String("text/")))
        return QStringLiteral("/file-icons/text.png");
    return QStringLiteral("/file-icons/file.png");
}

QString mediaTypeOf(const QString &path)
{
    // With MatchExtension the file's content is never read. Both an invalid match and the default
    // type end up as application/octet-stream.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("application/octet-stream");
    return type.name();
}

// The server's final states win over any local upload state, failure beats completion, and a
// running local upload shows as uploading even when the server says accepted or pending. For
// example, "cancelled" with a completed local upload gives "cancelled". "accepted" with Uploading
// gives "uploading". An unknown status with an idle upload gives "pending".
QString effectiveState(bool transferLoaded, const QString &status, LocalUpload local)
{
    if (!transferLoaded)
        return QStringLiteral("pending");
    for (const char *final : {"declined", "expired", "cancelled"})
        if (status == QLatin1String(final))
            return status;
    if (status == QLatin1String("failed") || local == LocalUpload::Failed)
        return QStringLiteral("failed");
    if (status == QLatin1String("completed") || local == LocalUpload::Completed)
        return QStringLiteral("completed");
    if (local == LocalUpload::Uploading)
        return QStringLiteral("uploading");
    if (status == QLatin1String("accepted"))
        return QStringLiteral("accepted");
    return QStringLiteral("pending");
}

// Only the last path component survives, with either slash counting as a separator. Characters
// below 0x20 and DEL are dropped, then the name is trimmed. For example, "..\docs/re<TAB>port.pdf"
// becomes "report.pdf".
QString safeFileName(const QString &name)
{
    QString last = name;
    last.replace(QLatin1Char('\\'), QLatin1Char('/'));
    last = last.section(QLatin1Char('/'), -1);
    QString clean;
    for (const QChar c : std::as_const(last))
        if (c.unicode() >= 0x20 && c.unicode() != 0x7f)
            clean.append(c);
    clean = clean.trimmed();
    // A name of dots only would name this folder or the one above.
    if (clean.isEmpty() || clean.count(QLatin1Char('.')) == clean.size())
        return QStringLiteral("download");
    // Names longer than the file system takes lose the end of their stem, not their extension.
    while (clean.toUtf8().size() > 200) {
        // Each pass removes the last character of the stem, measured against the UTF-8 length,
        // until the name fits 200 bytes. The suffix counts from the first dot. Once the stem is
        // one character or less, the end of the whole name is chopped instead, eating into the
        // extension.
        const QString suffix = QFileInfo(clean).completeSuffix();
        const qsizetype stemLength = clean.size() - (suffix.isEmpty() ? 0 : suffix.size() + 1);
        if (stemLength > 1)
            clean.remove(stemLength - 1, 1);
        else
            clean.chop(1);
    }
    return clean;
}

QString uniqueTarget(const QString &directory, const QString &name)
{
    const QDir dir(directory);
    // A free name is returned unchanged. Only a taken one gets a number, starting at 2.
    QString candidate = dir.filePath(name);
    if (!QFileInfo::exists(candidate))
        return candidate;
    const QFileInfo info(name);
    // "archive.tar.gz" becomes "archive (2).tar.gz"; a leading dot belongs to the stem.
    QString stem = info.baseName();
    QString suffix = info.completeSuffix();
    // A name starting with a dot has an empty base name. The whole name then becomes the stem, so
    // ".bashrc" becomes ".bashrc (2)".
    if (stem.isEmpty()) {
        stem = name;
        suffix.clear();
    }
    // The loop runs until a free name turns up. The existence check and the later rename are
    // separate steps, so the name can still be taken in between.
    for (int n = 2;; ++n) {
        candidate = dir.filePath(suffix.isEmpty()
                                     ? QStringLiteral("%1 (%2)").arg(stem).arg(n)
                                     : QStringLiteral("%1 (%2).%3").arg(stem).arg(n).arg(suffix));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

} // namespace files

FileService::FileService(client::ApiClient *api, QObject *parent) : QObject(parent), m_api(api) {}

client::ApiClient *FileService::api() const
{
    return m_api;
}

QFuture<Result<QJsonObject>>
FileService::initiateFileTransfer(const QString &conversationId, const QString &receiverId,
                                  const QString &filename, qint64 fileSize, const QString &mimeType)
{
    // An empty receiver id is sent as JSON null rather than an empty string, and the size goes as
    // a JSON number.
    const QJsonObject body{{QStringLiteral("conversationId"), conversationId},
                           {QStringLiteral("receiverId"),
                            receiverId.isEmpty() ? QJsonValue() : QJsonValue(receiverId)},
                           {QStringLiteral("filename"), filename},
                           {QStringLiteral("fileSize"), double(fileSize)},
                           {QStringLiteral("mimeType"), mimeType}};
    return client::replyData(this, m_api->apiPost(QStringLiteral("/api/files/initiate"), body),
                             QStringLiteral("Failed to initiate file transfer"));
}

// The method posts an empty object to the transfer's action path and narrows a successful reply to
// its transferRequest object. A failure carries the caller's message.
QFuture<Result<QJsonObject>> FileService::answer(const QString &transferId, const QString &action,
                                                 const QString &failure)
{
    client::Deferred<Result<QJsonObject>> out;
    client::replyData(this,
                      m_api->apiPost(QStringLiteral("/api/files/transfer/") +
                                         client::pathSegment(transferId) + u'/' + action,
                                     QJsonObject()),
                      failure)
        .then(this, [out](const Result<QJsonObject> &data) {
            if (data)
                out.resolve(data->value(QLatin1String("transferRequest")).toObject());
            else
                out.resolve(fail(data.error()));
        });
    return out.future();
}

QFuture<Result<QJsonObject>> FileService::acceptFileTransfer(const QString &transferId)
{
    return answer(transferId, QStringLiteral("accept"),
                  QStringLiteral("Failed to accept file transfer"));
}

QFuture<Result<QJsonObject>> FileService::declineFileTransfer(const QString &transferId)
{
    return answer(transferId, QStringLiteral("decline"),
                  QStringLiteral("Failed to decline file transfer"));
}

QFuture<Result<QJsonObject>> FileService::cancelFileTransfer(const QString &transferId)
{
    return answer(transferId, QStringLiteral("cancel"),
                  QStringLiteral("Failed to cancel file transfer"));
}

// It uses the same narrowing as answer: success yields only transferRequest, and a reply without
// it gives an empty object.
QFuture<Result<QJsonObject>> FileService::getTransferRequestByMessageId(const QString &messageId)
{
    client::Deferred<Result<QJsonObject>> out;
    client::replyData(this,
                      m_api->apiGet(QStringLiteral("/api/files/message/") +
                                    client::pathSegment(messageId) + QStringLiteral("/transfer")),
                      QStringLiteral("Failed to fetch transfer request"))
        .then(this, [out](const Result<QJsonObject> &data) {
            if (data)
                out.resolve(data->value(QLatin1String("transferRequest")).toObject());
            else
                out.resolve(fail(data.error()));
        });
    return out.future();
}

// A negative expectedSize means the size is unknown. Progress then falls back to Content-Length,
// and the completeness check in onFinished is skipped.
FileDownload::FileDownload(client::ApiClient *api, QString transferId, QString filename,
                           qint64 expectedSize, QString directory, QObject *parent)
    : QObject(parent), m_api(api), m_transferId(std::move(transferId)),
      m_filename(std::move(filename)), m_expectedSize(expectedSize),
      m_directory(std::move(directory))
{
}

FileDownload::~FileDownload()
{
    if (m_reply) {
        // The reply is disconnected before the abort, so the finished signal the abort raises
        // never reaches this half-destroyed object. The owned temporary file removes itself by
        // default.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// A missing API client fails at once. Otherwise the auth headers arrive asynchronously, and
// nothing is sent if the download was destroyed or had already finished by then.
void FileDownload::start()
{
    if (!m_api) {
        finish(false, {}, QStringLiteral("Failed to download file"));
        return;
    }
    QPointer<FileDownload> self(this);
    m_api->authHeaders().then(this, [self](const client::HttpHeaders &headers) {
        if (self && !self->m_done)
            self->send(headers.value("Authorization"));
    });
}

void FileDownload::send(const QByteArray &authorization)
{
    // The temporary file lives in the target folder, so the final rename stays within that folder.
    if (!QDir().mkpath(m_directory)) {
        finish(false, {}, QStringLiteral("Cannot create the folder %1").arg(m_directory));
        return;
    }
    m_temp = std::make_unique<QTemporaryFile>(
        QDir(m_directory).filePath(QStringLiteral(".tolvan-download-XXXXXX.part")));
    if (!m_temp->open()) {
        finish(false, {},
               QStringLiteral("Cannot write in %1: %2").arg(m_directory, m_temp->errorString()));
        return;
    }
    QNetworkRequest request(QUrl(m_api->baseUrl() + QStringLiteral("/api/files/transfer/") +
                                 client::pathSegment(m_transferId) + QStringLiteral("/download")));
    // Without an Authorization value, the request goes out with no such header.
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    m_reply = m_api->network()->get(request);
    // The body goes to the disk as it comes; at most this much waits in memory.
    m_reply->setReadBufferSize(1 << 20);
    // The clock starts when the request is sent, so bytesPerSecond includes the wait for the first
    // byte.
    m_clock.start();
    connect(m_reply, &QNetworkReply::readyRead, this, [this] {
        // Bodies with a status other than 200 are never written, and after a write error nothing
        // more is read. onFinished rejects both cases.
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status != 200 || !m_writeError.isEmpty())
            return;
        while (m_reply->bytesAvailable() > 0) {
            const QByteArray chunk = m_reply->read(1 << 20);
            // A short write aborts the reply, which leads on to onFinished, where the write error
            // is reported.
            if (m_temp->write(chunk) != chunk.size()) {
                m_writeError = m_temp->errorString();
                m_reply->abort();
                return;
            }
            m_received += chunk.size();
        }
        // With no expected size and no Content-Length header, the reported total is 0.
        emit progress(m_received,
                      m_expectedSize >= 0
                          ? m_expectedSize
                          : m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    });
    connect(m_reply, &QNetworkReply::finished, this, &FileDownload::onFinished);
}

void FileDownload::onFinished()
{
    // m_reply is cleared first so that abort() and the destructor stop touching it. deleteLater is
    // needed because this slot runs from the reply's own signal.
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    auto drop = [this] {
        if (m_temp)
            m_temp->remove();
    };
    // The write error is checked before the network error because the abort caused by that write
    // error also makes the reply report an error.
    if (!m_writeError.isEmpty()) {
        drop();
        finish(false, {}, QStringLiteral("Failed to write file: ") + m_writeError);
        return;
    }
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        drop();
        finish(false, {}, QStringLiteral("Failed to download file"));
        return;
    }
    // Bytes that arrived after the last readyRead are still waiting in the reply and must be
    // written here.
    if (reply->bytesAvailable() > 0) {
        const QByteArray rest = reply->readAll();
        if (m_temp->write(rest) != rest.size()) {
            drop();
            finish(false, {}, QStringLiteral("Failed to write file: ") + m_temp->errorString());
            return;
        }
        m_received += rest.size();
    }
    if (!m_temp->flush()) {
        drop();
        finish(false, {}, QStringLiteral("Failed to write file: ") + m_temp->errorString());
        return;
    }
    // For example, an expected 3000000 bytes with 2999000 received fails with "incomplete (2999000
    // of 3000000 bytes)", and the part file is deleted.
    if (m_expectedSize >= 0 && m_received != m_expectedSize) {
        drop();
        finish(false, {},
               QStringLiteral("The download was incomplete (%1 of %2 bytes)")
                   .arg(m_received)
                   .arg(m_expectedSize));
        return;
    }
    m_temp->close();
    const QString target = files::uniqueTarget(m_directory, files::safeFileName(m_filename));
    // rename() never replaces a file that appeared meanwhile.
    if (!m_temp->rename(target)) {
        const QString why = m_temp->errorString();
        drop();
        finish(false, {}, QStringLiteral("Failed to write file: ") + why);
        return;
    }
    // Auto-removal is turned off only after a successful rename, so destroying the temporary file
    // object keeps the saved file.
    m_temp->setAutoRemove(false);
    // The saved file becomes readable by everyone and writable only by its owner.
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup |
                                      QFile::ReadOther);
    m_savedPath = target;
    finish(true, target, {});
}

void FileDownload::abort()
{
    if (m_reply)
        m_reply->abort();
}

// The elapsed time is at least 1 ms. For example, 3145728 bytes in 1500 ms gives 2097152 bytes per
// second.
double FileDownload::bytesPerSecond() const
{
    if (!m_clock.isValid() || m_received <= 0)
        return 0;
    return double(m_received) * 1000.0 / double(std::max<qint64>(1, m_clock.elapsed()));
}

void FileDownload::finish(bool ok, const QString &path, const QString &error)
{
    // m_done makes finished fire at most once. start()'s pending header callback also checks
    // m_done and does nothing after a finish.
    if (m_done)
        return;
    m_done = true;
    emit finished(ok, path, error);
}

} // namespace tolvan::chat
