// SPDX-License-Identifier: GPL-3.0-or-later
// The signed-in screen offscreen against a stub service: each state of the contact list is drawn
// and saved for a human look; gestures on the rows reach the list.
#include "assetfonts.h"
#include "botavatar.h"
#include "contactlist.h"
#include "listfixture.h"
#include "userheader.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan::windows;
using namespace listtest;

// Registering the type lets `ServiceState` be a data column that `states_data()` fills and
// `states()` reads with `QFETCH`.
Q_DECLARE_METATYPE(ServiceState)

namespace {

// The window needs its required `core` property at creation, so `load()` passes it as an initial
// property. Tests find the screen by the object name "screen". The fixed 400x800 size is what the
// click tests assume when they work out row and button positions.
const QByteArray kScreen = R"(
    import QtQuick
    import Tolvan.Ui
    import Tolvan.Contacts
    Window {
        id: root
        required property var core
        width: 400; height: 800; visible: true; color: "transparent"
        MainWindowFrame {
            anchors.fill: parent
            ContactListScreen { objectName: "screen"; anchors.fill: parent; core: root.core }
        }
    })";

/// The first item of that type in the visual tree (list delegates are not QObject children of the
/// window).
template <class T> T *findItem(QQuickItem *root)
{
    // Depth-first search in child order that also tests `root` itself, so a matching root is
    // returned before any descendant.
    if (auto *hit = qobject_cast<T *>(root))
        return hit;
    // Recurses through `childItems()` rather than QObject children, so delegate items created by
    // views are reached too.
    for (QQuickItem *child : root->childItems())
        if (T *hit = findItem<T>(child))
            return hit;
    // No item of type `T` anywhere under `root`.
    return nullptr;
}

/// The item of that object name in the visual tree (repeated items are not QObject children).
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    // Same depth-first walk as `findItem`, matched on `objectName` instead of type; the first
    // match in child order wins.
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *hit = itemNamed(child, name))
            return hit;
    // No item under `root` carries that name.
    return nullptr;
}

// Scans every row of column 0 of a flat model for the exact title; returns false for an empty
// model.
bool hasTitle(const QAbstractItemModel *model, const QString &title)
{
    // The role number is looked up by its name "title", with -1 when the model has no such role.
    const int role = model->roleNames().key("title", -1);
    for (int i = 0; i < model->rowCount(); ++i)
        if (model->index(i, 0).data(role).toString() == title)
            return true;
    return false;
}

} // namespace

// Every slot builds its own `PageFixture` and window, so no service state carries over between
// tests; only the QML engine from `initTestCase` is shared.
class TestContactListScreens : public QObject
{
    Q_OBJECT
    QQmlEngine *m_engine = nullptr;

    // Returns null after logging the component errors, so each caller's `QVERIFY(window)` fails
    // with the reason printed.
    std::unique_ptr<QQuickWindow> load(PageFixture &f)
    {
        // The component uses the shared engine, so it sees the import path and style set in
        // `initTestCase`.
        QQmlComponent component(m_engine);
        // The URL names the inline source; it is the component's URL in error messages and for
        // relative references.
        component.setData(kScreen, QUrl("qrc:/test/ContactListScreenTest.qml"));
        // `core` is required in `kScreen`, so creating the component without this initial property
        // would fail.
        std::unique_ptr<QObject> object(component.createWithInitialProperties(
            {{"core", QVariant::fromValue<QObject *>(f.core.get())}}));
        if (!object) {
            qWarning() << component.errors();
            return nullptr;
        }
        // Ownership moves from the generic `QObject` holder to the returned window holder, so the
        // window is destroyed when the test's pointer goes out of scope.
        return std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(object.release()));
    }

    // Found through QObject children of the window. It returns null while the list is not built,
    // as on the AI tab.
    static ContactList *listOf(QQuickWindow *window) { return window->findChild<ContactList *>(); }

    // The menu window that is open now, if any.
    static QQuickWindow *openPopup()
    {
        // Polls the top-level windows for up to 5000 ms until a visible `Qt::Popup` exists. If
        // several are visible, the last one in the list is kept. Returns null on timeout.
        QQuickWindow *found = nullptr;
        QTest::qWaitFor(
            [&found] {
                for (QWindow *w : QGuiApplication::topLevelWindows())
                    if (w->isVisible() && w->type() == Qt::Popup)
                        found = qobject_cast<QQuickWindow *>(w);
                return found != nullptr;
            },
            5000);
        return found;
    }

    // `QVERIFY` inside this void helper only returns from the helper, so a failed grab or save is
    // recorded while the caller keeps running.
    void save(QQuickWindow *window, const QString &name)
    {
        // `SCREENSHOT_DIR` comes from the build. `mkpath` creates it on first use and is harmless
        // if it already exists.
        QDir().mkpath(SCREENSHOT_DIR);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)));
    }

