// SPDX-License-Identifier: GPL-3.0-or-later
#include "mainscreen.h"

#include "apiclient.h"
#include "clientcore.h"
#include "session.h"
#include "windowlauncher.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcMainScreen, "tolvan.ui.main")

namespace tolvan::windows {

namespace {
// The vector is a function-local static, so registrations made from other files' static start-up
// code find it built, whatever order those files initialise in.
std::vector<MainScreen::DutyFactory> &dutyFactories()
{
    static std::vector<MainScreen::DutyFactory> factories;
    return factories;
}
} // namespace

// Factories are only read inside setCore, so one registered after a screen has its core takes
// effect for that screen only when a different core is set.
void MainScreen::registerBackgroundDuty(DutyFactory factory)
{
    dutyFactories().push_back(std::move(factory));
}

MainScreen::MainScreen(QObject *parent) : QObject(parent)
{
    // A successful sign-in or registration switches to Main at once, without waiting for the
    // session's auth-state signal.
    connect(&m_signIn, &SignInForm::signedIn, this, [this] { setScreen(Main); });
    connect(&m_registration, &RegistrationForm::registered, this, [this] { setScreen(Main); });
}

MainScreen::~MainScreen() = default;

void MainScreen::setCore(client::ClientCore *core)
{
    if (m_core == core)
        return;
    // Only the old session's connections to this object are cut. The duties and the launcher made
    // for the old core are destroyed before the new core is taken.
    if (m_core && m_core->session())
        disconnect(m_core->session(), nullptr, this, nullptr);
    m_duties.clear();
    m_launcher.reset();
    m_core = core;
    if (m_core) {
        // Without a page no launcher is made, and the open and about methods then do nothing.
        if (m_core->page())
            m_launcher = std::make_unique<client::WindowLauncher>(m_core->page());
        connect(m_core->session(), &client::Session::authStateChanged, this, &MainScreen::followSession);
        wireForms();
        // A factory that returns null adds no duty, so backgroundDutyCount counts only the duties
        // actually made.
        for (const DutyFactory &factory : dutyFactories())
            if (auto duty = factory(m_core))
                m_duties.push_back(std::move(duty));
        // This first call makes the screen match a session that was already ready before the
        // connection existed.
        followSession();
    }
    emit coreChanged();
    emit screenChanged();
}

bool MainScreen::initializing() const
{
    // No core counts as initializing.
    if (!m_core)
        return true;
    const client::Session *s = m_core->session();
    return !s->isAuthInitialized() || s->isAuthLoading();
}

void MainScreen::setScreen(Screen s)
{
    if (m_screen == s)
        return;
    m_screen = s;
    emit screenChanged();
}

void MainScreen::followSession()
{
    const client::Session *s = m_core->session();
    // Until the session is initialised and done loading, the screen is left as it is.
    if (s->isAuthInitialized() && !s->isAuthLoading()) {
        // The notice shows only when leaving Main, that is when a signed-in user is signed out.
        // Example: Main, not authenticated, with a reason → SignIn plus the notice; Registration,
        // not authenticated → SignIn with no notice.
        const bool toSignIn = !s->isAuthenticated() && m_screen == Main;
        setScreen(s->isAuthenticated() ? Main : SignIn);
        if (toSignIn && !s->signedOutReason().isEmpty())
            m_signIn.showNotice(s->signedOutReason());
    }
    // Emitted even when the screen did not change, because the initializing flag depends on the
    // session.
    emit screenChanged(); // the initializing flag may have changed
}

void MainScreen::wireForms()
{
    // The actions hold weak pointers to the session and to this screen. If the session is gone, an
    // action returns without ever calling done, and the continuations are given self as their
    // context object.
    QPointer<client::Session> session = m_core->session();
    QPointer<MainScreen> self(this);
    SignInForm::Actions actions;
    actions.loadRemembered = [session, self](std::function<void(Result<RememberedSignIn>)> done) {
        if (!session)
            return;
        session->loadRememberedSignIn().then(self, [done](const Result<RememberedSignIn> &r) { done(r); });
    };
    actions.saveRemembered = [session](const RememberedSignIn &r) {
        if (!session)
            return;
        session->saveRememberedSignIn(r.email, r.password, r.rememberMe, r.rememberPassword, r.signInAutomatically)
            .then(session, [](const Status &s) {
                // A failed save is only logged; the sign-in form is not told.
                if (!s)
                    qCWarning(lcMainScreen).noquote() << "Failed to save preferences:" << s.error();
            });
    };
    actions.forgetRemembered = [session, self](SignInForm::Done done) {
        if (!session)
            return;
        session->forgetRememberedSignIn().then(self, [done](const Status &s) { done(s); });
    };
    actions.signIn = [session, self](const QString &email, const QString &password, const QString &presence,
                                     SignInForm::Done done) {
        if (!session)
            return;
        session->signIn(email, password, presence).then(self, [done](const Result<QJsonObject> &r) {
            // The JSON returned on success is dropped; the form receives only success or the error
            // text.
            done(r ? Status() : Status(Error{r.error()}));
        });
    };
    m_signIn.setActions(std::move(actions));

    m_registration.setRegisterAction([session, self](const QString &username, const QString &email,
                                                     const QString &password, const QString &displayName,
                                                     RegistrationForm::Done done) {
        if (!session)
            return;
        session->registerUser(username, email, password, displayName).then(self, [done](const Result<QJsonObject> &r) {
            done(r ? Status() : Status(Error{r.error()}));
        });
    });
}

void MainScreen::showRegistration() { setScreen(Registration); }

void MainScreen::showSignIn() { setScreen(SignIn); }

void MainScreen::signOut()
{
    if (!m_core)
        return;
    // The session's "SIGNED_OUT" brings the sign-in screen back.
    m_core->session()->signOut();
}

void MainScreen::openAddContact()
{
    if (m_launcher)
        m_launcher->openAddContact();
}

void MainScreen::openCreateGroup()
{
    if (m_launcher)
        m_launcher->openAddGroup();
}

void MainScreen::openOptions()
{
    if (m_launcher)
        m_launcher->openOptions();
}

QString MainScreen::aboutText() const
{
    const QString version = QCoreApplication::applicationVersion();
    // Example: with an empty version and no API client the text reads "Tolvan Messenger
    // (development build). Service: not known yet. Free software under…".
    const QString service = m_core && m_core->api() ? m_core->api()->baseUrl() : QString();
    return QStringLiteral("Tolvan Messenger %1. Service: %2. Free software under the GNU General "
                          "Public License, version 3 or later.")
        .arg(version.isEmpty() ? QStringLiteral("(development build)") : version,
             service.isEmpty() ? QStringLiteral("not known yet") : service);
}

void MainScreen::showAbout()
{
    // The alert's return value is discarded, and its third argument is passed empty.
    if (m_launcher)
        (void)m_launcher->openAlertDialog(QStringLiteral("About Tolvan Messenger"), aboutText(),
                                          QString());
}

} // namespace tolvan::windows
