// SPDX-License-Identifier: GPL-3.0-or-later
// The chat window offscreen with the media picker open over the bundled catalogue and with winks
// playing: layout read back from the items, the overlay's queue through real picture loads, and
// screenshots for a human look.
#include "assetfonts.h"
#include "chatfixture.h"
#include "chatwindow.h"
#include "hostapp.h"
#include "mediapicker.h"
#include "pagecontext.h"
#include "winkoverlay.h"

#include <QDir>
#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::chat;
using namespace chattest;

namespace {
const QString kMedia = QStringLiteral(MEDIA_DIR);

// Serves the bundled catalogue the way the service does (first page only, no search).
StubReply mediaReply(const QString &path)
{
    QFile file(kMedia + "/catalogue.json");
    if (!file.open(QIODevice::ReadOnly))
        return StubReply{500, "{}"};
    const QJsonObject catalogue = QJsonDocument::fromJson(file.readAll()).object();
    if (path.startsWith("/api/media/")) {
        const QString kind = path.section('/', 3, 3);
        QJsonArray results;
        for (const QJsonValue &v : catalogue.value(kind).toArray()) {
            const QJsonObject o = v.toObject();
            QJsonObject item{{"id", o.value("id")}, {"title", o.value("title")},
                             {"url", "/media/" + kind + "/" + o.value("file").toString()}};
            if (o.contains("preview"))
                item.insert("preview", "/media/" + kind + "/" + o.value("preview").toString());
            if (results.size() < 20)
                results.append(item);
        }
        return ok({{"results", results}});
    }
    const QStringList parts = path.split('/');
    for (const QJsonValue &v : catalogue.value(parts.value(2)).toArray()) {
        const QJsonObject o = v.toObject();
        if (o.value("file").toString() == parts.value(3) || o.value("preview").toString() == parts.value(3)) {
            QFile picture(kMedia + "/" + parts.value(2) + "/" + parts.value(3));
            if (picture.open(QIODevice::ReadOnly))
                return StubReply{200, picture.readAll(), path.endsWith(".gif") ? "image/gif" : "image/png"};
        }
    }
    return StubReply{404, "{}"};
}
} // namespace

class TestWinksScreens : public QObject
{
    Q_OBJECT
    QQmlEngine *m_engine = nullptr;
    host::HostApp m_host;

    void save(QQuickWindow *window, const QString &name)
    {
        QDir().mkpath(SCREENSHOT_DIR);
        const QImage image = window->grabWindow();
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/%1.png").arg(name)));
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        m_engine = new QQmlEngine(this);
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml")); // as the application does
    }

