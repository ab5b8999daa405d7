// SPDX-License-Identifier: GPL-3.0-or-later
#include "filesender.h"

#include "chatlog.h"
#include "chatwindow.h"
#include "clientcore.h"
#include "conversations.h"
#include "filetransfer.h"
#include "uploadstore.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace tolvan::chat {

FileSender::FileSender(QObject *parent) : QObject(parent)
{
    m_noticeTimer.setSingleShot(true);
    m_noticeTimer.setInterval(6000);
    connect(&m_noticeTimer, &QTimer::timeout, this, [this] { setNotice({}); });
}

// When followChat returns false, neither signal is emitted; otherwise both chatChanged and
// availableChanged fire once here.
void FileSender::setChat(ChatWindow *chat)
{
    if (!followChat(m_chat, chat, this, &FileSender::availableChanged))
        return;
    emit chatChanged();
    emit availableChanged();
}

bool FileSender::available() const
{
    // Files are unavailable if any of these is missing: the window, its core, its conversation
    // list, a conversation id or the current user id. A blocked contact or a bot contact also
    // rules them out. Beyond that, only a one-on-one conversation with exactly one other
    // participant qualifies.
    if (!m_chat || !m_chat->core() || !m_chat->conversations() || m_chat->blocked() ||
        m_chat->contactIsBot() || m_chat->conversationId().isEmpty() ||
        m_chat->conversations()->currentUserId().isEmpty())
        return false;
    return m_chat->conversation().value(QLatin1String("type")).toString() ==
               QLatin1String("one_on_one") &&
           m_chat->otherParticipants().size() == 1;
}

void FileSender::setNotice(const QString &notice)
{
    // An equal notice returns before the timer, so repeating the same notice does not restart its
    // six-second countdown or emit again. Clearing to empty never restarts the timer.
    if (notice == m_notice)
        return;
    m_notice = notice;
    if (!notice.isEmpty())
        m_noticeTimer.start();
    emit noticeChanged();
}

// Three checks run before any request, each returning an already-resolved failure. The first is a
// path that is not a regular file, the second a size that mayOffer rejects (zero gets its own
// wording), the third availability. Only the availability failure leaves the notice untouched.
QFuture<Result<QString>> FileSender::offerFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        setNotice(QStringLiteral("%1 is not a file that can be sent").arg(info.fileName()));
        return client::readyFuture(Result<QString>(fail(m_notice)));
    }
    const qint64 size = info.size();
    if (!files::mayOffer(size)) {
        setNotice(
            size == 0
                ? QStringLiteral("%1 is empty and was not sent").arg(info.fileName())
                : QStringLiteral("%1 is larger than 100 MB and was not sent").arg(info.fileName()));
        return client::readyFuture(Result<QString>(fail(m_notice)));
    }
    if (!available())
        return client::readyFuture(
            Result<QString>(fail(QStringLiteral("Files cannot be sent in this conversation"))));

    const QString conversationId = m_chat->conversationId();
    // The receiver is the contact of a one-on-one conversation.
    const QString receiverId = m_chat->conversation().value(QLatin1String("type")).toString() ==
                                       QLatin1String("one_on_one")
                                   ? m_chat->contact().value(QLatin1String("id")).toString()
                                   : QString();
    // The media type comes from the file name's extension alone, so an unknown or missing
    // extension is offered as application/octet-stream.
    const QString mimeType = files::mediaTypeOf(path);
    // The service is made on the first offer with the core's API client at that time, and every
    // later offer from this sender reuses it.
    if (!m_service)
        m_service = new FileService(m_chat->core()->api(), this);

    PendingUpload entry;
    entry.conversationId = conversationId;
    entry.receiverId = receiverId;
    entry.filename = info.fileName();
    entry.fileSize = size;
    entry.mimeType = mimeType;
    entry.path = info.absoluteFilePath();

    client::Deferred<Result<QString>> out;
    // The continuation captures guarded pointers, and each of them is checked before use. A
    // sender, upload store or conversation list that is gone by reply time is skipped rather than
    // touched.
    QPointer<FileSender> self(this);
    QPointer<UploadStore> store(UploadStore::of(m_chat->core()));
    QPointer<Conversations> conversations(m_chat->conversations());
    m_service->initiateFileTransfer(conversationId, receiverId, entry.filename, size, mimeType)
        .then(this, [self, out, entry, store, conversations](const Result<QJsonObject> &r) mutable {
            if (!r) {
                qCWarning(lcChat).noquote() << "Failed to initiate file transfer:" << r.error();
                if (self)
                    self->setNotice(r.error());
                out.resolve(fail(r.error()));
                return;
            }
            // A reply without transferRequest.id gives an empty id, and the offer still resolves
            // successfully with that empty string.
            entry.transferId = r->value(QLatin1String("transferRequest"))
                                   .toObject()
                                   .value(QLatin1String("id"))
                                   .toString();
            // Invalidating the conversation's message queries makes them reload so the new file
            // message can show. The store then receives the entry, including the file's absolute
            // path.
            if (conversations)
                conversations->cache()->invalidateQueries(
                    Conversations::messagesPrefix(entry.conversationId));
            if (store)
                store->emitFileTransferInitiated(entry);
            out.resolve(entry.transferId);
        });
    return out.future();
}

void FileSender::chooseFile()
{
    // With files unavailable, the dialog never opens.
    if (!available())
        return;
    // The chooser opens where the last file was picked, else in the user's documents or home.
    static QString lastFolder;
    // lastFolder is shared by every sender for the life of the process. It falls back to
    // documents, or else home, whenever it is unset or the folder has since disappeared.
    if (lastFolder.isEmpty() || !QDir(lastFolder).exists()) {
        const QString documents =
            QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        lastFolder = QDir(documents).exists() ? documents : QDir::homePath();
    }
    const QString path =
        QFileDialog::getOpenFileName(nullptr, QStringLiteral("Send Files"), lastFolder);
    // A cancelled dialog returns an empty path, and the remembered folder stays as it was.
    if (path.isEmpty())
        return;
    lastFolder = QFileInfo(path).absolutePath();
    (void)offerFile(path);
}

void FileSender::offerUrls(const QList<QUrl> &urls)
{
    // Non-local URLs are skipped silently. Each local file is a separate offer, so a later file's
    // notice can replace an earlier one's.
    for (const QUrl &url : urls)
        if (url.isLocalFile())
            (void)offerFile(url.toLocalFile());
}

} // namespace tolvan::chat
