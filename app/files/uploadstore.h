// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tolvan::client {
class ClientCore;
}

namespace tolvan::chat {

class FormPost;

/// One offered file held for its upload. The file stays on disk where the user picked it: the
/// store keeps its path, and the upload streams it from there.
struct PendingUpload
{
    QString transferId;
    QString conversationId;
    QString receiverId; // empty: none
    QString filename;
    qint64 fileSize = 0;
    QString mimeType;
    QString path;
    double progress = 0; // 0 to 100
    QString status;      // "pending", "uploading", "completed" or "failed"
    QString error;       // when failed
};

/// The uploads of the process, held by the main window. Chat windows announce an offered file
/// (`emitFileTransferInitiated`) and, once the receiver accepted, its upload
/// (`emitFileUploadStart`); the main window's upload host (`initializeMainWindow`) takes the
/// offer, runs the upload, and announces its progress and completion, which the cards of that
/// transfer take up. A completed upload is dropped `removalDelayMs` (5 s) after completion; a
/// failed one stays held.
///
/// One per client core (`of`), so every window of the process reaches the same store.
class UploadStore : public QObject
{
    Q_OBJECT
public:
    explicit UploadStore(client::ClientCore *core, QObject *parent = nullptr);
    ~UploadStore() override;

    /// The core's store, made on first use as the core's child.
    static UploadStore *of(client::ClientCore *core);

    /// Holds `entry` with progress 0 and status "pending", replacing one with the same id.
    void addUpload(PendingUpload entry);
    void updateProgress(const QString &transferId, double progress);
    void updateStatus(const QString &transferId, const QString &status, const QString &error = {});
    void removeUpload(const QString &transferId);
    std::optional<PendingUpload> getUpload(const QString &transferId) const;
    QList<PendingUpload> getAllUploads() const { return m_uploads.values(); }
    bool initialized() const { return m_initialized; }

    /// Starts the upload host: the store takes offers and runs uploads from now on. Answers the
    /// function that stops it; a second call while running does nothing and answers a no-op.
    std::function<void()> initializeMainWindow();

    void emitFileTransferInitiated(const PendingUpload &entry)
    {
        emit fileTransferInitiated(entry);
    }
    void emitFileUploadStart(const QString &transferId) { emit fileUploadStart(transferId); }
    /// Stops the running upload of that transfer (it was cancelled); it then fails locally.
    void abortUpload(const QString &transferId);

    int removalDelayMs() const { return m_removalDelayMs; }
    void setRemovalDelayMs(int ms) { m_removalDelayMs = ms; }
    client::ClientCore *core() const;

signals:
    void fileTransferInitiated(const tolvan::chat::PendingUpload &entry);
    void fileUploadStart(const QString &transferId);
    /// `progress` 0 to 100; `sent` and `total` in bytes of the request; average bytes per second.
    void fileUploadProgress(const QString &transferId, double progress, qint64 sent, qint64 total,
                            double bytesPerSecond);
    void fileUploadComplete(const QString &transferId, bool success, const QString &error);
    void uploadsChanged();

private:
    void onInitiated(const PendingUpload &entry);
    void onUploadStart(const QString &transferId);

    QPointer<client::ClientCore> m_core;
    QHash<QString, PendingUpload> m_uploads;
    QHash<QString, QPointer<FormPost>> m_running;
    QList<QMetaObject::Connection> m_listeners;
    bool m_initialized = false;
    int m_removalDelayMs = 5000;
};

/// The main window's upload host, run as one of its background duties: starts the store of its
/// core on creation and stops it when the main window's page goes.
class UploadHost : public QObject
{
    Q_OBJECT
public:
    explicit UploadHost(client::ClientCore *core, QObject *parent = nullptr);
    ~UploadHost() override;

private:
    std::function<void()> m_stop;
};

} // namespace tolvan::chat

Q_DECLARE_METATYPE(tolvan::chat::PendingUpload)
