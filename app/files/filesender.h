// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chatwindow.h" // a property type: the type registrations need the whole class
#include "result.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QUrl>

namespace tolvan::chat {

class FileService;

/// A chat window's file offers: "Send Files" and files dropped on the window. An offer checks the
/// file (1 byte to 100 MiB), asks the service for a transfer with the file's name, size and media
/// type, refreshes the conversation's messages, and hands the file's path to the upload host,
/// which uploads it from disk once the receiver accepts. A file that cannot be offered is named in
/// `notice` for a few seconds.
class FileSender : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY chatChanged)
    /// Whether files can be offered in this conversation now.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)
public:
    explicit FileSender(QObject *parent = nullptr);

    ChatWindow *chat() const { return m_chat; }
    void setChat(ChatWindow *chat);
    bool available() const;
    QString notice() const { return m_notice; }

    /// Offers the file at `path`; resolves with the new transfer's id.
    QFuture<Result<QString>> offerFile(const QString &path);
    /// The window's own single-file chooser, then the offer.
    Q_INVOKABLE void chooseFile();
    /// Dropped files: each local file is offered.
    Q_INVOKABLE void offerUrls(const QList<QUrl> &urls);

signals:
    void chatChanged();
    void availableChanged();
    void noticeChanged();

private:
    void setNotice(const QString &notice);

    QPointer<ChatWindow> m_chat;
    FileService *m_service = nullptr;
    QString m_notice;
    QTimer m_noticeTimer;
};

} // namespace tolvan::chat
