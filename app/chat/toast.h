// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tolvan::chat {

/// A message toast's page: reads `message`, `description` and `senderId` from its address, moves
/// its window into the notification corner, and closes after 5 s, on a click (after announcing
/// "chat-notification-clicked" with the sender) or from its close box.
class Toast : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject *page READ page WRITE setPage NOTIFY pageChanged)
    Q_PROPERTY(QString message READ message NOTIFY pageChanged)
    Q_PROPERTY(QString description READ description NOTIFY pageChanged)
    Q_PROPERTY(QString senderId READ senderId NOTIFY pageChanged)
public:
    static constexpr int kLifetimeMs = 5000;
    explicit Toast(QObject *parent = nullptr);
    ~Toast() override;

    QObject *page() const { return m_page; }
    void setPage(QObject *page);

    QString message() const { return m_message; }
    QString description() const { return m_description; }
    QString senderId() const { return m_senderId; }
    bool closed() const { return m_closed; }

    Q_INVOKABLE void click();
    Q_INVOKABLE void close();

signals:
    void pageChanged();
    void closeRequested();

private:
    QPointer<QObject> m_page;
    QString m_message = QStringLiteral("Unknown");
    QString m_description;
    QString m_senderId;
    QTimer m_lifetime;
    bool m_closed = false;
};

} // namespace tolvan::chat
