// SPDX-License-Identifier: GPL-3.0-or-later
#include "uploadstore.h"

#include "chatlog.h"
#include "clientcore.h"
#include "formpost.h"

#include <QFileInfo>
#include <QTimer>

namespace tolvan::chat {

UploadStore::UploadStore(client::ClientCore *core, QObject *parent) : QObject(parent), m_core(core)
{
}

UploadStore::~UploadStore()
{
    // The posts are this store's children; cutting their signals first keeps a post torn down
    // along with the store from calling back into it.
    for (const auto &post : std::as_const(m_running))
        if (post)
            post->disconnect(this);
}

client::ClientCore *UploadStore::core() const
{
    return m_core;
}

UploadStore *UploadStore::of(client::ClientCore *core)
{
    // Only direct children are searched and a new store gets the core as parent, so repeated calls
    // answer the same store and it goes with the core.
    if (!core)
        return nullptr;
    if (auto *store = core->findChild<UploadStore *>(QString(), Qt::FindDirectChildrenOnly))
        return store;
    return new UploadStore(core, core);
}

void UploadStore::addUpload(PendingUpload entry)
{
    // Whatever the caller set is overwritten: a newly held entry starts at progress 0 and
    // "pending".
    entry.progress = 0;
    entry.status = QStringLiteral("pending");
    entry.error.clear();
    m_uploads.insert(entry.transferId, entry);
    emit uploadsChanged();
}

void UploadStore::updateProgress(const QString &transferId, double progress)
{
    // An unknown id is ignored without a signal, for example progress arriving after the entry was
    // removed.
    auto it = m_uploads.find(transferId);
    if (it == m_uploads.end())
        return;
    it->progress = progress;
    emit uploadsChanged();
}

void UploadStore::updateStatus(const QString &transferId, const QString &status,
                               const QString &error)
{
    auto it = m_uploads.find(transferId);
    if (it == m_uploads.end())
        return;
    it->status = status;
    it->error = error;
    emit uploadsChanged();
}

void UploadStore::removeUpload(const QString &transferId)
{
    // Emits only when something was held under that id.
    if (m_uploads.remove(transferId))
        emit uploadsChanged();
}

std::optional<PendingUpload> UploadStore::getUpload(const QString &transferId) const
{
    const auto it = m_uploads.constFind(transferId);
    if (it == m_uploads.constEnd())
        return std::nullopt;
    // A copy: changing it leaves the held entry as it is.
    return *it;
}

std::function<void()> UploadStore::initializeMainWindow()
{
    // While running, a later caller gets a stop function that does nothing, so only the first
    // caller's stop ends the listening.
    if (m_initialized)
        return [] {};
    m_initialized = true;
    // The connections are kept so the stop function undoes just these two and leaves other
    // listeners of the signals in place.
    m_listeners = {
        connect(this, &UploadStore::fileTransferInitiated, this, &UploadStore::onInitiated),
        connect(this, &UploadStore::fileUploadStart, this, &UploadStore::onUploadStart)};
    QPointer<UploadStore> self(this);
    // The stop function may outlive the store, and then does nothing; once it has run, a new call
    // starts the host again.
    return [self] {
        if (!self)
            return;
        for (const auto &c : std::as_const(self->m_listeners))
            disconnect(c);
        self->m_listeners.clear();
        self->m_initialized = false;
    };
}

void UploadStore::onInitiated(const PendingUpload &entry)
{
    addUpload(entry);
    qCInfo(lcChat).noquote() << "Main window received file transfer:" << entry.filename;
}

void UploadStore::onUploadStart(const QString &transferId)
{
    const auto held = getUpload(transferId);
    if (!held) {
        qCWarning(lcChat).noquote() << "Upload not found for transfer:" << transferId;
        return;
    }
    // One upload per transfer: a second card of it announcing again changes nothing.
    if (m_running.value(transferId) || held->status == QLatin1String("completed"))
        return;
    updateStatus(transferId, QStringLiteral("uploading"));

    auto fail = [this, transferId](const QString &error) {
        updateStatus(transferId, QStringLiteral("failed"), error);
        emit fileUploadComplete(transferId, false, error);
    };
    // The file is read from where the user picked it; it must still be the file offered.
    const QFileInfo info(held->path);
    // Example: offered at 2,048 bytes and now 2,050 bytes, or now a folder: the upload fails
    // before any request is made.
    if (!info.isFile() || info.size() != held->fileSize) {
        fail(QStringLiteral("The file %1 changed or went away after it was offered")
                 .arg(held->filename));
        return;
    }
    if (!m_core) {
        fail(QStringLiteral("Upload failed"));
        return;
    }
    // The post is the store's child, so it is freed with the store even if it never finishes.
    auto *post = new FormPost(m_core->api(), QStringLiteral("/api/files/upload"),
                              FormPost::Envelope::Checked, this);
    post->addField(QStringLiteral("transfer_id"), transferId);
    post->setFile(QStringLiteral("file"), held->path, held->filename, held->mimeType);
    // Recorded before start, so a repeated announcement during the token wait is already refused.
    m_running.insert(transferId, post);
    connect(post, &FormPost::progress, this, [this, post, transferId](qint64 sent, qint64 total) {
        // Percent of the whole request, multipart headers included, not of the file alone;
        // FormPost reports only with a positive total. Example: 512,000 of 1,024,000 gives 50.
        const double progress = double(sent) / double(total) * 100.0;
        updateProgress(transferId, progress);
        emit fileUploadProgress(transferId, progress, sent, total, post->bytesPerSecond());
    });
    connect(post, &FormPost::finished, this,
            [this, post, transferId, fail](bool ok, const QJsonObject &, const QString &error) {
                // Leaves the running set first, so after a failure a new announcement can start
                // the upload again.
                m_running.remove(transferId);
                // deleteLater because the post is still emitting this signal.
                post->deleteLater();
                if (!ok) {
                    fail(error.isEmpty() ? QStringLiteral("Upload failed") : error);
                    return;
                }
                updateStatus(transferId, QStringLiteral("completed"));
                emit fileUploadComplete(transferId, true, QString());
                QPointer<UploadStore> self(this);
                // The delay is read when the upload completes; both the timer's tie to this store
                // and the pointer check keep a removal from running after the store is gone.
                QTimer::singleShot(m_removalDelayMs, this, [self, transferId] {
                    if (self)
                        self->removeUpload(transferId);
                });
            });
    post->start();
}

void UploadStore::abortUpload(const QString &transferId)
{
    // Without a running post nothing happens; with one, the post finishes with "Upload cancelled",
    // which goes through fail and leaves the entry "failed".
    if (FormPost *post = m_running.value(transferId))
        post->abort();
}

UploadHost::UploadHost(client::ClientCore *core, QObject *parent) : QObject(parent)
{
    // With no core there is no store, and the destructor has nothing to stop.
    if (UploadStore *store = UploadStore::of(core))
        m_stop = store->initializeMainWindow();
}

UploadHost::~UploadHost()
{
    if (m_stop)
        m_stop();
}

} // namespace tolvan::chat
