// SPDX-License-Identifier: GPL-3.0-or-later
// Renders each dialog page offscreen as the window manager would (the page root from the router,
// given its page context), drives it a little and saves screenshots for a human look.
#include "assetfonts.h"
#include "confirmdialogs.h"
#include "contactgroups.h"
#include "dialogpages.h"
#include "pagerouter.h"
#include "testusers.h"
#include "windowlauncher.h"
#include "wizarddialogs.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::windows;
using testsupport::await;
using testsupport::UserWindow;

namespace {

/// One dialog window: its page and core, the view, and the page root in it.
struct Shown
{
    // Holds the page and its core for the dialog.
    std::unique_ptr<UserWindow> window;
    // Owns the page root through QObject parenting. Members are destroyed in reverse order, so the
    // view and root go before the page they were given.
    std::unique_ptr<QQuickWindow> view;
    // Not owned here; null in a `Shown` returned on any failure.
    QQuickItem *root = nullptr;

    template <class T>
    T *dialog() const
    {
        // The page root's descendant named "dialog", cast to `T`. It is null when absent or of
        // another type.
        return root->findChild<T *>("dialog");
    }
    // Searches QObject descendants of the page root by object name; null when absent.
    QQuickItem *item(const char *name) const { return root->findChild<QQuickItem *>(name); }
};

/// Types `text` (ASCII) into the window's focused item.
void typeText(QWindow *window, const QString &text)
{
    // `toLatin1()` gives 0 for characters outside Latin-1, which is why only ASCII text is
    // supported.
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

} // namespace

// `initTestCase` starts the test users and befriends Ann with "Bob & Co" once. Every test opens a
// dialog as Ann.
class TestDialogPages : public QObject
{
    Q_OBJECT
    testsupport::TestUsers m_users;
    host::PageRouter m_router;
    QQmlEngine *m_engine = nullptr;
    std::unique_ptr<UserWindow> m_ann, m_bob;
    QString m_contactId;

    // Any failed step returns an empty `Shown` whose null `root` makes the caller's
    // `QVERIFY(shown.root)` fail. The page label resolves through the router to a QML URL, and a
    // component that is not ready counts as failure.
    Shown show(const QString &label, const QVariantMap &query, const QSize &size)
    {
        Shown shown;
        shown.window = m_users.windowOf(*m_ann, label, query);
        if (!shown.window)
            return {};
        const auto url = m_router.resolve(label + ".html");
        if (!url)
            return {};
        QQmlComponent component(m_engine, *url);
        if (!component.isReady()) {
            qWarning() << component.errors();
            return {};
        }
        // The window's page object is handed over as the `page` initial property.
        QObject *object = component.createWithInitialProperties(
            {{"page", QVariant::fromValue<QObject *>(shown.window->page.get())}});
        if (!object) {
            qWarning() << component.errors();
            return {};
        }
        shown.view = std::make_unique<QQuickWindow>();
        shown.view->setColor(Qt::transparent);
        shown.view->resize(size);
        shown.root = qobject_cast<QQuickItem *>(object);
        // The QObject parent gives ownership to the view. `setParentItem` below is what makes the
        // root draw inside it.
        object->setParent(shown.view.get());
        shown.root->setParentItem(shown.view->contentItem());
        shown.root->setSize(size);
        shown.view->show();
        // Activation gives the view keyboard focus, which `typeText` and key clicks need.
        shown.view->requestActivate();
        if (!QTest::qWaitForWindowExposed(shown.view.get()))
            return {};
        return shown;
    }

    void save(const Shown &shown, const QString &name)
    {
        QDir().mkpath(SCREENSHOT_DIR);
        // A short pause before each grab.
        QTest::qWait(50);
        const QImage image = shown.view->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)));
    }

