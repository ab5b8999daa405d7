// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <optional>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QNetworkReply;
class QTemporaryFile;

namespace tolvan::client {
class ApiClient;
class ClientCore;
} // namespace tolvan::client

namespace tolvan::chat {

/// The rules of file transfers that need no network: limits, texts, icons, the card's state.
namespace files {

/// The largest file offered (100 MiB); empty files are not offered either.
inline constexpr qint64 kMaxOfferBytes = 104857600;

inline bool mayOffer(qint64 size)
{
    return size > 0 && size <= kMaxOfferBytes;
}

/// "0 B", "1023 B", "1.50 KB", "1.00 MB": bytes below 1024, KB below 1 MiB, MB above, two decimals.
QString sizeText(qint64 bytes);
/// A progress share (0 to 100) as the whole percent shown: rounded down, so that 100 shows only
/// once everything is through.
int wholePercent(double progress);
/// The sender's progress line: "Uploading... {progress}%" with the percentage as it is, unrounded
/// (its shortest exact form, so 300/7 reads 42.857142857142854).
QString uploadingText(double progress);
/// The file-type picture for a media type: GIF, other image, audio, text, anything else.
QString iconFor(const QString &mimeType);
/// The media type of the file at `path` judged by its name; "application/octet-stream" when
/// nothing is known.
QString mediaTypeOf(const QString &path);

/// What the sender's upload did in this process, as a card sees it.
enum class LocalUpload
{
    Idle,
    Uploading,
    Completed,
    Failed
};

/// The state a card shows: "pending", "declined", "expired", "cancelled", "failed",
/// "completed", "uploading" or "accepted". The service's final answers win over what happens
/// here; a finished upload here shows before the service says so.
QString effectiveState(bool transferLoaded, const QString &status, LocalUpload local);

/// A received file's name that is safe to create: its last path component, without control
/// characters; "download" when nothing is left.
QString safeFileName(const QString &name);
/// A name in `directory` no file has yet: `name`, else "stem (2).ext", "stem (3).ext", …
QString uniqueTarget(const QString &directory, const QString &name);

} // namespace files

/// The service's file-transfer operations. Each resolves with the reply's `data` (its
/// `transferRequest` for the four answers and the look-up) or fails with the service's error, else
/// the operation's own "Failed to …" text.
class FileService : public QObject
{
    Q_OBJECT
public:
    explicit FileService(client::ApiClient *api, QObject *parent = nullptr);

    /// `receiverId` empty: sent as null. Resolves with `transferRequest` and `message`.
    QFuture<Result<QJsonObject>> initiateFileTransfer(const QString &conversationId,
                                                      const QString &receiverId,
                                                      const QString &filename, qint64 fileSize,
                                                      const QString &mimeType);
    QFuture<Result<QJsonObject>> acceptFileTransfer(const QString &transferId);
    QFuture<Result<QJsonObject>> declineFileTransfer(const QString &transferId);
    QFuture<Result<QJsonObject>> cancelFileTransfer(const QString &transferId);
    QFuture<Result<QJsonObject>> getTransferRequestByMessageId(const QString &messageId);

    client::ApiClient *api() const;

private:
    QFuture<Result<QJsonObject>> answer(const QString &transferId, const QString &action,
                                        const QString &failure);
    QPointer<client::ApiClient> m_api;
};

/// One received file downloaded into a folder. The bytes go to a hidden temporary file in that
/// folder as they arrive; only a complete download whose size is the offered one is renamed to a
/// free name after the file's own (`uniqueTarget`). Anything else leaves no file behind.
class FileDownload : public QObject
{
    Q_OBJECT
public:
    /// `expectedSize` < 0: not checked.
    FileDownload(client::ApiClient *api, QString transferId, QString filename, qint64 expectedSize,
                 QString directory, QObject *parent = nullptr);
    ~FileDownload() override;

    void start();
    void abort();

    QString savedPath() const { return m_savedPath; }
    double bytesPerSecond() const;

signals:
    void progress(qint64 received, qint64 total);
    /// `path` is where the file was saved when `ok`; `error` says why not otherwise.
    void finished(bool ok, const QString &path, const QString &error);

private:
    void send(const QByteArray &authorization);
    void onFinished();
    void finish(bool ok, const QString &path, const QString &error);

    QPointer<client::ApiClient> m_api;
    QString m_transferId;
    QString m_filename;
    qint64 m_expectedSize;
    QString m_directory;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryFile> m_temp;
    QElapsedTimer m_clock;
    qint64 m_received = 0;
    QString m_savedPath;
    QString m_writeError;
    bool m_done = false;
};

} // namespace tolvan::chat
