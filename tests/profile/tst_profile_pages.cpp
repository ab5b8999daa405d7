// SPDX-License-Identifier: GPL-3.0-or-later
// The display picture window and the Options window rendered offscreen as the window manager
// shows them, driven with the mouse, with screenshots for a human look.
#include "assetfonts.h"
#include "displaypicturedialog.h"
#include "optionswindow.h"
#include "pagerouter.h"
#include "profile.h"
#include "profilepages.h"
#include "settingsmirror.h"
#include "testusers.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::windows;
using testsupport::await;
using testsupport::UserWindow;

namespace {

/// Leaves the machine's start-at-login entry alone.
class NoAutoLaunch : public host::HostCalls
{
public:
    using HostCalls::HostCalls;
    // Answers with an already finished future holding a default-constructed Status, so the host
    // never touches the start-at-login entry.
    QFuture<Status> setAutoLaunch(bool) override { return QtFuture::makeReadyFuture(Status()); }
};

// Holds what show() builds. A default Shown has a null root, and callers check root to detect that
// show() failed.
struct Shown
{
    std::unique_ptr<UserWindow> window;
    // Declared after window, so it is destroyed first; the QML object it owns goes before the page
    // it was given.
    std::unique_ptr<QQuickWindow> view;
    QQuickItem *root = nullptr;

    // Searches the root's QObject children for one named "dialog"; gives null when it is absent or
    // not a T.
    template <class T> T *dialog() const { return root->findChild<T *>("dialog"); }
    /// An item by its object name anywhere in the scene (delegates are items, not children).
    QQuickItem *item(const QString &name) const { return find(root, name); }
    // Depth-first search of the visual item tree, each parent before its children in childItems()
    // order; returns the first item with a matching object name, or null.
    static QQuickItem *find(QQuickItem *from, const QString &name)
    {
        if (!from)
            return nullptr;
        if (from->objectName() == name)
            return from;
        for (QQuickItem *child : from->childItems())
            if (QQuickItem *found = find(child, name))
                return found;
        return nullptr;
    }
    void click(const QString &name) const
    {
        QQuickItem *target = item(name);
        // A missing or hidden target records a failure and returns from click only, not from the
        // calling test.
        QVERIFY2(target && target->isVisible(), qPrintable(name));
        // The centre of the item is mapped to scene coordinates, which are the window coordinates
        // that mouseClick expects.
        const QPointF centre =
            target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(view.get(), Qt::LeftButton, {}, centre.toPoint());
    }
};

} // namespace

class TestProfilePages : public QObject
{
    Q_OBJECT
    testsupport::TestUsers m_users;
    QTemporaryDir m_hostData;
    host::PageRouter m_router;
    // Parented to the test object, so it lives for the whole run.
    QQmlEngine *m_engine = nullptr;
    // Signed up once in initTestCase; every test opens its windows as this user.
    std::unique_ptr<UserWindow> m_ann;

    // Opens a window of Ann for the page label, waits for its settings to load, and resolves label
    // + ".html" through the router, so "options" loads options.html. The QML is created with that
    // window's page and placed in a transparent offscreen window of the given size. Any failing
    // step returns an empty Shown.
    Shown show(const QString &label, const QVariantMap &query, const QSize &size)
    {
        Shown shown;
        shown.window = m_users.windowOf(*m_ann, label, query);
        if (!shown.window)
            return {};
        (void)await(shown.window->core.settings()->loadSettings());
        const auto url = m_router.resolve(label + ".html");
        if (!url)
            return {};
        QQmlComponent component(m_engine, *url);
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
        // The view becomes the QObject owner, so the QML object dies with the view; setParentItem
        // is what puts it into the scene.
        object->setParent(shown.view.get());
        shown.root->setParentItem(shown.view->contentItem());
        shown.root->setSize(size);
        shown.view->show();
        // A window that never gets exposed yields an empty Shown, so the caller's check of root
        // fails.
        if (!QTest::qWaitForWindowExposed(shown.view.get()))
            return {};
        return shown;
    }

    void save(const Shown &shown, const QString &name)
    {
        QDir().mkpath(SCREENSHOT_DIR);
        // Lets 50 ms of events run before grabbing, so the grab is not taken before queued scene
        // changes are processed.
        QTest::qWait(50);
        const QImage image = shown.view->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)));
    }