private slots:
    // Runs once before all tests. The style, fonts and import path must be in place before any QML
    // component is created.
    void initTestCase()
    {
        QQuickStyle::setStyle("Basic");
        tolvan::assets::registerFonts();
        m_engine = new QQmlEngine(this);
        // Modules embedded as Qt resources are found under `qrc:/qt/qml`.
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }

    // Each row pairs a service state with the total number of model rows the list must reach once
    // loading ends. Section header rows count as well as contacts, so three contacts give six rows
    // in "all-offline".
    void states_data()
    {
        QTest::addColumn<ServiceState>("service");
        QTest::addColumn<int>("rows");

        // Even with no contacts, the model reaches three rows.
        QTest::newRow("empty") << ServiceState{} << 3;
        ServiceState offline;
        // The very long name and the personal message containing markup let the screenshot show
        // how the row copes with each.
        offline.accepted = {contact(1, "Ann Lee", "offline", "accepted", "Back on Monday"),
                            contact(2, "Bartholomew Featherstonehaugh-Smythe", "appear_offline"),
                            contact(3, "Cy", "be_right_back", "accepted", "brb <b>not bold</b>")};
        QTest::newRow("all-offline") << offline << 6;

        ServiceState mixed;
        mixed.accepted = {contact(1, "Ann Lee", "online", "accepted", "Listening to the radio"),
                          contact(2, "Bob", "away"),
                          contact(3, "Cy", "busy", "accepted", "In a meeting until 5"),
                          contact(4, "Dee", "offline"), contact(5, "Eve", "on_the_phone")};
        QTest::newRow("mixed") << mixed << 7;

        // Starts from the "mixed" contacts. Contact k1 is a member of both g1 and g2, so it
        // appears under two groups. The expected total rises from 7 to 14.
        ServiceState groups = mixed;
        groups.groups = {group("g1", "Family", 0), group("g2", "Work", 1),
                         group("g3", "Book club", 2)};
        groups.memberships = {QJsonObject{{"groupId", "g1"}, {"contactId", "k1"}},
                              QJsonObject{{"groupId", "g1"}, {"contactId", "k4"}},
                              QJsonObject{{"groupId", "g2"}, {"contactId", "k1"}},
                              QJsonObject{{"groupId", "g2"}, {"contactId", "k3"}}};
        QTest::newRow("groups") << groups << 14;

        // Two pending requests added to "mixed" bring the total from 7 to 11.
        ServiceState requests = mixed;
        requests.requests = {request("q1", "Zed Zimmerman"), request("q2", "Yan")};
        QTest::newRow("requests") << requests << 11;

        // Two blocked contacts added to "mixed" give 10 rows.
        ServiceState blocked = mixed;
        blocked.blocked = {contact(9, "Mallory", "online", "blocked"),
                           contact(8, "Trent", "offline", "blocked")};
        QTest::newRow("blocked") << blocked << 10;

        // Three bots, one without a description, added to "mixed" give 11 rows.
        ServiceState bots = mixed;
        bots.bots = {bot("b1", "Tolvan Assistant", "Ask me anything"),
                     bot("b2", "Marvin", "Brain the size of a planet"), bot("b3", "Ada")};
        QTest::newRow("bots") << bots << 11;
    }
    // The unread counts go into the query cache before the window loads, so the first draw can
    // show them. The "b2" count only matters for the "bots" row. The test waits up to 10 s for
    // loading to end with the expected row count, then saves a screenshot named after the data
    // row.
    void states()
    {
        QFETCH(ServiceState, service);
        QFETCH(int, rows);
        PageFixture f;
        f.service = service;
        // Ann has two unread messages.
        f.core->cache()->setQueryData(ContactList::unreadCountsKey(),
                                      QJsonObject{{"u1", 2}, {"b2", 1}});
        auto window = load(f);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ContactList *list = listOf(window.get());
        QVERIFY(list);
        QTRY_VERIFY_WITH_TIMEOUT(!list->model()->loading() && list->model()->rowCount() == rows,
                                 10000);
        // A short pause after the model settles, before the window is grabbed.
        QTest::qWait(150);
        save(window.get(), QTest::currentDataTag());
    }

    // Rows are made again when a contact moves between sections; a row made with its picture's
    // address already bound shows the picture, not the initial.
    void pictureShownInARowMadeWithItsAddress_data()
    {
        // Each row is a QML snippet that is placed inside a 64x64 window.
        QTest::addColumn<QByteArray>("picture");
        QTest::newRow("address given") << QByteArray(R"(ContactPicture {
            source: "qrc:/default-profile-pictures/friendly_dog.png"; initial: "A" })");
        QTest::newRow("address bound, made by a loader") << QByteArray(R"(Loader {
            property string address: "qrc:/default-profile-pictures/friendly_dog.png"
            sourceComponent: ContactPicture { source: address; initial: "A" } })");
    }

    // Passes when the item named "pictureCanvas" reports `loaded` and is visible. With the loader
    // the item may appear only after the window is shown, so the lookup is retried.
    void pictureShownInARowMadeWithItsAddress()
    {
        QFETCH(QByteArray, picture);
        QQmlComponent component(m_engine);
        // The snippet is spliced into a `Window` body; a snippet with unbalanced braces makes
        // `create()` return null and the error string is shown.
        component.setData("import QtQuick\nimport Tolvan.Contacts\n"
                          "Window { width: 64; height: 64; visible: true\n" +
                              picture + "\n}",
                          QUrl("qrc:/test/ContactPictureTest.qml"));
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QQuickItem *canvas = nullptr;
        QTRY_VERIFY((canvas = itemNamed(window->contentItem(), "pictureCanvas")) != nullptr);
        QTRY_VERIFY(canvas->property("loaded").toBool());
        QVERIFY(canvas->isVisible());
    }

    // Uses the default fixture, whose user is "Me" with status "busy" and no personal message, so
    // the header shows its placeholder text.
    void headerAndStatusMenu()
    {
        PageFixture f;
        auto window = load(f);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        auto *header = window->findChild<UserHeader *>();
        QVERIFY(header);
        QCOMPARE(header->displayName(), QString("Me"));
        QCOMPARE(header->status(), QString("busy"));
        QCOMPARE(header->statusLabel(), QString("Busy"));
        QCOMPARE(header->personalMessageText(), QString("<Type a personal message>"));
        QCOMPARE(header->pictureUrl(), QString("qrc:/default-profile-pictures/friendly_dog.png"));
        // Open the menu from the status button: right of the name on the first line.
        QQuickItem *screen = window->findChild<QQuickItem *>("screen");
        QVERIFY(screen);
        // The point (200, 28) is in the screen item's own coordinates and is mapped to the scene
        // before clicking.
        const QPointF button = screen->mapToScene(QPointF(200, 28));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, button.toPoint());
        QTest::qWait(150);
        // The menu is a window of its own: whole, on the screen, at its full width.
        QQuickWindow *menu = openPopup();
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QString("statusMenu"));
        save(menu, "status-menu");
        // The menu must be at least 288 px wide and lie wholly inside its screen. On failure the
        // message prints its position and size.
        QVERIFY2(menu->width() >= 288 && menu->screen()->geometry().contains(menu->geometry()),
                 qPrintable(QString("%1,%2 %3x%4")
                                .arg(menu->x())
                                .arg(menu->y())
                                .arg(menu->width())
                                .arg(menu->height())));
        // It opens under the status button and reaches past the main window's right edge rather
        // than being cut there or pushed left.
        const QPoint buttonOnScreen = window->mapToGlobal(button.toPoint());
        // The menu's left edge is at or left of the button, yet more than 100 px right of the main
        // window's left edge.
        QVERIFY(menu->x() <= buttonOnScreen.x() && menu->x() > window->x() + 100);
        QVERIFY(menu->geometry().right() > window->geometry().right());
        // The profile entries and "Options" open windows the application has.
        for (const char *name : {"displayPictureEntry", "displayNameEntry", "optionsEntry"}) {
            // Each entry must exist and be enabled, with an empty `tip`.
            QQuickItem *entry = itemNamed(menu->contentItem(), name);
            QVERIFY2(entry && entry->isEnabled(), name);
            QCOMPARE(entry->property("tip").toString(), QString());
        }
        // A press anywhere else in the application closes it, and the status button toggles it.
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(5, window->height() - 5));
        QTRY_VERIFY(!menu->isVisible());
        // A pause between the menu closing and the next press on the button.
        QTest::qWait(350);
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, button.toPoint());
        QTRY_VERIFY(menu->isVisible());
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, button.toPoint());
        QTRY_VERIFY(!menu->isVisible());
        // Both tabs must be enabled after the menu has been used.
        QQuickItem *aiTab = itemNamed(window->contentItem(), "tabAI");
        QVERIFY(aiTab && aiTab->isEnabled());
        QVERIFY(itemNamed(window->contentItem(), "tabContacts")->isEnabled());
        // The service refuses the status: the header shows the chosen one anyway.
        f.service.overrides.insert("PUT /api/users/presence", refused(500, "Database is down"));
        header->chooseStatus("be_right_back");
        QTest::qWait(200);
        QCOMPARE(header->statusLabel(), QString("Be Right Back"));
        // Exactly one presence request is sent, with only the chosen status in its body.
        QCOMPARE(f.sent("PUT", "/api/users/presence").size(), 1);
        QCOMPARE(f.sent("PUT", "/api/users/presence").first().json(),
                 QJsonObject({{"presenceStatus", "be_right_back"}}));
    }

    // One contact and one bot give five rows once loading ends.
    void doubleClickOpensChatAndTabsSwitch()
    {
        PageFixture f;
        f.service.accepted = {contact(1, "Ann", "online")};
        f.service.bots = {bot("b1", "Marvin")};
        auto window = load(f);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ContactList *list = listOf(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(
            list && !list->model()->loading() && list->model()->rowCount() == 5, 10000);
        QTest::qWait(100);
        auto *view = window->findChild<QQuickItem *>("contactListView");
        QVERIFY(view);
        // Row 1 is Ann under "Online" (header 44 px, then her 40 px row).
        const QPointF ann = view->mapToScene(QPointF(150, ContactListModel::kHeaderHeight + 20));
        QTest::mouseDClick(window.get(), Qt::LeftButton, {}, ann.toPoint());
        QTRY_COMPARE(f.chatsOpened.size(), 1);
        // Contact 1 is known to the list by the id "u1", and the chat is opened with that id and
        // the display name.
        QCOMPARE(f.chatsOpened.first(), (QPair<QString, QString>("u1", "Ann")));

        // The bot's face animates while shown and stops when hidden.
        BotAvatar *avatar = nullptr;
        // Found through the visual tree, because the avatar lives in a delegate.
        QTRY_VERIFY((avatar = findItem<BotAvatar>(window->contentItem())) && avatar->isVisible());
        QVERIFY(avatar->animating());
        const qint64 frame = avatar->frame();
        // The frame counter must advance by more than three while the avatar is shown.
        QTRY_VERIFY(avatar->frame() > frame + 3);
        // Hiding the parent makes the avatar invisible, which stops the animation. The frame must
        // then stay the same over 100 ms.
        avatar->parentItem()->setVisible(false);
        QVERIFY(!avatar->animating());
        const qint64 stopped = avatar->frame();
        QTest::qWait(100);
        QCOMPARE(avatar->frame(), stopped);
        avatar->parentItem()->setVisible(true);
        QVERIFY(avatar->animating());

        // "AI" drops the list with its listeners; "Contacts" brings it back.
        QQuickItem *screen = window->findChild<QQuickItem *>("screen");
        // `setProperty` returns true only when `activeTab` is a declared property of the screen.
        QVERIFY(screen->setProperty("activeTab", 1));
        // On the AI tab the `ContactList` is destroyed, so the lookup returns null.
        QTRY_VERIFY(!listOf(window.get()));
        save(window.get(), "ai-tab");
        QVERIFY(screen->setProperty("activeTab", 0));
        QTRY_VERIFY(listOf(window.get()));
        // A toast clicked while the AI tab shows goes back to the contacts and opens the chat.
        QVERIFY(screen->setProperty("activeTab", 1));
        QTRY_VERIFY(!listOf(window.get()));
        // A toast click for "u1" while the AI tab shows must open a second chat and switch back to
        // tab 0. The list is then rebuilt.
        f.toastClicked("u1");
        QTRY_COMPARE(f.chatsOpened.size(), 2);
        QCOMPARE(f.chatsOpened.last().first, QString("u1"));
        QCOMPARE(screen->property("activeTab").toInt(), 0);
        QTRY_VERIFY(listOf(window.get()));
    }

    // The test fails on any warning that matches "Unable to assign" or "undefined".
    void groupMenuRenameInPlace()
    {
        // The rows that change under the rename never read back an undefined role.
        QTest::failOnWarning(QRegularExpression("Unable to assign|undefined"));
        PageFixture f;
        f.service.accepted = {contact(1, "Ann", "online")};
        f.service.groups = {group("g1", "Family", 0), group("g2", "Work", 1)};
        auto window = load(f);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ContactList *list = listOf(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(
            list && !list->model()->loading() && list->model()->groupOrder().size() == 2, 10000);
        QTest::qWait(100);
        auto *view = window->findChild<QQuickItem *>("contactListView");
        // "Family" header: after Online (44 + 40).
        const QPointF family = view->mapToScene(QPointF(150, 44 + 40 + 22));
        // A right-click on a group header opens the group menu as a popup window.
        QTest::mouseClick(window.get(), Qt::RightButton, {}, family.toPoint());
        QTest::qWait(150);
        QQuickWindow *menu = openPopup();
        QVERIFY(menu);
        save(menu, "group-menu");
        // "Rename" is the first entry, at the top of the menu.
        QTest::mouseClick(menu, Qt::LeftButton, {}, QPoint(20, 12));
        QTRY_COMPARE(list->renamingGroupId(), QString("g1"));
        QTest::qWait(100);
        // Iterating a `QByteArray` yields its three characters without the terminating null.
        for (char c : QByteArray("Kin"))
            QTest::keyClick(window.get(), c);
        QTRY_COMPARE(list->renameText(), QString("Kin")); // the whole name was selected
        save(window.get(), "group-rename");
        // The service answers with the new name before Return is pressed, so the list reads "Kin"
        // back after the update.
        f.service.groups = {group("g1", "Kin", 0), group("g2", "Work", 1)};
        // Return commits the rename. Edit mode then ends, the model shows "Kin", and exactly one
        // PUT carries just the new name.
        QTest::keyClick(window.get(), Qt::Key_Return);
        QTRY_VERIFY(list->renamingGroupId().isEmpty());
        QTRY_VERIFY(hasTitle(list->model(), "Kin"));
        QTest::qWait(100); // the delegates follow the renamed rows
        QCOMPARE(f.sent("PUT", "/api/contact-groups/g1").size(), 1);
        QCOMPARE(f.sent("PUT", "/api/contact-groups/g1").first().json(),
                 QJsonObject({{"name", "Kin"}}));
    }

    // Three groups with no members each take a single header row below "Online".
    void dragGroupWithThePointer()
    {
        PageFixture f;
        f.service.accepted = {contact(1, "Ann", "online")};
        f.service.groups = {group("g1", "Family", 0), group("g2", "Work", 1),
                            group("g3", "Club", 2)};
        auto window = load(f);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        ContactList *list = listOf(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(
            list && !list->model()->loading() && list->model()->groupOrder().size() == 3, 10000);
        QTest::qWait(100);
        auto *view = window->findChild<QQuickItem *>("contactListView");
        // Groups start after Online (84 px); each empty group is one 44 px header.
        const QPoint club = view->mapToScene(QPointF(150, 84 + 2 * 44 + 22)).toPoint();
        QTest::mousePress(window.get(), Qt::LeftButton, {}, club);
        // Twenty-two moves of 4 px carry the pointer 88 px up, two header heights, onto the middle
        // of the "Family" header.
        for (int dy = 4; dy <= 88; dy += 4)
            QTest::mouseMove(window.get(), club - QPoint(0, dy));
        // Checked before release: the drag is active and aims at g1.
        QVERIFY(list->reorder()->active());
        QCOMPARE(list->reorder()->targetGroupId(), QString("g1"));
        save(window.get(), "group-drag");
        // Releasing there puts Club first, so the single reorder request lists g3, g1 and g2 with
        // display orders 0, 1 and 2.
        QTest::mouseRelease(window.get(), Qt::LeftButton, {}, club - QPoint(0, 88));
        QTRY_COMPARE(f.sent("PUT", "/api/contact-groups/reorder").size(), 1);
        QCOMPARE(f.sent("PUT", "/api/contact-groups/reorder")
                     .first()
                     .json()
                     .value("groupOrders")
                     .toArray(),
                 QJsonArray({QJsonObject{{"groupId", "g3"}, {"displayOrder", 0}},
                             QJsonObject{{"groupId", "g1"}, {"displayOrder", 1}},
                             QJsonObject{{"groupId", "g2"}, {"displayOrder", 2}}}));
    }
};

QTEST_MAIN(TestContactListScreens)
#include "tst_contactlist_screens.moc"
