// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's page against a real tolvan-server on a loopback port: signing in and
// registering from the screens, refused and unreachable sign-ins, the remembered sign-in that the
// host keeps in the profile's data directory, "(Forget Me)", and a restart over a stored session.
//
// Each "app start" is a host set up over an application data directory, the main window's page
// context and client core with the host's own token store, the page's start-up sequence, and
// MainPage.qml shown offscreen, as the application wires them.
#include "apiclient.h"
#include "assetfonts.h"
#include "awaitfuture.h"
#include "clientconfig.h"
#include "clientcore.h"
#include "hostapp.h"
#include "mainscreen.h"
#include "pagecontext.h"
#include "querycache.h"
#include "serverprocess.h"
#include "session.h"
#include "tokenstorage.h"
#include "windowroot.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::windows;
using testsupport::ServerProcess;

namespace {

// Upper bound for every wait on the service, the page or a form. It is thirty seconds, long enough
// for a slow loopback request, and it still ends each wait so that a stuck state fails the test
// instead of hanging it.
constexpr int kWaitMs = 30'000;
// Every account the tests create uses this password, and so does every successful sign-in; the
// wrong-password row differs from it only to get a refusal.
const QString kPassword = QStringLiteral("correct-horse-1");

// Turns the page's state into a string so it can be recorded in App::shown and compared with
// QCOMPARE. The initializing flag is checked first and overrides the screen value, so while
// start-up runs the name is "Initializing" whatever screen() holds.
QString screenName(const MainScreen *main)
{
    if (main->initializing())
        return QStringLiteral("Initializing");
    switch (main->screen()) {
    case MainScreen::SignIn:
        return QStringLiteral("SignIn");
    case MainScreen::Registration:
        return QStringLiteral("Registration");
    case MainScreen::Main:
        return QStringLiteral("Main");
    }
    // Reached only for a screen value outside the three cases; the empty string then never matches
    // an expected name.
    return {};
}

/// One start of the application over an application data directory (no profile).
struct App
{
    // Set up over the application data directory. Its commands read and write the remembered
    // sign-in, and its token store keeps the session from one start to the next.
    host::HostApp host;
    // Order matters on destruction: C++ destroys members in reverse, so the window and its QML
    // item go first, then the core, then the page context the core was built over, and the host
    // last.
    std::unique_ptr<host::PageContext> page;
    std::unique_ptr<client::ClientCore> core;
    std::unique_ptr<QQuickWindow> window;
    // Found with findChild in start(); it is not owned here and lives as long as the window's item
    // tree.
    MainScreen *main = nullptr;
    /// The screens in the order they were shown, starting with the one shown first.
    QStringList shown;

    client::Session *session() const { return core->session(); }
    SignInForm *signIn() const { return main->signInForm(); }
    QJsonObject currentUser() const
    {
        // Reads the current user from the client's query cache under the session's key. With no
        // entry, value_or yields an undefined value whose toObject() is empty, so callers see
        // empty strings rather than failing.
        return core->cache()->getQueryData(client::Session::currentUserKey()).value_or(QJsonValue()).toObject();
    }

    /// The QML type of the screen the page's loader holds now.
    QString loadedScreen() const
    {
        // Stops at the first QQuickLoader among the window's descendants. The result is an empty
        // string when no loader exists or the loader holds no item yet.
        for (QObject *o : window->findChildren<QObject *>()) {
            if (qstrcmp(o->metaObject()->className(), "QQuickLoader") != 0)
                continue;
            const auto *item = o->property("item").value<QObject *>();
            // QML file types get runtime class names with an underscore suffix, so the part before
            // the first underscore is the type name; for example "SignInScreen_QMLTYPE_12" gives
            // "SignInScreen".
            return item ? QString::fromLatin1(item->metaObject()->className()).section('_', 0, 0) : QString();
        }
        return {};
    }

    /// The first item of the page whose property has that value.
    QQuickItem *itemWith(const char *property, const QString &value) const
    {
        // Searches in findChildren order and returns the first match. The comparison uses
        // toString(), so an item without the property reads as empty and never matches a nonempty
        // value.
        for (QQuickItem *item : window->findChildren<QQuickItem *>())
            if (item->property(property).toString() == value)
                return item;
        return nullptr;
    }

