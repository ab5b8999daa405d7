// SPDX-License-Identifier: GPL-3.0-or-later
#include "formpost.h"

#include "apiclient.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tolvan::chat {

namespace {

// A quoted form-data parameter: quotes, backslashes and line breaks cannot end it early.
QByteArray quoted(const QString &value)
{
    // Example: the name a"b\c becomes "a\"b\\c" with its outer quotes, and a line break becomes a
    // space, since a header line cannot hold one.
    QByteArray out = value.toUtf8();
    out.replace('\\', "\\\\");
    out.replace('"', "\\\"");
    out.replace('\r', ' ');
    out.replace('\n', ' ');
    return '"' + out + '"';
}

} // namespace

FormPost::FormPost(client::ApiClient *api, QString path, Envelope envelope, QObject *parent)
    : QObject(parent), m_api(api), m_path(std::move(path)), m_envelope(envelope)
{
}

// Disconnecting first keeps the aborted reply's finished signal away from this post while it is
// being destroyed; deleteLater rather than delete, so a reply still delivering a signal is not
// freed under itself.
FormPost::~FormPost()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void FormPost::setFile(const QString &name, const QString &filePath, const QString &fileName,
                       const QString &mimeType)
{
    m_partName = name;
    m_filePath = filePath;
    m_fileName = fileName;
    m_mimeType = mimeType;
}

// Nothing goes out until the token arrives. The guard drops a late answer once the post is gone or
// already finished, and send turns an abort made in between into "Upload cancelled".
void FormPost::start()
{
    if (!m_api) {
        finish(false, {}, QStringLiteral("Network error during upload"));
        return;
    }
    QPointer<FormPost> self(this);
    m_api->authHeaders().then(this, [self](const client::HttpHeaders &headers) {
        if (self && !self->m_done)
            self->send(headers.value("Authorization"));
    });
}

void FormPost::send(const QByteArray &authorization)
{
    // An abort that came while the token was awaited: no request is made.
    if (m_aborted) {
        finish(false, {}, QStringLiteral("Upload cancelled"));
        return;
    }
    // The multipart is the QFile's parent, so deleting the multipart after a failed open frees the
    // file too.
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : m_fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=") + quoted(name));
        part.setBody(value.toUtf8());
        multipart->append(part);
    }
    if (!m_filePath.isEmpty()) {
        auto *file = new QFile(m_filePath, multipart);
        if (!file->open(QIODevice::ReadOnly)) {
            const QString why = file->errorString();
            delete multipart;
            finish(false, {}, QStringLiteral("Failed to read file '%1': %2").arg(m_filePath, why));
            return;
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray("form-data; name=") + quoted(m_partName) +
                           "; filename=" + quoted(m_fileName));
        part.setHeader(QNetworkRequest::ContentTypeHeader, m_mimeType.toUtf8());
        part.setBodyDevice(file);
        multipart->append(part);
    }

    // An empty token sends the request with no Authorization header at all rather than an empty
    // one.
    QNetworkRequest request(QUrl(m_api->baseUrl() + m_path));
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    m_reply = m_api->network()->post(request, multipart);
    // The multipart and its file must outlive the request; as the reply's child they go when the
    // reply is deleted.
    multipart->setParent(m_reply);
    // Timed from when the request is handed to the network; bytesPerSecond divides by this clock.
    m_clock.start();
    connect(m_reply, &QNetworkReply::uploadProgress, this, [this](qint64 sent, qint64 total) {
        // m_sent is kept on every report, including those not passed on, so the speed stays
        // current.
        m_sent = sent;
        // The network layer reports every few kilobytes; the windows hear of each 1/200 of the
        // request (and of its end), which is as fine as a progress bar shows.
        if (total <= 0 || (sent < total && sent - m_reported < total / 200))
            return;
        // Example: total 2,000,000 gives a step of 10,000; sent 9,000 is skipped, 10,500 is
        // reported and becomes the new mark, and sent equal to total is always reported.
        m_reported = sent;
        emit progress(sent, total);
    });
    connect(m_reply, &QNetworkReply::finished, this, [this] {
        // m_reply is cleared first so abort and the destructor no longer touch this reply; it is
        // deleted later because it is still emitting this signal.
        QNetworkReply *reply = m_reply;
        m_reply = nullptr;
        reply->deleteLater();
        // A reply that never got an HTTP status reads as 0.
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Checked before the status: an aborted reply has no status either and would otherwise
        // read as a network error.
        if (m_aborted || reply->error() == QNetworkReply::OperationCanceledError) {
            finish(false, {}, QStringLiteral("Upload cancelled"));
            return;
        }
        if (status == 0) {
            finish(false, {}, QStringLiteral("Network error during upload"));
            return;
        }
        QString error;
        const auto [ok, body] = judge(status, reply->readAll(), m_envelope, &error);
        finish(ok, body, error);
    });
}

// Before the token arrives there is no reply, and the flag alone makes send give up; with a reply,
// the abort makes it finish with OperationCanceledError.
void FormPost::abort()
{
    m_aborted = true;
    if (m_reply)
        m_reply->abort();
}

double FormPost::bytesPerSecond() const
{
    if (!m_clock.isValid() || m_sent <= 0)
        return 0;
    // At least 1 ms, so an early call cannot divide by zero. Example: 500,000 bytes after 250 ms
    // gives 2,000,000 bytes per second.
    const qint64 ms = std::max<qint64>(1, m_clock.elapsed());
    return double(m_sent) * 1000.0 / double(ms);
}

std::pair<bool, QJsonObject> FormPost::judge(int status, const QByteArray &body, Envelope envelope,
                                             QString *error)
{
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parse);
    // A body that parses to an array or a scalar counts as not JSON as well.
    const bool isJson = parse.error == QJsonParseError::NoError && doc.isObject();
    const QJsonObject object = doc.object();
    if (status >= 200 && status < 300) {
        if (!isJson) {
            *error = QStringLiteral("Failed to parse response");
            return {false, {}};
        }
        if (envelope == Envelope::Unchecked)
            return {true, object};
        const QJsonValue data = object.value(QLatin1String("data"));
        // Example: {"success":true,"data":{"id":1}} yields {"id":1}; a data that is not an object
        // yields an empty object, still as success; success missing or false, or data missing or
        // null, falls through to the error text.
        if (object.value(QLatin1String("success")).toBool() && !data.isUndefined() &&
            !data.isNull())
            return {true, data.toObject()};
        const QString text = object.value(QLatin1String("error")).toString();
        *error = text.isEmpty() ? QStringLiteral("Upload failed") : text;
        return {false, {}};
    }
    // Example: status 413 with an HTML body gives "Upload failed with status 413"; a JSON body
    // without error text does the same.
    const QString text = isJson ? object.value(QLatin1String("error")).toString() : QString();
    *error = !text.isEmpty() ? text : QStringLiteral("Upload failed with status %1").arg(status);
    return {false, {}};
}

void FormPost::finish(bool ok, const QJsonObject &body, const QString &error)
{
    // The only place finished is emitted; a second outcome, such as an abort racing the reply, is
    // dropped.
    if (m_done)
        return;
    m_done = true;
    emit finished(ok, body, error);
}

} // namespace tolvan::chat
