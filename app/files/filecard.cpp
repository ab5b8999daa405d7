// SPDX-License-Identifier: GPL-3.0-or-later
#include "filecard.h"

#include "apiclient.h"
#include "chatlog.h"
#include "chatwindow.h"
#include "clientcore.h"
#include "conversations.h"
#include "pagecontext.h"
#include "pageservices.h"
#include "query.h"
#include "querycache.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "settingsmirror.h"
#include "uploadstore.h"

#include <memory>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <utility>

namespace tolvan::chat {

namespace {

client::QueryKey transferKey(const QString &messageId)
{
    // answer writes the server's reply under this same key, so both must build it identically.
    return {QStringLiteral("file-transfers"), QStringLiteral("message"), messageId};
}

} // namespace

FileCard::FileCard(QObject *parent) : QObject(parent) {}

FileCard::~FileCard()
{
    // Removes the followed channel from the realtime client it was opened on, when both are still
    // there.
    if (m_channel && m_realtime)
        (void)m_realtime->removeChannel(m_channel);
}

void FileCard::setChat(ChatWindow *chat)
{
    // Chat and message are fixed once setUp has run; before that they can be set in either order,
    // and setUp runs from whichever setter supplies the last missing piece.
    if (m_chat == chat || m_started)
        return;
    m_chat = chat;
    emit setupChanged();
    setUp();
}

void FileCard::setMessageId(const QString &id)
{
    if (m_messageId == id || m_started)
        return;
    m_messageId = id;
    emit setupChanged();
    setUp();
}

void FileCard::setSenderId(const QString &id)
{
    // The sender may still change after setup; onTransfer runs again because fromSelf, and with it
    // the upload start, depends on it.
    if (m_senderId == id)
        return;
    m_senderId = id;
    emit setupChanged();
    emit changed();
    onTransfer();
}

void FileCard::setMetadata(const QVariantMap &metadata)
{
    // Only the setup signal fires: fileName, fileSize and mimeType read the metadata each time
    // they are asked.
    if (m_metadata == metadata)
        return;
    m_metadata = metadata;
    emit setupChanged();
}

QString FileCard::fileName() const
{
    const QString name = m_metadata.value(QStringLiteral("fileTransferRequest"))
                             .toMap()
                             .value(QStringLiteral("filename"))
                             .toString();
    // When the metadata carries no filename, the one in the loaded transfer row is used.
    return name.isEmpty() ? transfer().value(QLatin1String("filename")).toString() : name;
}

qint64 FileCard::fileSize() const
{
    // Missing size reads as 0; callers treat a size of 0 or less as unknown.
    return m_metadata.value(QStringLiteral("fileTransferRequest"))
        .toMap()
        .value(QStringLiteral("size"))
        .toLongLong();
}

QString FileCard::mimeType() const
{
    return m_metadata.value(QStringLiteral("fileTransferRequest"))
        .toMap()
        .value(QStringLiteral("mimeType"))
        .toString();
}

void FileCard::setUp()
{
    // Needs a chat with a core and a message id, and runs at most once.
    if (m_started || !m_chat || !m_chat->core() || m_messageId.isEmpty())
        return;
    m_started = true;
    client::ClientCore *core = m_chat->core();
    m_service = new FileService(core->api(), this);
    m_store = UploadStore::of(core);
    // The fetch can run after the card, and with it the service, is gone; it then resolves with a
    // failure instead of calling the service.
    QPointer<FileService> service(m_service);
    const QString messageId = m_messageId;
    m_query = new client::Query(
        core->cache(), transferKey(messageId),
        [service, messageId]() -> QFuture<client::QueryResult> {
            if (!service)
                return client::readyFuture(client::QueryResult(fail(QStringLiteral("Gone"))));
            // Bridges the service's Result future into the QueryResult future the query expects,
            // resolved on the service's thread context.
            client::Deferred<client::QueryResult> out;
            service->getTransferRequestByMessageId(messageId).then(
                service, [out](const Result<QJsonObject> &r) {
                    out.resolve(r ? client::QueryResult(QJsonValue(*r))
                                  : client::QueryResult(fail(r.error())));
                });
            return out.future();
        },
        {}, this);
    connect(m_query, &client::Query::changed, this, &FileCard::onTransfer);

    connect(m_store, &UploadStore::fileUploadProgress, this,
            [this](const QString &id, double progress, qint64 sent, qint64 total, double rate) {
                // The store reports every upload; only the one for this card's transfer is taken.
                if (id != transferId())
                    return;
                m_localProgress = progress;
                m_local = files::LocalUpload::Uploading;
                m_sent = sent;
                m_total = total;
                m_rate = rate;
                emit changed();
            });
    connect(m_store, &UploadStore::fileUploadComplete, this,
            [this](const QString &id, bool success, const QString &) {
                if (id != transferId())
                    return;
                m_local = success ? files::LocalUpload::Completed : files::LocalUpload::Failed;
                // A failed upload keeps the last progress it reached; a success sets it to 100.
                if (success)
                    m_localProgress = 100;
                emit changed();
            });
    // Runs once here so a value already in the cache is acted on at once.
    onTransfer();
}

QJsonObject FileCard::transfer() const
{
    return m_query && m_query->value() ? m_query->value()->toObject() : QJsonObject();
}

bool FileCard::fromSelf() const
{
    if (!m_chat || !m_chat->conversations())
        return false;
    const QString self = m_chat->conversations()->currentUserId();
    // An unknown current user never counts as the sender, so before it is known the card behaves
    // as the receiver's.
    return !self.isEmpty() && self == m_senderId;
}

void FileCard::onTransfer()
{
    const QString id = transferId();
    // The channel is replaced only when a new, non-empty transfer id appears, not on each change.
    if (!id.isEmpty() && id != m_followedId)
        follow(id);
    const QString status = transfer().value(QLatin1String("status")).toString();
    // The sender's card starts the upload once the receiver has accepted.
    if (!id.isEmpty() && fromSelf() && status == QLatin1String("accepted") &&
        m_local == files::LocalUpload::Idle && !m_announced && m_store) {
        // onTransfer runs on every change of the row; this flag, together with the Idle check,
        // makes the sender's card start the upload once.
        m_announced = true;
        m_store->emitFileUploadStart(id);
    }
    // A transfer cancelled while its bytes still go out: they are no longer wanted.
    if (status == QLatin1String("cancelled") && m_local == files::LocalUpload::Uploading && m_store)
        m_store->abortUpload(id);
    emit changed();
}

void FileCard::follow(const QString &transferId)
{
    client::RealtimeClient *realtime = m_chat->core()->realtime();
    if (m_channel && m_realtime)
        (void)m_realtime->removeChannel(m_channel);
    m_realtime = realtime;
    m_followedId = transferId;
    m_channel = realtime->channel(QStringLiteral("file-transfer-") + transferId);
    QPointer<client::Query> query(m_query);
    // Any change to the row with this id refetches the query rather than reading the notice's
    // payload.
    m_channel->onPostgresChanges(
        QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("file_transfer_requests"),
        QStringLiteral("id=eq.") + transferId, [query](const QJsonObject &) {
            if (query)
                query->refetch();
        });
    // A change made between the first load and the join (the receiver accepting at once) sends
    // no notice here: read the row again once joined. (After a lost connection the core fetches
    // everything again by itself.)
    auto first = std::make_shared<bool>(true);
    // The shared flag is true only on the first call: std::exchange returns true and stores false,
    // so only the first "SUBSCRIBED" refetches and later ones return early.
    m_channel->subscribe([query, first](const QString &status, const QString &) {
        if (status != QLatin1String("SUBSCRIBED") || !std::exchange(*first, false))
            return;
        if (query)
            query->refetch();
    });
}

QString FileCard::state() const
{
    // The shown state combines whether the row has loaded, the row's status, and the local upload
    // state.
    return files::effectiveState(bool(m_query && m_query->value()),
                                 transfer().value(QLatin1String("status")).toString(), m_local);
}

QString FileCard::stateText() const
{
    const QString s = state();
    if (s == QLatin1String("pending"))
        return fromSelf() ? QStringLiteral("Waiting for acceptance...") : QString();
    if (s == QLatin1String("completed"))
        return fromSelf() ? QStringLiteral("Transfer completed") : QString();
    if (s == QLatin1String("failed"))
        return QStringLiteral("Transfer failed");
    if (s == QLatin1String("declined"))
        return QStringLiteral("Transfer declined");
    if (s == QLatin1String("expired"))
        return QStringLiteral("Transfer expired");
    if (s == QLatin1String("cancelled"))
        return QStringLiteral("Transfer cancelled");
    return {};
}

bool FileCard::showProgress() const
{
    const QString s = state();
    return s == QLatin1String("accepted") || s == QLatin1String("uploading") ||
           (s == QLatin1String("completed") && !fromSelf() && m_download);
}

double FileCard::progress() const
{
    const QString s = state();
    if (s == QLatin1String("uploading"))
        return m_localProgress;
    // Download percentage from bytes received over the file size: 524288 of 2097152 gives 25. An
    // unknown size gives 0.
    if (s == QLatin1String("completed") && m_download && fileSize() > 0)
        return double(m_received) / double(fileSize()) * 100.0;
    return 0;
}

QString FileCard::progressText() const
{
    const QString s = state();
    if (s == QLatin1String("accepted"))
        return fromSelf() ? QStringLiteral("Preparing upload...")
                          : QStringLiteral("Waiting for sender...");
    if (s == QLatin1String("uploading"))
        return files::uploadingText(m_localProgress);
    if (s == QLatin1String("completed") && m_download)
        return QStringLiteral("Downloading... %1%").arg(files::wholePercent(progress()));
    return {};
}

QString FileCard::detailText() const
{
    const QString s = state();
    auto line = [](qint64 done, qint64 total, double rate) {
        QString text = files::sizeText(done) + QStringLiteral(" of ") + files::sizeText(total);
        if (rate > 0)
            text += QStringLiteral(" at ") + files::sizeText(qint64(rate)) + QStringLiteral("/s");
        return text;
    };
    if (s == QLatin1String("uploading") && m_total > 0) {
        // The request carries the form around the file; the file's share is what counts.
        const qint64 file = fileSize() > 0 ? fileSize() : m_total;
        return line(std::min(file, qint64(double(m_sent) * double(file) / double(m_total))), file,
                    m_rate);
    }
    if (s == QLatin1String("completed") && m_download)
        return line(m_received, fileSize(), m_download->bytesPerSecond());
    return {};
}

bool FileCard::canAccept() const
{
    // The receiver may accept or decline only a pending transfer, and not while another answer is
    // waiting.
    return !fromSelf() && state() == QLatin1String("pending") && !transferId().isEmpty() && !m_busy;
}

bool FileCard::canDecline() const
{
    return canAccept();
}

bool FileCard::canCancel() const
{
    const QString s = state();
    if (transferId().isEmpty() || m_busy)
        return false;
    // The sender may cancel until the upload ends; the receiver only after accepting and before
    // the bytes flow.
    if (fromSelf())
        return s == QLatin1String("pending") || s == QLatin1String("accepted") ||
               s == QLatin1String("uploading");
    return s == QLatin1String("accepted");
}

bool FileCard::canOpen() const
{
    // False while a download runs, so a second download cannot start.
    return !fromSelf() && state() == QLatin1String("completed") && !m_download;
}

void FileCard::setError(const QString &error)
{
    m_error = error;
    emit changed();
}

void FileCard::answer(const QString &action)
{
    const QString id = transferId();
    if (id.isEmpty() || m_busy)
        return;
    // m_busy turns off every action until the reply comes, and any earlier error is cleared.
    m_busy = true;
    setError({});
    // Any action other than "accept" or "decline" is sent as a cancel.
    QFuture<Result<QJsonObject>> reply =
        action == QLatin1String("accept")    ? m_service->acceptFileTransfer(id)
        : action == QLatin1String("decline") ? m_service->declineFileTransfer(id)
                                             : m_service->cancelFileTransfer(id);
    QPointer<FileCard> self(this);
    QPointer<client::QueryCache> cache(m_chat->core()->cache());
    const client::QueryKey key = transferKey(m_messageId);
    reply.then(this, [self, cache, key, action](const Result<QJsonObject> &r) {
        if (!self)
            return;
        self->m_busy = false;
        if (!r) {
            qCWarning(lcChat).noquote()
                << QStringLiteral("Failed to %1 file transfer:").arg(action) << r.error();
            self->setError(r.error());
            return;
        }
        if (cache) {
            // The answer holds the new row; the notice that follows confirms it.
            cache->setQueryData(key, QJsonValue(*r));
            cache->invalidateQueries({QStringLiteral("messages")});
            if (action == QLatin1String("cancel"))
                cache->invalidateQueries({QStringLiteral("file-transfers")});
        }
        emit self->changed();
    });
    // Announces straight away so the actions show as disabled while the request runs.
    emit changed();
}

void FileCard::accept()
{
    // The public actions check again, since QML may call them whatever the buttons show.
    if (canAccept())
        answer(QStringLiteral("accept"));
}

void FileCard::decline()
{
    if (canDecline())
        answer(QStringLiteral("decline"));
}

void FileCard::cancel()
{
    if (canCancel())
        answer(QStringLiteral("cancel"));
}

QString FileCard::downloadDirectory() const
{
    // The setting chosen in the options comes first, then the system's download folder, then
    // Downloads under the home folder.
    client::ClientCore *core = m_chat ? m_chat->core() : nullptr;
    if (core) {
        const QString chosen = core->settings()->files().downloadLocation;
        if (!chosen.isEmpty())
            return chosen;
    }
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty())
        return downloads;
    return QDir(QDir::homePath()).filePath(QStringLiteral("Downloads"));
}