    /// Host command answer, waited for.
    QJsonValue command(const QString &name, const QJsonObject &args = {})
    {
        // Runs the host command synchronously. On failure it logs the error and returns an
        // undefined value, so a comparison against an expected record fails visibly instead of
        // crashing.
        const host::CommandResult r = host.commands().invokeAndWait(name, args);
        if (!r)
            qWarning() << name << "failed:" << r.error();
        return r ? r.value() : QJsonValue(QJsonValue::Undefined);
    }

    /// What the host keeps: the flags, the remembered address, and the credentials pair.
    QJsonObject stored()
    {
        // The encrypted form is dropped and the decrypted pair put in its place. That gives the
        // record the shape storedRecord builds, where the password can be written directly.
        QJsonObject prefs = command("get_auth_preferences").toObject();
        prefs.remove("encryptedPassword");
        prefs.insert("credentials", command("get_remembered_credentials"));
        return prefs;
    }
};

// Builds the record stored() is expected to return: the three flags, the remembered address, and a
// [email, password] array under "credentials". For example, storedRecord(false, false, true, null,
// null) is what the tests expect from a profile that remembers nothing.
QJsonObject storedRecord(bool rememberMe, bool rememberPassword, bool automatically, const QJsonValue &email,
                         const QJsonValue &password)
{
    return {{"rememberMe", rememberMe},
            {"rememberPassword", rememberPassword},
            {"signInAutomatically", automatically},
            {"rememberedEmail", email},
            {"credentials", QJsonArray{email, password}}};
}

// JSON null, as stored for an address or password that is not remembered. In QJsonObject
// comparisons it is distinct from an undefined value.
const QJsonValue null(QJsonValue::Null);

// One key click per character, so the text reaches the focused field as typing would. toLatin1
// turns characters outside Latin-1 into 0; the addresses and password typed here are ASCII.
void typeInto(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

class TestSignInEndToEnd : public QObject
{
    Q_OBJECT
    ServerProcess m_server;
    // One engine serves every start. It is created in initTestCase with the test object as parent,
    // and each start builds a fresh MainPage from it.
    QQmlEngine *m_engine = nullptr;
    // Makes account names unique within a run. newAccount and the registration row both
    // pre-increment it, so no "signin_%1" or "fresh_%1" name repeats.
    int m_users = 0;

    /// Starts the application over `appData` and waits until the page has left the Initializing
    /// screen.
    std::unique_ptr<App> start(const QString &appData)
    {
        auto app = std::make_unique<App>();
        // std::nullopt for the profile, matching App's description of a start with no profile.
        app->host.setUp(appData, std::nullopt);
        app->page = std::make_unique<host::PageContext>(&app->host, "main", "index.html", QVariantMap{});
        // Both service URLs point at the same loopback server, with the anonymous key it reported.
        const client::ClientConfig config{m_server.baseUrl(), m_server.baseUrl(), m_server.anonKey(), 10};
        // No token store given: the host's store for the profile, so sessions outlive the app.
        app->core = std::make_unique<client::ClientCore>(app->page.get(), config, nullptr);
        // The page and the core refer to each other. The link is made before the QML page is
        // created and before the start-up sequence begins.
        app->page->setCore(app->core.get());
        // Parented to the core, so it is deleted with the core when the App goes; its
        // start(nullptr) call below begins the page's start-up sequence.
        auto *root = new client::WindowRoot(app->core.get(), true, app->core.get());

        // The page object is passed as an initial property, so the QML bindings see it from
        // creation onward.
        QQmlComponent component(m_engine, QUrl("qrc:/qt/qml/Tolvan/Contacts/MainPage.qml"));
        auto *item = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"page", QVariant::fromValue<QObject *>(app->page.get())}}));
        // On a QML load error the errors are printed and a null App is returned, which fails the
        // caller's QVERIFY(app).
        if (!item) {
            qWarning() << component.errors();
            return nullptr;
        }
        app->window = std::make_unique<QQuickWindow>();
        app->window->resize(400, 800);
        // The visual parent puts the item in the window. The QObject parent makes the window own
        // it, so destroying the window deletes the page item.
        item->setParentItem(app->window->contentItem());
        item->setParent(app->window.get());
        item->setSize(QSizeF(400, 800));
        // The MainScreen sits inside the QML tree; without it there is nothing to follow, so start
        // gives up.
        app->main = item->findChild<MainScreen *>();
        if (!app->main)
            return nullptr;
        // The lambdas capture the raw pointer because the unique_ptr is moved out on return; the
        // App object itself keeps its address.
        App *raw = app.get();
        // Appends the current name only when it differs from the last entry, so repeated signals
        // for one state leave a single entry. For example, Initializing, Initializing, SignIn
        // gives ["Initializing", "SignIn"].
        auto record = [raw] {
            const QString name = screenName(raw->main);
            if (raw->shown.isEmpty() || raw->shown.constLast() != name)
                raw->shown.append(name);
        };
        // Records the state before the start-up sequence runs, so the first entry is the page's
        // initial state.
        record();
        // The context object is main, so the connection ends when main is destroyed with the
        // window.
        QObject::connect(app->main, &MainScreen::screenChanged, app->main, record);
        // Called only after the recorder is connected, so no screen change made during start-up is
        // missed.
        root->start(nullptr);
        app->window->show();
        // Returns only once initializing ends; a page that stays initializing yields null after
        // kWaitMs.
        if (!QTest::qWaitFor([raw] { return !raw->main->initializing(); }, kWaitMs))
            return nullptr;
        return app;
    }

    /// Waits until the sign-in screen shows and has loaded the remembered sign-in.
    static bool signInLoaded(App &app, QSignalSpy &loads)
    {
        // Both conditions are needed: the loader must hold the sign-in screen, and the form must
        // have emitted rememberChanged at least once. Callers clear the spy before re-entering the
        // screen so that an earlier emission does not count.
        return QTest::qWaitFor([&] { return app.loadedScreen() == "SignInScreen" && loads.size() > 0; }, kWaitMs);
    }

    /// A new account at the service, made by another client; answers its e-mail address.
    QString newAccount()
    {
        const QString name = QStringLiteral("signin_%1").arg(++m_users);
        const QString email = name + "@example.com";
        // A separate client with an in-memory token store and no page. Registering through it
        // leaves nothing in any data directory and does not touch the App under test.
        client::ClientCore other(nullptr, {m_server.baseUrl(), m_server.baseUrl(), m_server.anonKey(), 10},
                                 std::make_shared<client::MemoryTokenStorage>());
        // Blocks on the registration future for up to kWaitMs. On failure it returns an empty
        // string, which callers reject with QVERIFY.
        const auto r = awaitFuture(other.session()->registerUser(name, email, kPassword, name), kWaitMs);
        if (!r)
            qWarning() << "registration failed:" << r.error();
        return r ? email : QString();
    }

    /// Stores a remembered sign-in in that data directory, as an earlier run would have.
    static bool remember(const QString &appData, const QJsonObject &preferences, const QJsonValue &password)
    {
        // A short-lived host over the same directory writes the record and is destroyed before the
        // app under test starts on that directory.
        host::HostApp earlier;
        earlier.setUp(appData, std::nullopt);
        const host::CommandResult r =
            earlier.commands().invokeAndWait("save_auth_preferences", {{"preferences", preferences}, {"password", password}});
        if (!r)
            qWarning() << "save_auth_preferences failed:" << r.error();
        return r.ok();
    }

