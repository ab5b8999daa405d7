// SPDX-License-Identifier: GPL-3.0-or-later
#include "aimessagestream.h"

#include "apiclient.h"
#include "clientcore.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace tolvan::windows {

namespace {
// The reason reported when nothing more specific is known.
const QString kSendFailed = QStringLiteral("Failed to send message");
}

AiMessageStream::AiMessageStream(client::ClientCore *core, QObject *parent)
    : QObject(parent), m_core(core)
{
}

AiMessageStream::~AiMessageStream()
{
    // Cancels a live reply so no signal goes out from a stream being destroyed; once ended, abort
    // does nothing.
    abort();
}

QJsonObject AiMessageStream::bodyOf(const Request &request)
{
    QJsonObject body{{QStringLiteral("content"), request.content},
                     {QStringLiteral("webSearchEnabled"), request.webSearchEnabled},
                     {QStringLiteral("model"), request.model}};
    // Left out for a new conversation; the service then announces the one it creates.
    if (!request.conversationId.isEmpty())
        body.insert(QStringLiteral("conversationId"), request.conversationId);
    return body;
}

// Serializes the body at once, then waits for the auth headers. The POST only goes out if the
// stream still exists and has not been aborted meanwhile. Without a core, failure is reported
// through end(), so finished still fires and the owner cleans up.
void AiMessageStream::start(const Request &request)
{
    const QByteArray body = QJsonDocument(bodyOf(request)).toJson(QJsonDocument::Compact);
    if (!m_core || !m_core->api()) {
        end([this] { emit failed(kSendFailed); });
        return;
    }
    QPointer<AiMessageStream> self(this);
    m_core->api()->authHeaders().then(this, [self, body](const client::HttpHeaders &headers) {
        if (self && !self->m_ended)
            self->post(body, headers.value("Authorization"));
    });
}

void AiMessageStream::post(const QByteArray &body, const QByteArray &authorization)
{
    if (!m_core || !m_core->api()) {
        end([this] { emit failed(kSendFailed); });
        return;
    }
    QNetworkRequest request(QUrl(m_core->api()->baseUrl() + QStringLiteral("/api/ai/messages")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    // The answer is read as it comes; nothing of it may be held back for decompression.
    request.setRawHeader("Accept", "text/event-stream");
    // Zero turns off the transfer timeout, since an answer can pause long between chunks.
    request.setTransferTimeout(0);
    m_reply = m_core->network()->post(request, body);
    connect(m_reply, &QNetworkReply::readyRead, this, &AiMessageStream::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &AiMessageStream::onFinished);
}

int AiMessageStream::status() const
{
    // 0 when there is no reply or no HTTP status, as after a connection error.
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void AiMessageStream::onReadyRead()
{
    if (!m_reply || m_ended)
        return;
    const QByteArray piece = m_reply->readAll();
    const int code = status();
    // The body of an error status is gathered whole for onFinished to read the service's reason;
    // it is never parsed as events.
    if (code < 200 || code >= 300) {
        m_errorBody += piece;
        return;
    }
    m_gotBody = m_gotBody || !piece.isEmpty();
    // Objects are dispatched in order, and the loop stops at the one that ends the stream; any
    // that follow in the same piece are dropped.
    for (const QJsonObject &object : m_reader.feed(piece))
        if (!dispatch(object))
            return;
}

bool AiMessageStream::dispatch(const QJsonObject &object)
{
    // Done and Failure end the stream; other events are passed on. The return value tells the
    // caller whether to go on reading.
    const AiStreamEvent event = readAiStreamEvent(object);
    if (const auto *created = std::get_if<aistream::NewConversation>(&event)) {
        emit conversationCreated(created->conversation);
    } else if (const auto *chunk = std::get_if<aistream::Chunk>(&event)) {
        emit chunkReceived(chunk->text);
    } else if (const auto *done = std::get_if<aistream::Done>(&event)) {
        const aistream::Done copy = *done;
        end([this, copy] {
            emit completed(copy.message, copy.userMessage, copy.conversationId, copy.title);
        });
    } else if (const auto *failure = std::get_if<aistream::Failure>(&event)) {
        const QString error = failure->error;
        end([this, error] { emit failed(error); });
    }
    return !m_ended;
}

// Reads what remains first, since it may hold the final event. Checks then run in order: no HTTP
// status means a connection error, and an error status uses the JSON body's "error" field. A
// success with no body data at all, or one cut off by a network error, is a failure. Anything else
// is a clean end without an answer.
void AiMessageStream::onFinished()
{
    if (!m_reply || m_ended)
        return;
    onReadyRead();
    if (m_ended)
        return;
    const int code = status();
    const QNetworkReply::NetworkError error = m_reply->error();
    if (code == 0) {
        const QString why = m_reply->errorString();
        end([this, why] { emit failed(why.isEmpty() ? kSendFailed : why); });
        return;
    }
    if (code < 200 || code >= 300) {
        const QString message =
            QJsonDocument::fromJson(m_errorBody).object().value(QLatin1String("error")).toString();
        end([this, message] { emit failed(message.isEmpty() ? kSendFailed : message); });
        return;
    }
    m_reader.finish();
    if (!m_gotBody) {
        end([this] { emit failed(QStringLiteral("No response body")); });
        return;
    }
    if (error != QNetworkReply::NoError) {
        // The stream broke off before the answer was complete.
        const QString why = m_reply->errorString();
        end([this, why] { emit failed(why); });
        return;
    }
    end([this] { emit endedSilently(); });
}

// Runs once: m_ended is set first, so repeated calls do nothing. The reply is detached so none of
// this object's slots run again. report comes before finished, because the owner deletes the
// stream on finished.
void AiMessageStream::end(const std::function<void()> &report)
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_reply) {
        m_reply->disconnect(this);
        // A completion ends the send; the service closes the stream on its own.
        if (m_reply->isFinished())
            m_reply->deleteLater();
        else
            connect(m_reply, &QNetworkReply::finished, m_reply, &QObject::deleteLater);
    }
    report();
    emit finished();
}

// Unlike end(), reports nothing, not even finished, and cancels the reply outright; the owner must
// delete the stream itself.
void AiMessageStream::abort()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

} // namespace tolvan::windows
