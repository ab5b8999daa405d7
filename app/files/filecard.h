// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chatwindow.h" // a property type: the type registrations need the whole class
#include "filetransfer.h"

#include <QFuture>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QVariantMap>

namespace tolvan::client {
class Query;
class RealtimeChannel;
class RealtimeClient;
} // namespace tolvan::client

namespace tolvan::chat {

class UploadStore;

/// The card of one `file` message: loads the message's transfer, follows its row notices and the
/// upload of this process, and derives what the card shows. The sender's card asks the upload
/// host to upload once the receiver accepted; the receiver's card accepts, declines and, once the
/// file is there, downloads it into the download location (the setting, else the Downloads
/// folder) and opens it.
class FileCard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY setupChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY setupChanged)
    Q_PROPERTY(QString senderId READ senderId WRITE setSenderId NOTIFY setupChanged)
    /// The message's metadata: `fileTransferRequest` {filename, size, mimeType}.
    Q_PROPERTY(QVariantMap metadata READ metadata WRITE setMetadata NOTIFY setupChanged)

    Q_PROPERTY(QString fileName READ fileName NOTIFY setupChanged)
    Q_PROPERTY(QString sizeText READ sizeText NOTIFY setupChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY setupChanged)
    Q_PROPERTY(bool fromSelf READ fromSelf NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    /// The state line's text when it shows no progress bar ("Transfer completed", …); empty when
    /// the line holds only actions or the bar.
    Q_PROPERTY(QString stateText READ stateText NOTIFY changed)
    Q_PROPERTY(bool showProgress READ showProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    /// Transferred size and speed while bytes move ("1.50 MB of 3.00 MB at 2.00 MB/s").
    Q_PROPERTY(QString detailText READ detailText NOTIFY changed)
    Q_PROPERTY(bool canAccept READ canAccept NOTIFY changed)
    Q_PROPERTY(bool canDecline READ canDecline NOTIFY changed)
    Q_PROPERTY(bool canCancel READ canCancel NOTIFY changed)
    Q_PROPERTY(bool canOpen READ canOpen NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    /// Where the downloaded file was saved; empty until then.
    Q_PROPERTY(QString savedPath READ savedPath NOTIFY changed)
    /// A failed download or answer, for the user to see.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    /// Opening the saved file found no program for it: the folder can be opened instead.
    Q_PROPERTY(bool offerFolder READ offerFolder NOTIFY changed)
public:
    explicit FileCard(QObject *parent = nullptr);
    ~FileCard() override;

    ChatWindow *chat() const { return m_chat; }
    void setChat(ChatWindow *chat);
    QString messageId() const { return m_messageId; }
    void setMessageId(const QString &id);
    QString senderId() const { return m_senderId; }
    void setSenderId(const QString &id);
    QVariantMap metadata() const { return m_metadata; }
    void setMetadata(const QVariantMap &metadata);

    QString fileName() const;
    qint64 fileSize() const;
    QString mimeType() const;
    QString sizeText() const
    {
        return QLatin1Char('(') + files::sizeText(fileSize()) + QLatin1Char(')');
    }
    QString icon() const { return QStringLiteral("qrc:") + files::iconFor(mimeType()); }
    bool fromSelf() const;
    QString state() const;
    QString stateText() const;
    bool showProgress() const;
    double progress() const;
    QString progressText() const;
    QString detailText() const;
    bool canAccept() const;
    bool canDecline() const;
    bool canCancel() const;
    bool canOpen() const;
    bool busy() const { return m_busy; }
    QString savedPath() const { return m_savedPath; }
    QString errorText() const { return m_error; }
    bool offerFolder() const { return m_offerFolder; }
    /// Opens the folder the file was saved to.
    Q_INVOKABLE void openFolder();

    /// The transfer as loaded (camelCase record), empty before.
    QJsonObject transfer() const;
    QString transferId() const { return transfer().value(QLatin1String("id")).toString(); }
    files::LocalUpload localUpload() const { return m_local; }
    /// Where a download goes: the download location setting, else the Downloads folder.
    QString downloadDirectory() const;

    Q_INVOKABLE void accept();
    Q_INVOKABLE void decline();
    Q_INVOKABLE void cancel();
    /// Downloads the file (the receiver's "Open"); once saved, opens the saved file instead.
    Q_INVOKABLE void open();

signals:
    void setupChanged();
    void changed();
    /// A download finished and the file is at `path`.
    void saved(const QString &path);

private:
    void setUp();
    void onTransfer();
    void follow(const QString &transferId);
    void answer(const QString &action);
    void setError(const QString &error);
    /// Opens `path` with the desktop (the window's services where it has them).
    bool openWithDesktop(const QString &path) const;

    QPointer<ChatWindow> m_chat;
    QString m_messageId;
    QString m_senderId;
    QVariantMap m_metadata;
    bool m_started = false;
    FileService *m_service = nullptr;
    client::Query *m_query = nullptr;
    QPointer<client::RealtimeChannel> m_channel;
    // The process's connection, kept apart from the window: a closing window may go before its
    // cards, and the card must still leave its channel then.
    QPointer<client::RealtimeClient> m_realtime;
    QString m_followedId;
    QPointer<UploadStore> m_store;
    files::LocalUpload m_local = files::LocalUpload::Idle;
    double m_localProgress = 0;
    qint64 m_sent = 0;
    qint64 m_total = 0;
    double m_rate = 0;
    bool m_announced = false;
    bool m_busy = false;
    QPointer<FileDownload> m_download;
    qint64 m_received = 0;
    QString m_savedPath;
    QString m_error;
    bool m_offerFolder = false;
};

} // namespace tolvan::chat
