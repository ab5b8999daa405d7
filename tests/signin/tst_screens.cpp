// SPDX-License-Identifier: GPL-3.0-or-later
// Renders the main window frame with the sign-in and registration screens offscreen, drives them
// through their forms and saves screenshots for a human look.
#include "assetfonts.h"
#include "registrationform.h"
#include "serviceaddress.h"
#include "serviceinfo.h"
#include "signinform.h"
#include "stubhttpserver.h"

#include <functional>
#include <QDir>
#include <QNetworkAccessManager>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan::windows;

// Builds windows from inline QML on one shared engine, drives the forms inside them and saves
// screenshots. Private helpers compare pixels and find items.
class TestScreens : public QObject
{
    Q_OBJECT
    QQmlEngine *m_engine = nullptr;

    // Compiles QML text as if it were qrc:/test/Screen.qml, printing the component errors and
    // returning null if creation fails. Ownership passes to the returned window pointer.
    std::unique_ptr<QQuickWindow> load(const QByteArray &qml)
    {
        QQmlComponent component(m_engine);
        component.setData(qml, QUrl("qrc:/test/Screen.qml"));
        std::unique_ptr<QObject> object(component.create());
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        object.release();
        return std::unique_ptr<QQuickWindow>(window);
    }

    void save(QQuickWindow *window, const QString &name)
    {
        // SCREENSHOT_DIR is a string-literal macro, joined to the file pattern by literal
        // concatenation. mkpath creates it when it is missing.
        QDir().mkpath(SCREENSHOT_DIR);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name));
    }

    // Searches every descendant of the window, so it finds a form declared anywhere in the loaded
    // QML.
    template <class T> T *findForm(QQuickWindow *window) { return window->findChild<T *>(); }