private slots:
    void initTestCase()
    {
        // Started once for all tests. The failed-sign-in and stored-session tests stop it and
        // start it again.
        QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));
        // An empty anonymous key means the server is not usable; the error string gives the
        // reason.
        QVERIFY2(!m_server.anonKey().isEmpty(), qPrintable(m_server.errorString()));
        // Set before any Quick Controls are loaded, so every start uses the same controls. The
        // fonts are registered once for the whole run.
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        m_engine = new QQmlEngine(this);
        // Lets the engine resolve the Tolvan QML modules from the resource tree under qrc:/qt/qml.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    void successShowsTheSignedInScreenAtOnce_data()
    {
        QTest::addColumn<bool>("registering");
        QTest::newRow("sign in") << false;
        QTest::newRow("registration") << true;
    }
    void successShowsTheSignedInScreenAtOnce()
    {
        QFETCH(bool, registering);
        QTemporaryDir appData;
        auto app = start(appData.path());
        QVERIFY(app);
        // Before any input, the page has moved only from Initializing to the sign-in screen.
        QCOMPARE(app->shown, (QStringList{"Initializing", "SignIn"}));
        QTRY_COMPARE(app->loadedScreen(), QString("SignInScreen"));

        QString username;
        QString screenOnSuccess;
        if (registering) {
            app->main->showRegistration();
            QTRY_COMPARE(app->loadedScreen(), QString("RegistrationScreen"));
            RegistrationForm *form = app->main->registrationForm();
            username = QStringLiteral("fresh_%1").arg(++m_users);
            // Captures the screen name when registered is emitted, which shows that the page is
            // already on Main at that moment.
            connect(form, &RegistrationForm::registered, this,
                    [&] { screenOnSuccess = screenName(app->main); });
            // An address already in use: the service's reason, and the form stays as typed.
            const QString taken = newAccount();
            QVERIFY(!taken.isEmpty());
            form->setUsername(username);
            form->setEmail(taken);
            form->setPassword(kPassword);
            form->setConfirmPassword(kPassword);
            form->submit();
            // submit() sets busy at once, while the service's answer arrives later through the
            // event loop.
            QVERIFY(form->busy());
            QTRY_VERIFY_WITH_TIMEOUT(!form->busy(), kWaitMs);
            QCOMPARE(form->error(), QString("An account with this email already exists"));
            QCOMPARE(form->username(), username);
            QCOMPARE(screenName(app->main), QString("Registration"));

            form->setEmail(username + "@example.com");
            form->submit();
            QVERIFY(form->busy());
            QTRY_VERIFY_WITH_TIMEOUT(!form->busy(), kWaitMs);
            QVERIFY2(form->error().isEmpty(), qPrintable(form->error()));
            // Registering remembers nothing.
            QCOMPARE(app->stored(), storedRecord(false, false, true, null, null));
        } else {
            // The account is made by another client. Its username is the part of the address
            // before the @, as newAccount builds it.
            const QString email = newAccount();
            QVERIFY(!email.isEmpty());
            username = email.section('@', 0, 0);
            SignInForm *form = app->signIn();
            connect(form, &SignInForm::signedIn, this, [&] { screenOnSuccess = screenName(app->main); });
            // The status chosen before signing in; at the end the service's user record must
            // report it as "be_right_back".
            form->setStatusLabel("Be Right Back");
            // Typed into the screen's fields; Enter in the password field signs in.
            QVERIFY(QTest::qWaitForWindowExposed(app->window.get()));
            // The fields are found by their placeholders and the button by its label, as a user
            // sees them.
            QQuickItem *emailField = app->itemWith("placeholderText", "someone@example.com");
            QQuickItem *passwordField = app->itemWith("placeholderText", "********");
            QQuickItem *button = app->itemWith("text", "Sign In");
            QVERIFY(emailField && passwordField && button);
            emailField->forceActiveFocus();
            typeInto(app->window.get(), email);
            passwordField->forceActiveFocus();
            typeInto(app->window.get(), kPassword);
            // Shows that the typed keys reached the form's email through the field.
            QCOMPARE(form->email(), email);
            // Enter with the password field focused submits.
            QTest::keyClick(app->window.get(), Qt::Key_Return);
            // While the request runs, the button reads "Signing in..." and the button and both
            // fields are disabled.
            QVERIFY(form->busy());
            QCOMPARE(button->property("text").toString(), QString("Signing in..."));
            QVERIFY(!button->isEnabled() && !emailField->isEnabled() && !passwordField->isEnabled());
            QTRY_VERIFY_WITH_TIMEOUT(!form->busy(), kWaitMs);
            QVERIFY2(form->error().isEmpty(), qPrintable(form->error()));
        }
        QCOMPARE(screenOnSuccess, QString("Main"));
        // The list has no intermediate screens; only the registration row passes through
        // Registration.
        QCOMPARE(app->shown, (registering ? QStringList{"Initializing", "SignIn", "Registration", "Main"}
                                          : QStringList{"Initializing", "SignIn", "Main"}));
        // QTRY because the loader may swap its item after the screen value has changed.
        QTRY_COMPARE(app->loadedScreen(), QString("SignedInScreen"));
        QVERIFY(app->session()->isAuthenticated());
        const QJsonObject user = app->currentUser();
        QCOMPARE(user.value("username").toString(), username);
        if (!registering) // the chosen start status reached the service
            QCOMPARE(user.value("presenceStatus").toString(), QString("be_right_back"));
    }

    void failedSignInShowsTheReasonAndKeepsTheFormUsable_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("serviceDown");
        QTest::addColumn<QString>("error");
        // The wrong password gets the service's refusal text. A stopped service with the right
        // password gets the connection error.
        QTest::newRow("wrong password") << "wrong-horse-1" << false << "Invalid email or password";
        QTest::newRow("service stopped") << kPassword << true << "Connection refused";
    }
    void failedSignInShowsTheReasonAndKeepsTheFormUsable()
    {
        QFETCH(QString, password);
        QFETCH(bool, serviceDown);
        QFETCH(QString, error);
        const QString email = newAccount();
        QVERIFY(!email.isEmpty());
        QTemporaryDir appData;
        auto app = start(appData.path());
        QVERIFY(app);
        SignInForm *form = app->signIn();
        QTRY_COMPARE(app->loadedScreen(), QString("SignInScreen"));

        // Stopped after start(), so initialization happened online and only the sign-in request
        // meets the closed port.
        if (serviceDown)
            m_server.stop();
        form->setEmail(email);
        form->setPassword(password);
        // Ticked so the test shows that a failed attempt stores nothing even when remembering was
        // asked for.
        form->setRememberPassword(true);
        form->submit();
        QVERIFY(form->busy());
        QTRY_VERIFY_WITH_TIMEOUT(!form->busy(), kWaitMs);
        // Restarted before the remaining assertions, so the retry below and later tests have a
        // server.
        if (serviceDown)
            QVERIFY2(m_server.start(), qPrintable(m_server.errorString()));

        QCOMPARE(form->error(), error);
        QCOMPARE(form->email(), email);
        QCOMPARE(form->password(), password);
        QCOMPARE(screenName(app->main), QString("SignIn"));
        QVERIFY(!app->session()->isAuthenticated());
        // Nothing is remembered from a failed attempt.
        QCOMPARE(app->stored(), storedRecord(false, false, true, null, null));

        // The same form signs in once the cause is gone.
        form->setPassword(kPassword);
        // In the wrong-password row only the password changes. In the stopped-service row the
        // password was already right and the server runs again.
        form->submit();
        QTRY_COMPARE_WITH_TIMEOUT(screenName(app->main), QString("Main"), kWaitMs);
        QVERIFY(form->error().isEmpty());
        QVERIFY(!form->busy());
    }

    void rememberedSignInIsLoadedOnlyWhenItsBoxIsStored_data()
    {
        QTest::addColumn<QJsonObject>("saved");   // empty: nothing saved
        QTest::addColumn<QJsonObject>("edited");  // flags changed in the file afterwards
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        // The order is rememberMe, rememberPassword, signInAutomatically, as compared at the end.
        QTest::addColumn<QList<bool>>("boxes");
        const QJsonObject both{{"rememberMe", true},
                               {"rememberPassword", true},
                               {"signInAutomatically", false},
                               {"rememberedEmail", "kept@example.com"}};
        // Nothing is saved: empty fields and the boxes off, off, on, the same defaults
        // storedRecord(false, false, true, ...) expects elsewhere.
        QTest::newRow("fresh profile") << QJsonObject{} << QJsonObject{} << "" << "" << QList<bool>{false, false, true};
        QTest::newRow("both remembered") << both << QJsonObject{} << "kept@example.com" << "kept-secret"
                                         << QList<bool>{true, true, false};
        // The encrypted password stays in the file, but with its box off only the address loads.
        QTest::newRow("password stored, its box off")
            << both << QJsonObject{{"rememberPassword", false}} << "kept@example.com" << ""
            << QList<bool>{true, false, false};
        // With rememberMe off as well, nothing loads even though the address and password remain
        // in the file.
        QTest::newRow("address stored, its box off")
            << both << QJsonObject{{"rememberMe", false}, {"rememberPassword", false}, {"signInAutomatically", true}}
            << "" << "" << QList<bool>{false, false, true};
    }
    void rememberedSignInIsLoadedOnlyWhenItsBoxIsStored()
    {
        QFETCH(QJsonObject, saved);
        QFETCH(QJsonObject, edited);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QList<bool>, boxes);
        QTemporaryDir appData;
        if (!saved.isEmpty())
            QVERIFY(remember(appData.path(), saved, "kept-secret"));
        if (!edited.isEmpty()) {
            // Edits the host's file directly to get a record whose flags disagree with the values
            // it keeps.
            QFile file(appData.filePath("auth_preferences.json"));
            QVERIFY(file.open(QIODevice::ReadWrite));
            QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
            // Confirms the password was stored encrypted before the flags are changed, so the row
            // really tests a stored password whose box is off.
            QVERIFY(!record.value("encryptedPassword").toString().isEmpty());
            for (auto it = edited.begin(); it != edited.end(); ++it)
                record.insert(it.key(), it.value());
            // Truncating first makes the write replace the whole record; otherwise bytes of a
            // longer old text could remain after it.
            file.resize(0);
            file.write(QJsonDocument(record).toJson());
        }

        auto app = start(appData.path());
        QVERIFY(app);
        // Counts rememberChanged from here on; signInLoaded waits for at least one emission.
        QSignalSpy loads(app->signIn(), &SignInForm::rememberChanged);
        QVERIFY(signInLoaded(*app, loads));
        QCOMPARE(app->signIn()->email(), email);
        QCOMPARE(app->signIn()->password(), password);
        QCOMPARE((QList<bool>{app->signIn()->rememberMe(), app->signIn()->rememberPassword(),
                              app->signIn()->signInAutomatically()}),
                 boxes);
    }

    void successStoresTheBoxesAndASignOutShowsThem_data()
    {
        QTest::addColumn<QList<bool>>("boxes");
        QTest::addColumn<QString>("typed"); // how the address is typed (%1: the account's address)
        QTest::addColumn<bool>("addressKept");
        QTest::addColumn<bool>("passwordKept");
        QTest::newRow("nothing remembered") << QList<bool>{false, false, true} << "%1" << false << false;
        QTest::newRow("address only, as typed")
            << QList<bool>{true, false, false} << "  %1 " << true << false;
        // rememberMe is off but rememberPassword is on, and the expected record still keeps the
        // address with the password.
        QTest::newRow("address and password") << QList<bool>{false, true, true} << "%1" << true << true;
    }
    void successStoresTheBoxesAndASignOutShowsThem()
    {
        QFETCH(QList<bool>, boxes);
        QFETCH(QString, typed);
        QFETCH(bool, addressKept);
        QFETCH(bool, passwordKept);
        const QString account = newAccount();
        QVERIFY(!account.isEmpty());
        const QString email = typed.arg(account.toUpper());
        QTemporaryDir appData;
        // What an earlier user left: every row must replace it.
        QVERIFY(remember(appData.path(),
                         {{"rememberMe", true}, {"rememberPassword", true}, {"signInAutomatically", true},
                          {"rememberedEmail", "earlier@example.com"}},
                         "earlier-secret"));

        auto app = start(appData.path());
        QVERIFY(app);
        SignInForm *form = app->signIn();
        QSignalSpy loads(form, &SignInForm::rememberChanged);
        QVERIFY(signInLoaded(*app, loads));
        // The earlier user's record loads first, confirming the starting point that each row must
        // replace.
        QCOMPARE(form->email(), QString("earlier@example.com"));
        form->setRememberMe(boxes[0]);
        form->setRememberPassword(boxes[1]);
        form->setSignInAutomatically(boxes[2]);
        // The expected record and the later check use the boxes as the form reports them after all
        // three setters, not the row's values directly.
        const QList<bool> chosen{form->rememberMe(), form->rememberPassword(), form->signInAutomatically()};
        form->setEmail(email);
        form->setPassword(kPassword);
        form->submit();
        QTRY_COMPARE_WITH_TIMEOUT(screenName(app->main), QString("Main"), kWaitMs);

        const QJsonObject expected = storedRecord(chosen[0], chosen[1], chosen[2], addressKept ? QJsonValue(email) : null,
                                                  passwordKept ? QJsonValue(kPassword) : null);
        // QTRY because the record may be saved after the screen has already switched to Main.
        QTRY_COMPARE_WITH_TIMEOUT(app->stored(), expected, kWaitMs);

        // Signing out brings the sign-in screen back with only what was remembered.
        loads.clear();
        app->main->signOut();
        QTRY_COMPARE_WITH_TIMEOUT(screenName(app->main), QString("SignIn"), kWaitMs);
        QVERIFY(signInLoaded(*app, loads));
        QCOMPARE(form->email(), addressKept ? email : QString());
        QCOMPARE(form->password(), passwordKept ? kPassword : QString());
        QCOMPARE((QList<bool>{form->rememberMe(), form->rememberPassword(), form->signInAutomatically()}), chosen);
        QVERIFY(form->error().isEmpty());
    }

    void forgetMeClearsTheRecordAndTheFields()
    {
        QTemporaryDir appData;
        QVERIFY(remember(appData.path(),
                         {{"rememberMe", true}, {"rememberPassword", true}, {"signInAutomatically", false},
                          {"rememberedEmail", "kept@example.com"}},
                         "kept-secret"));
        // Created when the earlier host saved a password.
        const QString keyFile = appData.filePath(".encryption_key");
        QVERIFY(QFile::exists(keyFile));

        auto app = start(appData.path());
        QVERIFY(app);
        SignInForm *form = app->signIn();
        QSignalSpy loads(form, &SignInForm::rememberChanged);
        QVERIFY(signInLoaded(*app, loads));
        QCOMPARE(form->password(), QString("kept-secret"));

        // The link on the screen, clicked.
        QQuickItem *link = app->itemWith("text", "(Forget Me)");
        QVERIFY(link);
        QVERIFY(QTest::qWaitForWindowExposed(app->window.get()));
        // Waits until the link is laid out; with zero width the click would land on its left edge.
        QTRY_VERIFY(link->isVisible() && link->width() > 0);
        // Clicks the link's centre, mapped to window coordinates, so the click goes through the
        // QML input handling.
        QTest::mouseClick(app->window.get(), Qt::LeftButton, {},
                          link->mapToScene(QPointF(link->width() / 2, link->height() / 2)).toPoint());
        QTRY_VERIFY(form->email().isEmpty());
        QVERIFY(form->password().isEmpty());
        QCOMPARE((QList<bool>{form->rememberMe(), form->rememberPassword(), form->signInAutomatically()}),
                 (QList<bool>{false, false, true}));
        // After forgetting, the host's commands answer with the same defaults as a fresh profile.
        QCOMPARE(app->stored(), storedRecord(false, false, true, null, null));
        // Reads the raw file to show that both values are null on disk, not just hidden by the
        // commands.
        const QJsonObject onDisk =
            [&] {
                QFile file(appData.filePath("auth_preferences.json"));
                return file.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(file.readAll()).object() : QJsonObject();
            }();
        QCOMPARE(onDisk.value("encryptedPassword"), null);
        QCOMPARE(onDisk.value("rememberedEmail"), null);
        QVERIFY(QFile::exists(keyFile)); // the key stays for later passwords

        // A new entry into the screen finds nothing to load.
        app->main->showRegistration();
        QTRY_COMPARE(app->loadedScreen(), QString("RegistrationScreen"));
        // Cleared after leaving the screen, so the wait is for the load on the new entry.
        loads.clear();
        app->main->showSignIn();
        QVERIFY(signInLoaded(*app, loads));
        QVERIFY(form->email().isEmpty() && form->password().isEmpty());
        QVERIFY(!form->rememberMe());
    }

    // "Sign me in automatically" unticked: the next start shows the sign-in screen with the
    // remembered address, not the signed-in list.
    void withoutAutomaticSignInTheNextStartAsks()
    {
        const QString email = newAccount();
        QVERIFY(!email.isEmpty());
        QTemporaryDir appData;
        {
            // The block ends the first App, destroying its window, core and host, before the
            // second start opens the same directory.
            auto first = start(appData.path());
            QVERIFY(first);
            SignInForm *form = first->signIn();
            form->setRememberMe(true);
            form->setSignInAutomatically(false);
            form->setEmail(email);
            form->setPassword(kPassword);
            form->submit();
            QTRY_COMPARE_WITH_TIMEOUT(screenName(first->main), QString("Main"), kWaitMs);
            // Waits until the flag has been written, since the save may land after the screen
            // change.
            QTRY_COMPARE_WITH_TIMEOUT(first->stored().value("signInAutomatically"), QJsonValue(false),
                                      kWaitMs);
        }
        auto second = start(appData.path());
        QVERIFY(second);
        // No Main entry: with automatic sign-in off, start-up ends on the sign-in screen.
        QCOMPARE(second->shown, (QStringList{"Initializing", "SignIn"}));
        SignInForm *form = second->signIn();
        // The address comes from the remembered record; QTRY because the form loads it after
        // start-up.
        QTRY_COMPARE_WITH_TIMEOUT(form->email(), email, kWaitMs);
        QVERIFY(!form->signInAutomatically());
        QVERIFY(!second->session()->isAuthenticated());
    }

    void storedSessionSkipsTheSignInScreen()
    {
        const QString email = newAccount();
        QVERIFY(!email.isEmpty());
        QTemporaryDir appData;
        QString userId;
        {
            auto first = start(appData.path());
            QVERIFY(first);
            first->signIn()->setEmail(email);
            first->signIn()->setPassword(kPassword);
            first->signIn()->submit();
            QTRY_COMPARE_WITH_TIMEOUT(screenName(first->main), QString("Main"), kWaitMs);
            // The signed-in user's id, read from the query cache, is compared after the restart
            // below.
            userId = first->currentUser().value("id").toString();
            QVERIFY(!userId.isEmpty());
        }
        // The session is kept in the profile's token store file.
        QVERIFY(QFile::exists(appData.filePath("sb-auth.json")));

        {
            // Without the service the stored session still counts: the page ends on the main screen.
            m_server.stop();
            // Starts with the server stopped and only the stored session to go on.
            auto offline = start(appData.path());
            // A question asked after the page's own one fails once that one has.
            const bool unconfirmed = offline && !awaitFuture(offline->core->auth()->getUser(), kWaitMs);
            // Lets queued events from the failed check run while the service is still down.
            QCoreApplication::processEvents();
            // Restarted before the QVERIFYs below, so a failed assertion still leaves the server
            // running for later tests.
            const bool restarted = m_server.start();
            QVERIFY2(restarted, qPrintable(m_server.errorString()));
            QVERIFY(offline && unconfirmed);
            // When the failed check lands before the stored session's own event, the sign-in
            // screen shows for that moment; either way the page starts initializing and ends on
            // the main screen.
            QCOMPARE(offline->shown.first(), QString("Initializing"));
            // QTRY because the final screen can arrive after these events; on failure the whole
            // recorded list is printed.
            QTRY_VERIFY2(offline->shown.last() == "Main", qPrintable(offline->shown.join(", ")));
        }
        {
            auto second = start(appData.path());
            QVERIFY(second);
            // With the service up and the stored session, start-up goes straight from Initializing
            // to Main.
            QCOMPARE(second->shown, (QStringList{"Initializing", "Main"}));
            QTRY_COMPARE(second->loadedScreen(), QString("SignedInScreen"));
            // QTRY because the current user reaches the cache asynchronously; the same id shows
            // that the stored session was used.
            QTRY_COMPARE_WITH_TIMEOUT(
                second->currentUser().value("id").toString(),
                userId, kWaitMs);

            // This sign-out is what makes the third start below ask again.
            second->main->signOut();
            QTRY_COMPARE_WITH_TIMEOUT(screenName(second->main), QString("SignIn"), kWaitMs);
            QTRY_COMPARE(second->loadedScreen(), QString("SignInScreen"));
        }
        // Signed out, the next start asks again.
        auto third = start(appData.path());
        QVERIFY(third);
        QCOMPARE(third->shown, (QStringList{"Initializing", "SignIn"}));
    }
};

// QTEST_MAIN supplies the application object that the windows need. The moc include is required
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestSignInEndToEnd)
#include "tst_e2e.moc"
