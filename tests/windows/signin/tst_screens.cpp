// Renders the main window frame with the sign-in and registration screens offscreen, drives them
// through their forms and saves screenshots for a human look.
#include "assetfonts.h"
#include "registrationform.h"
#include "signinform.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// Registers the statically linked QML modules, so the Tolvan.Windows import resolves.
Q_IMPORT_QML_PLUGIN(Tolvan_WindowsPlugin)
Q_IMPORT_QML_PLUGIN(Tolvan_ClientPlugin)

using namespace tolvan::windows;

class TestScreens : public QObject
{
    Q_OBJECT
    QQmlEngine *m_engine = nullptr;

    // Compiles QML text under a made-up qrc URL and creates its root; on failure it logs the
    // component's errors and returns null.
    std::unique_ptr<QQuickWindow> load(const QByteArray &qml)
    {
        QQmlComponent component(m_engine);
        component.setData(qml, QUrl("qrc:/test/Screen.qml"));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Ownership passes from the QObject pointer to the window pointer; the release keeps the
        // object from being deleted twice.
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        object.release();
        return std::unique_ptr<QQuickWindow>(window);
    }

    // Creates the screenshot directory if needed, grabs the rendered window, fails the test on an
    // empty image and writes name.png.
    void save(QQuickWindow *window, const QString &name)
    {
        QDir().mkpath(SCREENSHOT_DIR);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name));
    }

    template <class T>
    T *findForm(QQuickWindow *window)
    {
        // Finds the first object of type T anywhere below the window, whatever its objectName.
        return window->findChild<T *>();
    }

private slots:
    void initTestCase()
    {
        // The Basic style and the registered fonts are set before the engine is created.
        QQuickStyle::setStyle("Basic");
        tolvan::assets::registerFonts();
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Any warning at all, a QML binding warning for instance, fails the test that logs it.
        QTest::failOnWarning(QRegularExpression(".*"));
    }

    void screensCompile_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *n : {"TitleBar", "MainWindowFrame", "SignInScreen", "RegistrationScreen", "MainPage"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    void screensCompile()
    {
        QFETCH(QString, name);
        // Each screen file is only compiled, not instantiated, so this catches syntax and import
        // errors per file.
        QQmlComponent c(m_engine, QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/Windows/qml/%1.qml").arg(name)));
        QVERIFY2(c.errors().isEmpty(), qPrintable(c.errorString()));
    }

    void signInScreen()
    {
        auto window = load(R"(
            import QtQuick
            import Tolvan.Windows
            Window {
                width: 400; height: 800; visible: true; color: "transparent"
                MainWindowFrame {
                    anchors.fill: parent
                    SignInScreen { anchors.fill: parent; form: SignInForm { objectName: "form" } }
                }
            })");
        QVERIFY(window);
        // Screenshots need an exposed window; grabbing earlier could return an empty image.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *form = findForm<SignInForm>(window.get());
        QVERIFY(form);
        save(window.get(), "signin");
        form->setEmail("someone@example.com");
        form->submit(); // no password: the error box shows
        QCOMPARE(form->error(), QStringLiteral("Please enter your email and password"));
        // The short wait lets the scene repaint with the error box before the second screenshot.
        QTest::qWait(50);
        save(window.get(), "signin-error");
    }

    void registrationScreen()
    {
        auto window = load(R"(
            import QtQuick
            import Tolvan.Windows
            Window {
                width: 400; height: 800; visible: true; color: "transparent"
                MainWindowFrame {
                    anchors.fill: parent
                    RegistrationScreen { anchors.fill: parent; form: RegistrationForm {} }
                }
            })");
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *form = findForm<RegistrationForm>(window.get());
        QVERIFY(form);
        // A two-letter username, an email without '@' and empty password fields are expected to
        // produce four field errors together.
        form->setUsername("ab");
        form->setEmail("no-at-sign");
        form->submit();
        QCOMPARE(form->fieldErrors().size(), 4);
        QTest::qWait(50);
        save(window.get(), "registration-errors");
    }
};

QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