private slots:
    void initTestCase()
    {
        // `errorString()` explains a failed start.
        QVERIFY2(m_users.start(), qPrintable(m_users.errorString()));
        // Set before any window is created, so the transparent views keep an alpha channel in
        // their screenshots.
        QQuickWindow::setDefaultAlphaBuffer(true);
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        registerDialogPages(m_router);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));  // as the application does
        m_ann = m_users.signUp("Ann");
        m_bob = m_users.signUp("Bob & Co");
        QVERIFY(m_ann && m_bob);
        // The returned id is the contact id that `addToGroup` uses.
        m_contactId = testsupport::befriend(*m_ann, *m_bob);
        QVERIFY(!m_contactId.isEmpty());
    }

    // Runs before each test, so any warning fails it. Tests that expect a warning declare it with
    // `ignoreMessage` first.
    void init() { QTest::failOnWarning(QRegularExpression(".*")); }

    void addContact()
    {
        const Shown shown = show("add-contact", {}, {640, 500});
        QVERIFY(shown.root);
        auto *dialog = shown.dialog<AddContactDialog>();
        QVERIFY(dialog);
        QQuickItem *field = shown.item("emailField");
        QVERIFY(field);
        QTRY_VERIFY(field->hasActiveFocus());
        QVERIFY(!shown.item("nextButton")->isEnabled());
        QVERIFY(!shown.item("backButton")->isEnabled());
        save(shown, "add-contact");

        // Typing an address enables Next. Return then asks the service, which has no such user, so
        // the expected warning appears and the dialog moves to step 1 with "Finish".
        typeText(shown.view.get(), "nobody@example.com");
        QCOMPARE(dialog->email(), QStringLiteral("nobody@example.com"));
        QVERIFY(shown.item("nextButton")->isEnabled());
        QTest::ignoreMessage(QtWarningMsg, "Failed to send contact request: User with this email not found");
        QTest::keyClick(shown.view.get(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->step() == 1 && !dialog->busy(), 10'000);
        QCOMPARE(shown.item("outcomeText")->property("text").toString(), dialog->outcomeText());
        QCOMPARE(shown.item("nextButton")->property("text").toString(), QStringLiteral("Finish"));
        save(shown, "add-contact-not-found");
    }

    void addGroup()
    {
        const Shown shown = show("add-group", {}, {640, 500});
        QVERIFY(shown.root);
        auto *dialog = shown.dialog<AddGroupDialog>();
        QVERIFY(dialog);
        QTRY_VERIFY(shown.item("nameField")->hasActiveFocus());
        save(shown, "add-group");

        // Typing past 50 characters has no effect.
        typeText(shown.view.get(), QString(51, u'w'));
        QCOMPARE(dialog->name(), QString(50, u'w'));
        QCOMPARE(shown.item("nameField")->property("text").toString(), QString(50, u'w'));
        // Ctrl+A selects the whole name, so the typed text replaces it.
        QTest::keyClick(shown.view.get(), Qt::Key_A, Qt::ControlModifier);
        typeText(shown.view.get(), "Friends & Family #1");
        QCOMPARE(dialog->name(), QStringLiteral("Friends & Family #1"));
        QTest::keyClick(shown.view.get(), Qt::Key_Return);  // Enter acts as "Next"
        QTRY_VERIFY_WITH_TIMEOUT(dialog->step() == 1 && !dialog->busy(), 10'000);
        QVERIFY(dialog->succeeded());
        save(shown, "add-group-created");
    }

    void addToGroup()
    {
        // Three groups are created through the client as Ann, and Bob is put in the first and
        // third. The dialog must therefore load with those two already chosen.
        client::ContactGroups groups(&m_ann->core, nullptr);
        QStringList ids;
        for (const QString name : {"Best friends", "Work", "Climbing club & more"})
            ids.append(await(groups.createGroup(QJsonObject{{"name", name}})).value().value("id").toString());
        QVERIFY(await(groups.setGroupsOfContact(m_contactId, {ids[0], ids[2]})));

        const Shown shown = show("add-to-group", {{"contactId", m_contactId}, {"contactName", "Bob & Co"}}, {640, 500});
        QVERIFY(shown.root);
        auto *dialog = shown.dialog<AddToGroupDialog>();
        QVERIFY(dialog);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->choices()->chosenIds().size() == 2, 10'000);
        QCOMPARE(shown.item("contactNameText")->property("text").toString(), QStringLiteral("Bob & Co"));
        save(shown, "add-to-group");
        // `next()` submits the choices; step 1 is the finished state that is saved.
        dialog->next();
        QTRY_VERIFY_WITH_TIMEOUT(dialog->step() == 1, 10'000);
        save(shown, "add-to-group-updated");
    }

    void removeContact()
    {
        // The id is not one of Ann's contacts, so `ok()` fails with the expected warning and the
        // dialog shows an error.
        const Shown shown = show("remove-contact", {{"contactId", "00000000-0000-4000-8000-00000000abcd"}, {"contactName", "Bob & Co"}},
                                 {320, 140});
        QVERIFY(shown.root);
        auto *dialog = shown.dialog<RemoveContactDialog>();
        QVERIFY(dialog);
        save(shown, "remove-contact");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Failed to remove contact: Contact not found"));
        dialog->ok();
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->error().isEmpty(), 10'000);
        save(shown, "remove-contact-error");
    }

    void alertDialog()
    {
        // The description contains quotes and a blank line. The text item must show exactly the
        // dialog's `description()`.
        const Shown shown = show("alert-dialog",
                                 {{"title", "Delete Group"},
                                  {"description", "Are you sure you want to delete the group \"Work\"?\n\nContacts in this group will not be removed."},
                                  {"event", "delete-group"}},
                                 {320, 140});
        QVERIFY(shown.root);
        auto *dialog = shown.dialog<AlertDialog>();
        QVERIFY(dialog);
        QCOMPARE(shown.item("descriptionText")->property("text").toString(), dialog->description());
        save(shown, "alert-dialog");
    }
};

QTEST_MAIN(TestDialogPages)
#include "tst_dialog_pages.moc"
