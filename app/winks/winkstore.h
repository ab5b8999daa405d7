// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tolvan::chat {

/// One wink waiting for or on the screen: the message id, the picture's address and its kind.
struct Wink
{
    QString id;
    QString url;
    QString type = QStringLiteral("gif");

    bool operator==(const Wink &) const = default;
};

/// One window's winks: the one on screen (`currentWink`) and those waiting (`winkQueue`, oldest
/// first). Idle when both are empty; showing while a wink is current.
class WinkStore : public QObject
{
    Q_OBJECT
public:
    explicit WinkStore(QObject *parent = nullptr) : QObject(parent) {}

    const std::optional<Wink> &currentWink() const { return m_current; }
    const QList<Wink> &winkQueue() const { return m_queue; }

    /// Shows the wink now when none is current, else queues it at the end.
    void addWink(const Wink &wink);
    /// The first queued wink becomes current, or none when the queue is empty.
    void removeCurrentWink();
    /// Brings the first queued wink up when none is current.
    void processQueue();

signals:
    /// `currentWink` was set or cleared (also when the next wink has the same address).
    void currentWinkChanged();

private:
    std::optional<Wink> m_current;
    QList<Wink> m_queue;
};

} // namespace tolvan::chat
