// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clientcore.h"
#include "registrationform.h"
#include "signinform.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <vector>

namespace tolvan::client {
class WindowLauncher;
}

namespace tolvan::windows {

/// The main window page's screen switch: the Initializing screen while the session is not ready,
/// then sign-in, registration or the signed-in main screen. It also owns the sign-in and
/// registration forms wired to the window's session, and the page's background duties (the
/// incoming-message watcher, the upload host, the call-event relay), which run once for the life
/// of the page whatever screen shows.
class MainScreen : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::client::ClientCore *core READ core WRITE setCore NOTIFY coreChanged)
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool initializing READ initializing NOTIFY screenChanged)
    Q_PROPERTY(tolvan::windows::SignInForm *signInForm READ signInForm CONSTANT)
    Q_PROPERTY(tolvan::windows::RegistrationForm *registrationForm READ registrationForm CONSTANT)

public:
    enum Screen { SignIn, Registration, Main };
    Q_ENUM(Screen)

    /// A background duty of the main window: made once per main page with its client core.
    using DutyFactory = std::function<std::unique_ptr<QObject>(client::ClientCore *core)>;
    /// Feature modules register their duties at start-up, before the main window opens.
    static void registerBackgroundDuty(DutyFactory factory);

    explicit MainScreen(QObject *parent = nullptr);
    ~MainScreen() override;

    client::ClientCore *core() const { return m_core; }
    void setCore(client::ClientCore *core);

    Screen screen() const { return m_screen; }
    /// The session is not initialised yet, or still loading.
    bool initializing() const;
    SignInForm *signInForm() { return &m_signIn; }
    RegistrationForm *registrationForm() { return &m_registration; }
    int backgroundDutyCount() const { return int(m_duties.size()); }

    Q_INVOKABLE void showRegistration();
    Q_INVOKABLE void showSignIn();
    Q_INVOKABLE void signOut();
    /// Dialogs reached from the frame's menus.
    Q_INVOKABLE void openAddContact();
    Q_INVOKABLE void openCreateGroup();
    Q_INVOKABLE void openOptions();
    /// "About Tolvan Messenger": the version, the service's address and the licence.
    Q_INVOKABLE void showAbout();
    /// The about text (version and service address).
    QString aboutText() const;

signals:
    void coreChanged();
    void screenChanged();

private:
    void setScreen(Screen s);
    void followSession();
    void wireForms();

    QPointer<client::ClientCore> m_core;
    Screen m_screen = SignIn;
    SignInForm m_signIn;
    RegistrationForm m_registration;
    std::vector<std::unique_ptr<QObject>> m_duties;
    std::unique_ptr<client::WindowLauncher> m_launcher;
};

} // namespace tolvan::windows