private slots:
    void initTestCase()
    {
        // Chooses the Basic Controls style before any QML loads, so controls use that style rather
        // than a platform one.
        QQuickStyle::setStyle("Basic");
        tolvan::assets::registerFonts();
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Any warning now fails the test unless an ignoreMessage expects it, which is why the
        // service test declares its warning first.
        QTest::failOnWarning(QRegularExpression(".*"));
    }

    // Paths under the Tolvan module in the resource tree, one row per screen.
    void screensCompile_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *n :
             {"Ui/TitleBar", "Ui/MainWindowFrame", "SignIn/SignInScreen", "SignIn/RegistrationScreen",
              "Contacts/MainPage"})
            QTest::newRow(n) << QString::fromLatin1(n);
    }
    // Only compiles the file without creating it, so a screen needing properties set from outside
    // can still be checked.
    void screensCompile()
    {
        QFETCH(QString, name);
        QQmlComponent c(m_engine,
                        QUrl(QStringLiteral("qrc:/qt/qml/Tolvan/%1.qml").arg(name)));
        QVERIFY2(c.errors().isEmpty(), qPrintable(c.errorString()));
    }

    void signInScreen()
    {
        auto window = load(R"(
            import QtQuick
            import Tolvan.Ui
            import Tolvan.SignIn
            Window {
                width: 400; height: 800; visible: true; color: "transparent"
                MainWindowFrame {
                    anchors.fill: parent
                    SignInScreen { anchors.fill: parent; form: SignInForm { objectName: "form" } }
                }
            })");
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *form = findForm<SignInForm>(window.get());
        QVERIFY(form);
        save(window.get(), "signin");
        auto *email = window->findChild<QQuickItem *>("emailField");
        QVERIFY(email);
        // Records where the email field sits before the error shows, so the later comparison
        // proves the error box already has space reserved.
        const qreal emailY = email->mapToScene({0, 0}).y();
        form->setEmail("someone@example.com");
        form->submit(); // no password: the error box shows
        QCOMPARE(form->error(), QStringLiteral("Please enter your email and password"));
        QTest::qWait(50);
        QVERIFY(window->findChild<QQuickItem *>("errorBox")->property("shown").toBool());
        QCOMPARE(email->mapToScene({0, 0}).y(), emailY); // the message has its room already
        save(window.get(), "signin-error");

        // The Status list: compact classic rows in a white box right below the drop-down.
        auto *status = window->findChild<QQuickItem *>("statusBox");
        QVERIFY(status);
        // Opens the drop-down's list through its popup property so its rows get laid out.
        QMetaObject::invokeMethod(status->property("popup").value<QObject *>(), "open");
        QTest::qWait(100);
        QList<QQuickItem *> rows;
        // A std::function lets the lambda call itself while walking the visual tree. Only visible
        // status rows are collected.
        std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
            if (item->objectName() == "statusRow" && item->isVisible())
                rows.append(item);
            for (QQuickItem *child : item->childItems())
                collect(child);
        };
        collect(window->contentItem());
        // One row per label, each no taller than 20 pixels; a failure prints the offending height.
        QCOMPARE(rows.size(), form->statusLabels().size());
        for (QQuickItem *row : rows)
            QVERIFY2(row->height() <= 20, qPrintable(QString::number(row->height())));
        save(window.get(), "signin-status-list");
    }

    // With the built-in address the service line stays hidden. With another address it shows that
    // address, and the service's problem appears in the error box.
    void serviceIsNamedWhenNotTheDefault()
    {
        auto window = load(R"(
            import QtQuick
            import Tolvan.Ui
            import Tolvan.SignIn
            Window {
                width: 400; height: 800; visible: true; color: "transparent"
                MainWindowFrame {
                    anchors.fill: parent
                    SignInScreen { objectName: "screen"; anchors.fill: parent; form: SignInForm {} }
                }
            })");
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *screen = window->findChild<QQuickItem *>("screen");
        auto *address = window->findChild<QQuickItem *>("serviceAddress");
        auto *errorBox = window->findChild<QQuickItem *>("errorBox");
        QVERIFY(screen && address && errorBox);
        QNetworkAccessManager network;

        tolvan::client::ServiceInfo builtIn(tolvan::host::serviceaddress::buildDefault(), &network);
        screen->setProperty("service", QVariant::fromValue(&builtIn));
        QVERIFY(!address->isVisible());

        // Another service, answering another protocol version: named, and its problem shown.
        StubHttpServer http;
        // The stub answers protocol version 7, which the client rejects with the expected warning.
        http.handler = [](const StubRequest &) {
            return StubReply{200, R"({"success":true,"data":{"protocolVersion":7,"anonKey":"k"}})"};
        };
        tolvan::client::ServiceInfo other(http.url(), &network);
        screen->setProperty("service", QVariant::fromValue(&other));
        QVERIFY(address->isVisible());
        QCOMPARE(address->property("text").toString(), "Service: " + http.url());
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression("Failed to check the service: .*protocol version 7"));
        // Asking for the anonymous key starts the check; the QTRY macros then wait for its
        // outcome.
        other.anonKey();
        QTRY_VERIFY(!other.problem().isEmpty());
        QTRY_COMPARE(errorBox->property("text").toString(), other.problem());
        QTRY_VERIFY(errorBox->property("shown").toBool());
        save(window.get(), "signin-other-service");
        // Clears the screen's service before builtIn and other are destroyed at scope end, since
        // the window outlives them.
        screen->setProperty("service", QVariant::fromValue<tolvan::client::ServiceInfo *>(nullptr));
    }

    void registrationScreen()
    {
        auto window = load(R"(
            import QtQuick
            import Tolvan.Ui
            import Tolvan.SignIn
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
        auto *last = window->findChild<QQuickItem *>("confirmPasswordField");
        QVERIFY(last);
        const qreal lastY = last->mapToScene({0, 0}).y();
        // A short username and a bad email, plus the empty password and confirmation, give four
        // messages.
        form->setUsername("ab");
        form->setEmail("no-at-sign");
        form->submit();
        QCOMPARE(form->fieldErrors().size(), 4);
        QTest::qWait(50);
        // The confirmation field does not move, so every message line was reserved from the start.
        QCOMPARE(last->mapToScene({0, 0}).y(), lastY); // messages fill their kept lines
        save(window.get(), "registration-errors");
    }

    void maximizeButtonOfAFixedSizeWindowLooksDisabled()
    {
        // Two bars, as a dialog (fixed size) and a chat window draw them.
        auto window = load(R"(
            import QtQuick
            import Tolvan.Ui
            Window {
                width: 300; height: 56; visible: true; color: "white"
                Column {
                    TitleBar { objectName: "fixed"; width: 300; title: "Add a Contact"; maximizable: false }
                    TitleBar { objectName: "resizable"; width: 300; title: "Ann - Conversation" }
                }
            })");
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Buttons are found by their name property within the bar with the given objectName.
        QQuickItem *fixed = buttonOf(window.get(), "fixed", "Maximize");
        QQuickItem *resizable = buttonOf(window.get(), "resizable", "Maximize");
        QQuickItem *fixedClose = buttonOf(window.get(), "fixed", "Close");
        QVERIFY(fixed && resizable && fixedClose);
        QVERIFY(!fixed->isEnabled());

        // A baseline picture taken after the glyphs finish painting, reused for the hover
        // comparisons.
        const QImage shot = settledGrab(window.get());
        save(window.get(), "titlebar-maximize-disabled");
        // Greyed: the disabled button's face has almost no colour; the others keep theirs.
        QCOMPARE_LT(meanSaturation(shot, rectOf(fixed)), 40);
        QCOMPARE_GT(meanSaturation(shot, rectOf(resizable)), 120);
        QCOMPARE_GT(meanSaturation(shot, rectOf(fixedClose)), 120);

        // No hover highlight, and a click does nothing.
        const QPoint centre = rectOf(fixed).center();
        QTest::mouseMove(window.get(), centre);
        // Hovering leaves the disabled button's pixels exactly unchanged.
        QCOMPARE(settledGrab(window.get()).copy(rectOf(fixed)), shot.copy(rectOf(fixed)));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre);
        QTest::qWait(50);
        // The click does not maximise the window.
        QCOMPARE(window->visibility(), QWindow::Windowed);

        // The resizable bar's button still lights up under the pointer.
        QTest::mouseMove(window.get(), rectOf(resizable).center());
        // QTRY retries because the hover highlight may take a few frames to appear.
        QTRY_VERIFY(window->grabWindow().copy(rectOf(resizable)) != shot.copy(rectOf(resizable)));
    }

