// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "dialogcontroller.h"

#include <QTimer>

namespace tolvan::client {
class Contacts;
}

namespace tolvan::windows {

/// "Remove Contact": asks whether to remove `contactName` and removes the relationship
/// `contactId` on "OK". The window closes half a second after the removal; a refusal stays in the
/// pale red box and the dialog stays open.
class RemoveContactDialog : public DialogController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString contactId READ contactId NOTIFY contactChanged)
    Q_PROPERTY(QString contactName READ contactName NOTIFY contactChanged)
    Q_PROPERTY(QString question READ question NOTIFY contactChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString okText READ okText NOTIFY stateChanged)
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(bool removed READ removed NOTIFY stateChanged)
public:
    explicit RemoveContactDialog(QObject *parent = nullptr) : DialogController(parent) {}

    static constexpr int kCloseDelayMs = 500;

    QString contactId() const { return m_contactId; }
    QString contactName() const { return m_contactName; }
    QString question() const;
    bool busy() const { return m_busy; }
    QString okText() const { return m_busy ? QStringLiteral("Loading...") : QStringLiteral("OK"); }
    QString error() const { return m_error; }
    bool removed() const { return m_removed; }

    /// Removes the contact; nothing happens without a `contactId`, while a removal runs or after
    /// the contact was removed.
    Q_INVOKABLE void ok();
    Q_INVOKABLE void cancel() { close(); }

signals:
    void contactChanged();
    void stateChanged();

protected:
    void started() override;

private:
    client::Contacts *m_contacts = nullptr;
    QString m_contactId;
    QString m_contactName;
    bool m_busy = false;
    bool m_removed = false;
    QString m_error;
};

/// The general confirmation box ("alert-dialog"): a title ("Alert" when none is given), the
/// question as one paragraph, "OK" and "Cancel". "OK" announces to every window the answer the
/// opener named (`event`, "event" when none is given) and closes; if it cannot be announced the box
/// stays open. "Cancel" closes without sending anything.
class AlertDialog : public DialogController
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString title READ title NOTIFY contentChanged)
    Q_PROPERTY(QString description READ description NOTIFY contentChanged)
    Q_PROPERTY(QString eventName READ eventName NOTIFY contentChanged)
public:
    explicit AlertDialog(QObject *parent = nullptr) : DialogController(parent) {}

    QString title() const { return m_title; }
    QString description() const { return m_description; }
    QString eventName() const { return m_event; }

    /// Line breaks become spaces: the question shows as one paragraph.
    static QString asParagraph(const QString &text);

    Q_INVOKABLE void ok();
    Q_INVOKABLE void cancel() { close(); }

signals:
    void contentChanged();

protected:
    void started() override;

private:
    QString m_title = QStringLiteral("Alert");
    QString m_description;
    QString m_event = QStringLiteral("event");
};

} // namespace tolvan::windows