private slots:
    // The alpha buffer setting comes before any window is created, so the transparent views can be
    // grabbed with alpha. The pages are registered before any show() resolves a label.
    void initTestCase()
    {
        QVERIFY2(m_users.start(), qPrintable(m_users.errorString()));
        QVERIFY(m_hostData.isValid());
        m_users.host()->setUp(m_hostData.path(), std::nullopt);
        m_users.host()->setCalls(std::make_unique<NoAutoLaunch>(m_users.host()));
        QQuickWindow::setDefaultAlphaBuffer(true);
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        registerProfilePages(m_router);
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_ann = m_users.signUp("Ann");
        QVERIFY(m_ann);
    }

    void displayPicture()
    {
        {
            const Shown shown = show("profile-picture-upload", {}, {400, 500});
            QVERIFY(shown.root);
            auto *dialog = shown.dialog<DisplayPictureDialog>();
            QVERIFY(dialog);
            QTRY_VERIFY(!dialog->picturesLoading());
            QVERIFY(!shown.item("removeButton")->isEnabled()); // no picture yet
        }
        // An upload: the service serves it only with the session, through the image provider.
        QImage picture(64, 64, QImage::Format_RGB32);
        picture.fill(QColor(0xE0, 0x80, 0x20));
        QTemporaryDir files;
        const QString path = files.filePath("sunset.png");
        QVERIFY(picture.save(path));
        Profile profile(&m_ann->core);
        QVERIFY(await(profile.uploadDisplayPicture(PictureFile::fromPath(path))));

        const Shown shown = show("profile-picture-upload", {}, {400, 500});
        QVERIFY(shown.root);
        auto *dialog = shown.dialog<DisplayPictureDialog>();
        QVERIFY(dialog);
        QTRY_VERIFY(!dialog->picturesLoading());
        QCOMPARE(dialog->pictures()->rowCount(), 12);
        QTRY_VERIFY(shown.item("removeButton") && shown.item("removeButton")->isEnabled());
        QVERIFY(dialog->selection().startsWith("/api/users/profile-pictures/"));
        // The selected upload, last in the list, is scrolled into view.
        QQuickItem *list = shown.item("pictureList");
        // A contentY above zero shows that the list scrolled down to the selected entry.
        QTRY_VERIFY(list->property("contentY").toDouble() > 0);
        QQuickItem *preview = shown.item("preview");
        QVERIFY(preview->property("source").toString().startsWith("image://service/api/users/"));
        QTRY_COMPARE_WITH_TIMEOUT(preview->property("status").toInt(), 1 /* Image.Ready */, 10'000);
        save(shown, "display-picture");
        // A click on an entry selects it and shows it in the preview.
        list->setProperty("contentY", 0.0);
        QTRY_VERIFY(shown.item("picture1") && shown.item("picture1")->isVisible());
        shown.click("picture1");
        QCOMPARE(dialog->selection(), QStringLiteral("/default-profile-pictures/beach_chairs.png"));
        QCOMPARE(shown.item("preview")->property("source").toUrl(),
                 QUrl("qrc:/default-profile-pictures/beach_chairs.png"));
        save(shown, "display-picture-selected");
    }

    // Starts on the page named by the option query, then clicks each listed page entry in turn,
    // checking the current page and saving a screenshot of each.
    void optionsPages()
    {
        const Shown shown = show("options", {{"option", "profile"}}, {480, 600});
        QVERIFY(shown.root);
        auto *options = shown.dialog<OptionsWindow>();
        QVERIFY(options);
        QCOMPARE(options->currentPage(), QStringLiteral("profile"));
        // QTRY, because the field is filled only once the profile has loaded.
        QTRY_COMPARE(shown.item("displayNameField")->property("text").toString(),
                     QStringLiteral("Ann"));
        QCOMPARE(shown.item("pageLegend")->property("text").toString(), QStringLiteral("Profile"));
        save(shown, "options-profile");
        for (const QString page : {"general", "privacy", "sounds", "files"}) {
            shown.click("pageEntry_" + page);
            QCOMPARE(options->currentPage(), page);
            save(shown, "options-" + page);
        }
    }

    // A second window of Ann, "main", has its own settings object. The slider and preview state
    // change at once on the click, while the other window's setting changes only later, so it is
    // awaited.
    void soundsOffGreysTheSliderHereAndElsewhere()
    {
        const Shown shown = show("options", {{"option", "sounds"}}, {480, 600});
        QVERIFY(shown.root);
        auto other = m_users.windowOf(*m_ann, "main");
        QVERIFY(other);
        QVERIFY(await(other->core.settings()->loadSettings()));
        QVERIFY(other->core.settings()->notifications().soundEnabled);
        QVERIFY(shown.item("volumeSlider") && shown.item("preview_nudge"));
        QVERIFY(shown.item("volumeSlider")->isEnabled());
        QCOMPARE(shown.item("preview_nudge")->property("active").toBool(), true);

        shown.click("soundEnabledBox");
        QVERIFY(!shown.item("volumeSlider")->isEnabled());
        QCOMPARE(shown.item("preview_nudge")->property("active").toBool(), false);
        QTRY_VERIFY(!other->core.settings()->notifications().soundEnabled);
        save(shown, "options-sounds-off");

        shown.click("soundEnabledBox");
        QVERIFY(shown.item("volumeSlider")->isEnabled());
        QTRY_VERIFY(other->core.settings()->notifications().soundEnabled);
    }
};

QTEST_MAIN(TestProfilePages)
#include "tst_profile_pages.moc"