private:
    /// The window's picture once two grabs in a row agree (canvas glyphs paint after the first
    /// frame).
    static QImage settledGrab(QQuickWindow *window)
    {
        // Up to 50 further grabs 20 ms apart, about a second. If they never agree, the last grab
        // is returned anyway.
        QImage last = window->grabWindow();
        for (int i = 0; i < 50; ++i) {
            QTest::qWait(20);
            QImage next = window->grabWindow();
            if (next == last)
                break;
            last = std::move(next);
        }
        return last;
    }
    static QQuickItem *buttonOf(QQuickWindow *window, const char *bar, const QString &name)
    {
        auto *barItem = window->findChild<QQuickItem *>(bar);
        if (!barItem)
            return nullptr;
        // inherits() checks the class name through the meta-object, so only real buttons match and
        // a label with the same name does not.
        for (QQuickItem *item : barItem->findChildren<QQuickItem *>())
            if (item->property("name").toString() == name && item->inherits("QQuickAbstractButton"))
                return item;
        return nullptr;
    }
    static QRect rectOf(QQuickItem *item)
    {
        // The item's scene rectangle, widened to whole pixels and used directly as image
        // coordinates.
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
    }
    /// Mean HSV saturation (0–255) over a rectangle of the picture.
    static int meanSaturation(const QImage &image, const QRect &rect)
    {
        // The loops include right and bottom because QRect's are the last pixel inside. An empty
        // rectangle returns 0 rather than dividing by zero.
        qint64 sum = 0, count = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x) {
                sum += image.pixelColor(x, y).hsvSaturation();
                ++count;
            }
        return count ? int(sum / count) : 0;
    }
};

// Creates a GUI application, which the windows need.
QTEST_MAIN(TestScreens)
#include "tst_screens.moc"
