#pragma once

#include "apicontext.h"

#include <functional>
#include <memory>
#include <QDateTime>
#include <QString>

class QTimer;

namespace tolvan::server {

/// File transfers between the two users of a conversation: the offer (a transfer request and a
/// `file` message), the receiver's answer, either side's cancel, the sender's upload and the
/// parties' download. Offers left pending expire after a while, and so do accepted transfers
/// whose upload never arrives (they fail).
///
/// pending → accepted (receiver) → completed (upload); pending → declined (receiver), cancelled
/// (either side), expired (service); accepted → cancelled (either side), failed (a bad upload, or
/// none in time).
class FileTransferHandler
{
public:
    static constexpr qint64 kMaxFileBytes = 100 * 1024 * 1024;
    /// Room for the form around the file in an upload's body.
    static constexpr qint64 kFormOverheadBytes = 64 * 1024;
    static constexpr qint64 kDefaultLifetimeMs = 24LL * 60 * 60 * 1000;

    /// `lifetimeMs`: how long an offer waits for an answer, and an accepted transfer for its
    /// upload.
    FileTransferHandler(Services &services, qint64 lifetimeMs = kDefaultLifetimeMs);
    ~FileTransferHandler();
    void registerRoutes(ApiRoutes &api);

    /// Marks offers and accepted transfers whose time has run out (also done every little while).
    void expireOverdue();
    /// Replaces the clock the lifetimes are measured with (tests move it forward).
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }

private:
    HttpResponse initiate(const ApiRequest &request);
    HttpResponse answer(const ApiRequest &request, const QString &action);
    HttpResponse byMessage(const ApiRequest &request);
    HttpResponse upload(const ApiRequest &request);
    HttpResponse download(const ApiRequest &request);

    /// The transfer with `id` when `userId` is its sender or receiver; an overdue one is marked
    /// first.
    std::optional<QJsonObject> transferFor(const QString &id, const QString &userId);
    /// Sets the status (and the given extra columns) and returns the new row.
    QJsonObject setStatus(const QJsonObject &row, const QString &status, QJsonObject changes = {});
    /// The status an overdue row should get, or nothing when it is not overdue.
    std::optional<QString> overdueStatus(const QJsonObject &row) const;

    Services &m_services;
    qint64 m_lifetimeMs;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTimeUtc(); };
    std::unique_ptr<QTimer> m_sweep;
};

} // namespace tolvan::server
