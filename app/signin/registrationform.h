// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"

#include <QObject>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tolvan::windows {

/// The registration screen's form. Every field is checked at once and gets at most one message,
/// the first rule it breaks; editing a field clears only its own message.
class RegistrationForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString username READ username WRITE setUsername NOTIFY usernameChanged)
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY confirmPasswordChanged)
    /// Field name ("username", "email", "password", "confirmPassword") → its message.
    Q_PROPERTY(QVariantMap fieldErrors READ fieldErrors NOTIFY fieldErrorsChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)

public:
    using Done = std::function<void(Status)>;
    using RegisterAction = std::function<void(const QString &username, const QString &email,
                                              const QString &password, const QString &displayName, Done)>;

    explicit RegistrationForm(QObject *parent = nullptr) : QObject(parent) {}
    void setRegisterAction(RegisterAction action) { m_register = std::move(action); }

    struct Fields
    {
        QString username, email, password, confirmPassword;
    };
    /// The messages for a set of values (empty map: all good).
    static QVariantMap validate(const Fields &f);
    /// The address rule: non-space, non-@ characters, one @, then such characters, a dot and more.
    static bool isValidEmail(const QString &email);

    QString username() const { return m_f.username; }
    void setUsername(const QString &v);
    QString email() const { return m_f.email; }
    void setEmail(const QString &v);
    QString password() const { return m_f.password; }
    void setPassword(const QString &v);
    QString confirmPassword() const { return m_f.confirmPassword; }
    void setConfirmPassword(const QString &v);
    QVariantMap fieldErrors() const { return m_fieldErrors; }
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }

    /// The form starts empty each time the screen is entered.
    Q_INVOKABLE void reset();
    Q_INVOKABLE void submit();

signals:
    void usernameChanged();
    void emailChanged();
    void passwordChanged();
    void confirmPasswordChanged();
    void fieldErrorsChanged();
    void busyChanged();
    void errorChanged();
    void registered();

private:
    void edited(const QString &field);
    void setBusy(bool b);
    void setError(const QString &e);

    RegisterAction m_register;
    Fields m_f;
    QVariantMap m_fieldErrors;
    bool m_busy = false;
    QString m_error;
};

} // namespace tolvan::windows