    void pickerAndWinks()
    {
        StubHttpServer stub;
        StubConversation history(0);
        history.messages.append(message("m0", "u2", "Look at this :)"));
        QJsonObject wink = message("m1", "u2", "Sent a gif");
        wink.insert("messageType", "wink");
        wink.insert("metadata", QJsonObject{{"winkUrl", "/media/gifs/cat-purple.gif"}, {"winkType", "gif"}});
        history.messages.append(wink);
        stub.handler = [&](const StubRequest &r) {
            if (auto reply = chatWindowReply(r, history))
                return *reply;
            if (r.path.startsWith("/api/media/") || r.path.startsWith("/media/"))
                return mediaReply(r.path);
            return StubReply{404, "{}"};
        };
        auto core = makeCore(stub);
        host::PageContext page(&m_host, "chat-u2", "chat-window.html", {{"contactUserId", "u2"}, {"contactName", "Ann Lee"}});
        page.setCore(core.get());

        QQmlComponent component(m_engine, QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"));
        if (component.isError())
            qWarning() << component.errors();
        QQuickWindow window;
        window.resize(520, 600);
        auto *root = qobject_cast<QQuickItem *>(
            component.createWithInitialProperties({{"page", QVariant::fromValue<QObject *>(&page)}}));
        QVERIFY(root);
        root->setParentItem(window.contentItem());
        root->setParent(&window);
        root->setSize(QSizeF(520, 600));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *chat = root->property("chat").value<ChatWindow *>();
        QVERIFY(chat);
        QVERIFY(QTest::qWaitFor([&] { return chat->messages()->rowCount() == 2; }));

        // The picker: opened from the "Winks" button, GIFs first, a 4-column grid of tiles.
        auto *picker = root->findChild<MediaPicker *>("mediaPicker");
        auto *winksButton = root->findChild<QQuickItem *>("winksButton");
        QVERIFY(picker && winksButton);
        QTest::mouseClick(&window, Qt::LeftButton, {},
                          winksButton->mapToScene(QPointF(16, 16)).toPoint());
        QVERIFY(picker->isOpen());
        QVERIFY(QTest::qWaitFor([&] { return picker->results()->rowCount() == 20; }));
        auto *grid = root->findChild<QQuickItem *>("mediaGrid");
        QVERIFY(grid && grid->isVisible());
        QCOMPARE(grid->property("cellWidth").toInt(), int(grid->width()) / 4);
        QTest::qWait(800); // pictures load
        save(&window, "chat-window-media-picker");

        picker->setTab("memes");
        QTest::qWait(800);
        save(&window, "chat-window-media-picker-memes");
        picker->setTab("stickers");
        QTest::qWait(600);

        // A press outside closes the picker; the press inside the panel does not.
        auto *search = root->findChild<QQuickItem *>("mediaSearch");
        QVERIFY(search);
        QTest::mouseClick(&window, Qt::LeftButton, {}, search->mapToScene(QPointF(20, 10)).toPoint());
        QVERIFY(picker->isOpen());
        QTest::mouseClick(&window, Qt::LeftButton, {}, QPoint(260, 580));
        QVERIFY(QTest::qWaitFor([&] { return !picker->isOpen(); }, 1000));

        // In a window of the chat window's own size the panel is taller than the room above the
        // composer: it stays inside the window, without the popup fighting its placement.
        QTest::failOnWarning(QRegularExpression("polish"));
        window.resize(630, 530);
        root->setSize(QSizeF(630, 530));
        QTest::qWait(500); // past the guard that keeps the closing press from reopening it
        picker->toggle();
        QVERIFY(picker->isOpen());
        QTest::qWait(300);
        const QRectF searchBox = search->mapRectToScene(QRectF(0, 0, search->width(), search->height()));
        QVERIFY2(searchBox.top() >= 0 && searchBox.bottom() <= 530, qPrintable(QString::number(searchBox.top())));
        save(&window, "chat-window-media-picker-small");
        picker->toggle();
        QVERIFY(!picker->isOpen());
        window.resize(520, 600);
        root->setSize(QSizeF(520, 600));

        // Winks over the window: one with the inline wink's address twice, one that cannot load.
        auto *overlay = root->findChild<WinkOverlay *>("winks");
        QVERIFY(overlay);
        overlay->setDisplayMs(600);
        QList<int> loadedSerials;
        connect(overlay, &WinkOverlay::winkChanged, this, [&] {
            if (overlay->loaded() && !loadedSerials.contains(overlay->serial()))
                loadedSerials.append(overlay->serial());
        });
        const auto row = [](const QString &id, const QString &url) {
            return QJsonObject{{"id", id}, {"message_type", "wink"}, {"metadata", QJsonObject{{"winkUrl", url}, {"winkType", "meme"}}}};
        };
        emit chat->messageInserted(row("w1", "/media/memes/friday.png"));
        emit chat->messageInserted(row("w2", "/media/memes/friday.png"));
        emit chat->messageInserted(row("w3", "/media/memes/missing.png"));
        QVERIFY(QTest::qWaitFor([&] { return overlay->loaded(); }));
        QTest::qWait(400); // the entry animation ends
        auto *card = root->findChild<QQuickItem *>("winkCard");
        QVERIFY(card);
        QCOMPARE(card->opacity(), 1.0);
        QVERIFY(card->width() <= 0.8 * 520 && card->height() <= 0.8 * 600);
        save(&window, "chat-window-wink");

        QVERIFY(QTest::qWaitFor([&] { return !overlay->active(); }, 5000));
        QCOMPARE(loadedSerials.size(), 2); // both friday winks loaded and shown; the missing one skipped
        QVERIFY(loadedSerials[1] > loadedSerials[0]);
        QTest::qWait(300);
        save(&window, "chat-window-after-winks");
    }
};

QTEST_MAIN(TestWinksScreens)
#include "tst_winks_screens.moc"
