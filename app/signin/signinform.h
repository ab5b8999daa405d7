// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "result.h"
#include "session.h"

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

namespace tolvan::windows {

using client::RememberedSignIn;

/// The sign-in screen's form: fields, the linked remember boxes, the status choice, busy and error
/// state, and the picture carousel. The session work it triggers is handed in as actions, so the
/// form works the same against the real session and in tests.
class SignInForm : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel WRITE setStatusLabel NOTIFY statusLabelChanged)
    Q_PROPERTY(QStringList statusLabels READ statusLabels CONSTANT)
    Q_PROPERTY(bool rememberMe READ rememberMe WRITE setRememberMe NOTIFY rememberChanged)
    Q_PROPERTY(bool rememberPassword READ rememberPassword WRITE setRememberPassword NOTIFY rememberChanged)
    Q_PROPERTY(bool signInAutomatically READ signInAutomatically WRITE setSignInAutomatically NOTIFY rememberChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    Q_PROPERTY(int pictureIndex READ pictureIndex NOTIFY pictureIndexChanged)
    Q_PROPERTY(QStringList pictures READ pictures CONSTANT)

public:
    using Done = std::function<void(Status)>;
    struct Actions
    {
        std::function<void(std::function<void(Result<RememberedSignIn>)>)> loadRemembered;
        std::function<void(const RememberedSignIn &)> saveRemembered; // logs its own failures
        std::function<void(Done)> forgetRemembered;
        std::function<void(const QString &email, const QString &password, const QString &presence, Done)> signIn;
    };

    explicit SignInForm(QObject *parent = nullptr);
    void setActions(Actions actions) { m_actions = std::move(actions); }

    static QStringList statusLabels();
    /// The presence value a status label sends; anything unknown sends "online".
    static QString presenceValueFor(const QString &label);
    static QStringList pictures();
    static constexpr int CarouselIntervalMs = 5000;

    QString email() const { return m_email; }
    void setEmail(const QString &v);
    QString password() const { return m_password; }
    void setPassword(const QString &v);
    QString statusLabel() const { return m_statusLabel; }
    void setStatusLabel(const QString &v);
    bool rememberMe() const { return m_rememberMe; }
    void setRememberMe(bool v);
    bool rememberPassword() const { return m_rememberPassword; }
    void setRememberPassword(bool v);
    bool signInAutomatically() const { return m_signInAutomatically; }
    void setSignInAutomatically(bool v);
    bool busy() const { return m_busy; }
    QString error() const { return m_error; }
    int pictureIndex() const { return m_pictureIndex; }

    /// Entering the screen: loads the remembered sign-in and restarts the carousel.
    Q_INVOKABLE void enter();
    /// Leaving the screen: stops the carousel and empties the form, so that the next entry starts
    /// from what is remembered only.
    Q_INVOKABLE void leave();
    Q_INVOKABLE void forgetMe();
    Q_INVOKABLE void submit();
    /// Shows `text` on the error line until the next attempt (why the user was signed out).
    void showNotice(const QString &text) { setError(text); }
    /// Advances the carousel by one picture (the timer's step).
    void advancePicture();

signals:
    void emailChanged();
    void passwordChanged();
    void statusLabelChanged();
    void rememberChanged();
    void busyChanged();
    void errorChanged();
    void pictureIndexChanged();
    /// The sign-in succeeded: the page shows the contact list at once.
    void signedIn();

private:
    void setBusy(bool b);
    void setError(const QString &e);

    Actions m_actions;
    QString m_email, m_password;
    QString m_statusLabel = QStringLiteral("Online");
    bool m_rememberMe = false, m_rememberPassword = false, m_signInAutomatically = true;
    bool m_busy = false;
    QString m_error;
    int m_pictureIndex = 0;
    QTimer m_carousel;
    quint64 m_loadGeneration = 0;
};

} // namespace tolvan::windows
