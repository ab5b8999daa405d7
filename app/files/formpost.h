// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <utility>
#include <vector>

class QNetworkReply;

namespace tolvan::client {
class ApiClient;
}

namespace tolvan::chat {

/// One multipart form posted to the service with the user's bearer token, its file part streamed
/// from a file on disk (never read into memory whole). Reports the bytes sent as it goes and one
/// outcome at the end:
///
/// - 2xx with a JSON body: the body (`Envelope::Checked` also needs `success` true and `data`,
///   else the body's `error` or "Upload failed"); 2xx with a body that is not JSON: "Failed to
///   parse response";
/// - another status: the body's `error` when the body is JSON, else "Upload failed with status N";
/// - no reply: "Network error during upload"; `abort()`: "Upload cancelled".
class FormPost : public QObject
{
    Q_OBJECT
public:
    enum class Envelope
    {
        Checked,
        Unchecked
    };

    FormPost(client::ApiClient *api, QString path, Envelope envelope, QObject *parent = nullptr);
    ~FormPost() override;

    void addField(const QString &name, const QString &value) { m_fields.emplace_back(name, value); }
    /// The file part: read from `filePath`, sent under `fileName` with `mimeType`.
    void setFile(const QString &name, const QString &filePath, const QString &fileName,
                 const QString &mimeType);

    /// Asks for the token, then sends. Emits `finished` exactly once.
    void start();
    /// Ends a running post; it finishes with "Upload cancelled".
    void abort();

    qint64 bytesSent() const { return m_sent; }
    /// Average speed since the first byte went out, in bytes per second (0 before that).
    double bytesPerSecond() const;

    /// Judges a finished post: the outcome rules above, for a reply with `status` and `body`.
    static std::pair<bool, QJsonObject> judge(int status, const QByteArray &body, Envelope envelope,
                                              QString *error);

signals:
    void progress(qint64 sent, qint64 total);
    /// `body` is the reply's JSON body (its `data` for a checked envelope) when `ok`.
    void finished(bool ok, const QJsonObject &body, const QString &error);

private:
    void send(const QByteArray &authorization);
    void finish(bool ok, const QJsonObject &body, const QString &error);

    QPointer<client::ApiClient> m_api;
    QString m_path;
    Envelope m_envelope;
    std::vector<std::pair<QString, QString>> m_fields;
    QString m_partName;
    QString m_filePath;
    QString m_fileName;
    QString m_mimeType;
    QPointer<QNetworkReply> m_reply;
    QElapsedTimer m_clock;
    qint64 m_sent = 0;
    qint64 m_reported = 0; // bytes sent at the last progress report
    bool m_aborted = false;
    bool m_done = false;
};

} // namespace tolvan::chat