bool FileCard::openWithDesktop(const QString &path) const
{
    auto *page = m_chat ? qobject_cast<host::PageContext *>(m_chat->page()) : nullptr;
    // The page's services open the path when the chat's page provides them; otherwise the desktop
    // opens it as a local file URL.
    return page && page->services() ? page->services()->openPath(path)
                                    : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void FileCard::openFolder()
{
    if (m_savedPath.isEmpty())
        return;
    const QString folder = QFileInfo(m_savedPath).absolutePath();
    if (!openWithDesktop(folder))
        qCWarning(lcChat).noquote() << "Failed to open folder:" << folder;
}

void FileCard::open()
{
    // A file already saved and still on disk is opened; if it has vanished, a new download starts
    // when canOpen allows it.
    if (!m_savedPath.isEmpty() && QFileInfo::exists(m_savedPath)) {
        // The desktop opens nothing, and says nothing, for a type no program takes: say so here.
        if (!host::PageServices::hasProgramFor(m_savedPath)) {
            qCWarning(lcChat).noquote() << "No program opens" << m_savedPath;
            // Setting this flag lets the card offer the containing folder instead of the file.
            m_offerFolder = true;
            setError(QStringLiteral("No program on this computer opens this kind of file"));
            return;
        }
        if (!openWithDesktop(m_savedPath)) {
            qCWarning(lcChat).noquote() << "Failed to open file:" << m_savedPath;
            m_offerFolder = true;
            setError(QStringLiteral("The file could not be opened"));
        }
        return;
    }
    if (!canOpen())
        return;
    setError({});
    m_received = 0;
    const QJsonObject t = transfer();
    const QString name = t.value(QLatin1String("filename")).toString();
    m_download =
        new FileDownload(m_chat->core()->api(), transferId(), name.isEmpty() ? fileName() : name,
                         fileSize() > 0 ? fileSize() : -1, downloadDirectory(), this);
    connect(m_download, &FileDownload::progress, this, [this](qint64 received, qint64) {
        m_received = received;
        emit changed();
    });
    connect(m_download, &FileDownload::finished, this,
            [this](bool ok, const QString &path, const QString &error) {
                // The download is deleted later, since this runs inside its own signal; clearing
                // the pointer ends the progress display and lets canOpen become true again.
                m_download->deleteLater();
                m_download = nullptr;
                if (!ok) {
                    qCWarning(lcChat).noquote() << "Failed to download file:" << error;
                    setError(error);
                    return;
                }
                m_savedPath = path;
                emit changed();
                // The saved path is stored before saved is emitted, so a later open() finds the
                // file.
                emit saved(path);
            });
    m_download->start();
    emit changed();
}

} // namespace tolvan::chat
