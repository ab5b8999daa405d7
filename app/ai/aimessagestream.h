// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ssereader.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace tolvan::client {
class ClientCore;
}

namespace tolvan::windows {

/// One send of a message to the AI chat: posts it to `/api/ai/messages` with the session's
/// bearer token and reads the answer stream as it arrives, reporting what it carries through
/// typed signals. Ends with exactly one of `completed`, `failed` or `endedSilently`, then
/// `finished`; a refused request, one that cannot be made and a stream that breaks off are
/// reported through `failed`.
class AiMessageStream : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString conversationId; // empty: a new conversation
        QString content;
        bool webSearchEnabled = true;
        QString model;
    };

    explicit AiMessageStream(client::ClientCore *core, QObject *parent = nullptr);
    ~AiMessageStream() override;

    void start(const Request &request);
    /// Stops reading; nothing more is reported.
    void abort();

    /// The body the request posts.
    static QJsonObject bodyOf(const Request &request);

signals:
    void conversationCreated(const QJsonObject &conversation);
    void chunkReceived(const QString &text);
    void completed(const QJsonObject &message, const QJsonObject &userMessage,
                   const QString &conversationId, const QString &title);
    void failed(const QString &error);
    /// The stream ended without a completion or an error.
    void endedSilently();
    void finished();

private:
    void post(const QByteArray &body, const QByteArray &authorization);
    void onReadyRead();
    void onFinished();
    /// Dispatches one object; false once the send has ended.
    bool dispatch(const QJsonObject &object);
    void end(const std::function<void()> &report);
    int status() const;

    QPointer<client::ClientCore> m_core;
    QPointer<QNetworkReply> m_reply;
    SseReader m_reader;
    QByteArray m_errorBody;
    bool m_gotBody = false;
    bool m_ended = false;
};

} // namespace tolvan::windows
