// SPDX-License-Identifier: GPL-3.0-or-later
// File transfers between two users through a real tolvan-server: Ann offers files from her chat
// window, Bob answers from his, Ann's main window uploads, Bob downloads. Each user has one client
// core, as one running app has, shared by the main window's upload host and the chat window.
// The card's keyboard shortcuts and a file dropped onto the chat window go through the real QML.
#include "apiclient.h"
#include "assetfonts.h"
#include "chatfixture.h"
#include "chatwindow.h"
#include "filecard.h"
#include "filesender.h"
#include "hostapp.h"
#include "messagelistmodel.h"
#include "pagecontext.h"
#include "realtimechannel.h"
#include "realtimeclient.h"
#include "testusers.h"
#include "uploadstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include "qmlplugins.h"

using namespace tolvan;
using namespace tolvan::chat;
using chattest::waitFor;

namespace {

constexpr int kWaitMs = 20000;

QByteArray checksum(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&f);
    return hash.result().toHex();
}

/// A file of `size` bytes: random ones, or zeros (sparse, made at once) for the large ones.
QString makeFile(const QTemporaryDir &dir, const QString &name, qint64 size, bool random = true)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    if (random) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        f.write(bytes);
    } else {
        f.resize(size);
    }
    return path;
}

/// The newest `file` message of the window's list, once it shows.
QJsonObject newestFileMessage(ChatWindow &chat, const QString &filename)
{
    for (int row = chat.messages()->rowCount() - 1; row >= 0; --row) {
        const QJsonObject m = chat.messages()->messageAt(row);
        if (m.value("messageType").toString() == "file" &&
            m.value("content").toString() == filename)
            return m;
    }
    return {};
}

std::unique_ptr<FileCard> cardFor(ChatWindow &chat, const QJsonObject &message)
{
    auto card = std::make_unique<FileCard>();
    card->setMetadata(message.value("metadata").toObject().toVariantMap());
    card->setSenderId(message.value("senderId").toString());
    card->setMessageId(message.value("id").toString());
    card->setChat(&chat);
    return card;
}

/// A card's action item ("Accept", "Open", …) below `item`, shown or not.
QQuickItem *actionNamed(QQuickItem *item, const QString &label)
{
    if (item->property("label").toString() == label && item->property("shortcutKey").isValid())
        return item;
    for (QQuickItem *child : item->childItems())
        if (QQuickItem *hit = actionNamed(child, label))
            return hit;
    return nullptr;
}

/// One file card drawn by its QML view on a window of its own.
struct ShownCard
{
    std::unique_ptr<QQuickWindow> window;
    QQuickItem *view = nullptr;
    FileCard *card = nullptr;

    QString show(QQmlEngine &engine, ChatWindow &chat, const QJsonObject &message)
    {
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Tolvan/Files/FileCardView.qml"));
        window = std::make_unique<QQuickWindow>();
        window->resize(320, 200);
        view = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
            {{"chat", QVariant::fromValue<QObject *>(&chat)},
             {"messageId", message.value("id").toString()},
             {"senderId", message.value("senderId").toString()},
             {"metadata", message.value("metadata").toObject().toVariantMap()}}));
        if (!view)
            return "the card did not load: " + component.errorString();
        view->setParent(window.get());
        view->setParentItem(window->contentItem());
        view->setWidth(300);
        card = view->property("card").value<FileCard *>();
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return "the card's window was not shown";
        return card ? QString() : "the view has no card";
    }

    /// Gives `label`'s action the keyboard focus and presses Alt with `key` there; false when
    /// the action is not shown.
    bool press(const QString &label, Qt::Key key)
    {
        QQuickItem *action = actionNamed(view, label);
        if (!action || !action->isVisible())
            return false;
        window->requestActivate();
        action->forceActiveFocus();
        if (!action->hasActiveFocus())
            return false;
        QTest::keyClick(window.get(), key, Qt::AltModifier);
        return true;
    }
};

} // namespace

class TestFileTransferEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users{testsupport::TestUsers::Windows::WithoutHost};
    std::unique_ptr<testsupport::UserWindow> ann, bob, carl;
    std::unique_ptr<ChatWindow> annChat, bobChat;
    std::unique_ptr<UploadHost> annHost;
    std::unique_ptr<FileSender> annFiles;
    QTemporaryDir files;
    QQmlEngine engine;

    /// Ann offers `path`; answers the cards of the new message on both sides.
    std::pair<std::unique_ptr<FileCard>, std::unique_ptr<FileCard>> offer(const QString &path)
    {
        const auto offered = testsupport::await(annFiles->offerFile(path));
        if (!offered) {
            qWarning() << "offer failed:" << offered.error();
            return {};
        }
        const QString name = QFileInfo(path).fileName();
        QJsonObject annMessage, bobMessage;
        waitFor(
            [&] {
                annMessage = newestFileMessage(*annChat, name);
                bobMessage = newestFileMessage(*bobChat, name);
                return !annMessage.isEmpty() && !bobMessage.isEmpty() &&
                       annMessage.value("id") == bobMessage.value("id");
            },
            kWaitMs);
        if (annMessage.isEmpty() || bobMessage.isEmpty())
            return {};
        auto annCard = cardFor(*annChat, annMessage);
        auto bobCard = cardFor(*bobChat, bobMessage);
        waitFor(
            [&] { return annCard->transferId() == *offered && bobCard->transferId() == *offered; },
            kWaitMs);
        return {std::move(annCard), std::move(bobCard)};
    }

private slots:
    void initTestCase()
    {
        QQuickStyle::setStyle("Basic");
        assets::registerFonts();
        engine.addImportPath("qrc:/qt/qml");
        QVERIFY2(users.start(), qPrintable(users.errorString()));
        ann = users.signUp("Ann");
        bob = users.signUp("Bob");
        carl = users.signUp("Carl");
        QVERIFY(ann && bob && carl);
        QVERIFY(!testsupport::befriend(*ann, *bob).isEmpty());

        annHost = std::make_unique<UploadHost>(&ann->core);
        annChat = std::make_unique<ChatWindow>();
        bobChat = std::make_unique<ChatWindow>();
        // Offers are made once both windows hear their conversation's new messages.
        QSignalSpy annListening(annChat.get(), &ChatWindow::messagesSubscribed);
        QSignalSpy bobListening(bobChat.get(), &ChatWindow::messagesSubscribed);
        annChat->start(&ann->core, bob->userId, "Bob");
        bobChat->start(&bob->core, ann->userId, "Ann");
        QVERIFY(
            waitFor([&] { return !annListening.isEmpty() && !bobListening.isEmpty(); }, kWaitMs));
        annFiles = std::make_unique<FileSender>();
        annFiles->setChat(annChat.get());
        QVERIFY(waitFor([&] { return annFiles->available(); }, kWaitMs));
        QVERIFY(waitFor([&] { return !bobChat->conversationId().isEmpty(); }, kWaitMs));
        UploadStore::of(&ann->core)->setRemovalDelayMs(300);
    }

    void offerAcceptUploadDownload()
    {
        const QString path = makeFile(files, "holiday photo.png", 3 * 1024 * 1024 + 17);
        QVERIFY(!path.isEmpty());
        auto cards = offer(path);
        auto &annCard = cards.first;
        auto &bobCard = cards.second;
        QVERIFY(annCard && bobCard);
        UploadStore *store = UploadStore::of(&ann->core);
        const QString id = annCard->transferId();

        // Both cards describe the offer; the main window holds the file's path, not its bytes.
        QCOMPARE(annCard->fileName(), QString("holiday photo.png"));
        QCOMPARE(bobCard->sizeText(), QString("(3.00 MB)"));
        QCOMPARE(bobCard->icon(), QString("qrc:/file-icons/image.png"));
        QCOMPARE(annCard->stateText(), QString("Waiting for acceptance..."));
        QVERIFY(annCard->canCancel() && !annCard->canAccept());
        QVERIFY(bobCard->canAccept() && bobCard->canDecline() && !bobCard->canOpen());
        QCOMPARE(store->getUpload(id)->path, QFileInfo(path).absoluteFilePath());
        QCOMPARE(store->getUpload(id)->status, QString("pending"));

        QSignalSpy progress(store, &UploadStore::fileUploadProgress);
        QSignalSpy complete(store, &UploadStore::fileUploadComplete);
        bobCard->accept();
        QVERIFY(waitFor([&] { return complete.count() == 1; }, kWaitMs));
        QCOMPARE(complete.at(0).at(0).toString(), id);
        QVERIFY2(complete.at(0).at(1).toBool(), qPrintable(complete.at(0).at(2).toString()));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toString(), id);
        QVERIFY(progress.last().at(1).toDouble() > 0 && progress.last().at(1).toDouble() <= 100);
        QCOMPARE(annCard->state(), QString("completed"));
        QCOMPARE(annCard->stateText(), QString("Transfer completed"));
        // The completed upload is dropped a while after completion, not at once.
        QCOMPARE(store->getUpload(id)->status, QString("completed"));
        QVERIFY(waitFor([&] { return !store->getUpload(id); }, kWaitMs));

        // Bob's card learns from the service's notice and downloads the same bytes.
        QVERIFY(waitFor([&] { return bobCard->canOpen(); }, kWaitMs));
        QSignalSpy saved(bobCard.get(), &FileCard::saved);
        bobCard->open();
        QVERIFY(waitFor([&] { return saved.count() == 1 || !bobCard->errorText().isEmpty(); },
                        kWaitMs));
        QVERIFY2(bobCard->errorText().isEmpty(), qPrintable(bobCard->errorText()));
        const QString first = saved.at(0).at(0).toString();
        QCOMPARE(QFileInfo(first).dir(), QDir(bobCard->downloadDirectory()));
        QCOMPARE(QFileInfo(first).fileName(), QString("holiday photo.png"));
        QCOMPARE(checksum(first), checksum(path));
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(bobCard->downloadDirectory()).entryList(QDir::Files | QDir::Hidden).size(),
                 1);

        // The same file again gets a name of its own instead of replacing the first.
        auto again = cardFor(*bobChat, newestFileMessage(*bobChat, "holiday photo.png"));
        QVERIFY(waitFor([&] { return again->canOpen(); }, kWaitMs));
        QSignalSpy savedAgain(again.get(), &FileCard::saved);
        again->open();
        QVERIFY(waitFor([&] { return savedAgain.count() == 1; }, kWaitMs));
        QCOMPARE(QFileInfo(savedAgain.at(0).at(0).toString()).fileName(),
                 QString("holiday photo (2).png"));
        QCOMPARE(checksum(savedAgain.at(0).at(0).toString()), checksum(path));

        // Someone outside the conversation cannot fetch it.
        const auto stranger =
            testsupport::await(carl->core.api()->apiGet("/api/files/transfer/" + id + "/download"));
        QVERIFY(!stranger.success());
        QCOMPARE(stranger.httpStatus, 404);
    }

    void declined()
    {
        const QString path = makeFile(files, "notes.txt", 1536);
        auto cards = offer(path);
        auto &annCard = cards.first;
        auto &bobCard = cards.second;
        QVERIFY(annCard && bobCard);
        QCOMPARE(bobCard->sizeText(), QString("(1.50 KB)"));
        QCOMPARE(bobCard->icon(), QString("qrc:/file-icons/text.png"));
        QSignalSpy start(UploadStore::of(&ann->core), &UploadStore::fileUploadStart);
        bobCard->decline();
        QVERIFY(waitFor([&] { return annCard->state() == "declined"; }, kWaitMs));
        QCOMPARE(annCard->stateText(), QString("Transfer declined"));
        QCOMPARE(bobCard->stateText(), QString("Transfer declined"));
        QVERIFY(!bobCard->canAccept() && !bobCard->canOpen() && !annCard->canCancel());
        QCOMPARE(start.count(), 0);
        QCOMPARE(UploadStore::of(&ann->core)->getUpload(annCard->transferId())->status,
                 QString("pending"));
    }

    void cancelledDuringUpload()
    {
        const QString path = makeFile(files, "large.bin", 96 * 1024 * 1024, false);
        auto cards = offer(path);
        auto &annCard = cards.first;
        auto &bobCard = cards.second;
        QVERIFY(annCard && bobCard);
        UploadStore *store = UploadStore::of(&ann->core);
        const QString id = annCard->transferId();
        QSignalSpy complete(store, &UploadStore::fileUploadComplete);
        // Ann cancels as soon as the first bytes are reported.
        bool cancelled = false;
        connect(store, &UploadStore::fileUploadProgress, annCard.get(), [&](const QString &t) {
            if (t == id && !cancelled && annCard->canCancel()) {
                cancelled = true;
                QCOMPARE(annCard->state(), QString("uploading"));
                annCard->cancel();
            }
        });
        bobCard->accept();
        QVERIFY(waitFor([&] { return cancelled; }, kWaitMs));
        QVERIFY(waitFor(
            [&] { return annCard->state() == "cancelled" && bobCard->state() == "cancelled"; },
            kWaitMs));
        QCOMPARE(annCard->stateText(), QString("Transfer cancelled"));
        QCOMPARE(bobCard->stateText(), QString("Transfer cancelled"));
        // The upload stopped without succeeding, and there is nothing to download.
        QVERIFY(waitFor([&] { return complete.count() == 1; }, kWaitMs));
        QCOMPARE(complete.at(0).at(1).toBool(), false);
        QCOMPARE(store->getUpload(id)->status, QString("failed"));
        QVERIFY(!bobCard->canOpen());
        const auto download =
            testsupport::await(bob->core.api()->apiGet("/api/files/transfer/" + id + "/download"));
        QCOMPARE(download.httpStatus, 409);
    }

    void uploadFinishesInPlainEventLoop()
    {
        // Bob accepts the moment Ann's card appears, before it has joined its row's channel; the
        // upload then runs in a plain event loop, as in the app (nothing of the test harness
        // drives it). It must start and finish all the same.
        const QString path = makeFile(files, "straight away.bin", 12 * 1024 * 1024 + 3);
        const auto offered = testsupport::await(annFiles->offerFile(path));
        QVERIFY2(offered, qPrintable(offered.error()));
        QJsonObject annMessage, bobMessage;
        QVERIFY(waitFor(
            [&] {
                annMessage = newestFileMessage(*annChat, "straight away.bin");
                bobMessage = newestFileMessage(*bobChat, "straight away.bin");
                return !annMessage.isEmpty() && annMessage.value("id") == bobMessage.value("id");
            },
            kWaitMs));
        auto bobCard = cardFor(*bobChat, bobMessage);
        QVERIFY(waitFor([&] { return bobCard->canAccept(); }, kWaitMs));

        UploadStore *store = UploadStore::of(&ann->core);
        bool finished = false;
        bool succeeded = false;
        QString error;
        QEventLoop loop;
        connect(store, &UploadStore::fileUploadComplete, &loop,
                [&](const QString &id, bool ok, const QString &why) {
                    if (id != *offered)
                        return;
                    finished = true;
                    succeeded = ok;
                    error = why;
                    loop.quit();
                });
        // Only a stalled upload ever gets here.
        QTimer::singleShot(3 * kWaitMs, &loop, &QEventLoop::quit);
        auto annCard = cardFor(*annChat, annMessage);
        bobCard->accept();
        loop.exec();
        QVERIFY2(finished, "the upload never finished");
        QVERIFY2(succeeded, qPrintable(error));
        QVERIFY(waitFor([&] { return bobCard->canOpen(); }, kWaitMs));
        QCOMPARE(annCard->stateText(), QString("Transfer completed"));
    }

    void cardShortcuts()
    {
        // Bob's card as the chat window draws it: Alt+W on Accept accepts, and once Ann's upload
        // is through, Alt+P on Open downloads the file.
        const QString path = makeFile(files, "by keyboard.txt", 200 * 1024 + 9);
        auto cards = offer(path);
        QVERIFY(cards.first && cards.second);
        const QJsonObject bobMessage = newestFileMessage(*bobChat, "by keyboard.txt");
        ShownCard bobView;
        QString shown = bobView.show(engine, *bobChat, bobMessage);
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QVERIFY(waitFor([&] { return bobView.card->canAccept(); }, kWaitMs));
        // A shortcut of another action does nothing while Accept has the focus.
        QVERIFY(bobView.press("Accept", Qt::Key_P));
        QVERIFY(!bobView.card->busy());
        QCOMPARE(bobView.card->state(), QString("pending"));
        QVERIFY(bobView.press("Accept", Qt::Key_W));
        QVERIFY(waitFor([&] { return bobView.card->canOpen(); }, kWaitMs));
        QCOMPARE(cards.first->stateText(), QString("Transfer completed"));
        QSignalSpy saved(bobView.card, &FileCard::saved);
        QVERIFY(bobView.press("Open", Qt::Key_P));
        QVERIFY(waitFor([&] { return saved.count() == 1; }, kWaitMs));
        QCOMPARE(checksum(saved.at(0).at(0).toString()), checksum(path));

        // Alt+Q on Decline declines.
        auto declined = offer(makeFile(files, "not wanted.txt", 4096));
        QVERIFY(declined.first && declined.second);
        ShownCard declineView;
        shown = declineView.show(engine, *bobChat, newestFileMessage(*bobChat, "not wanted.txt"));
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QVERIFY(waitFor([&] { return declineView.card->canDecline(); }, kWaitMs));
        QVERIFY(declineView.press("Decline", Qt::Key_Q));
        QVERIFY(waitFor([&] { return declined.first->state() == "declined"; }, kWaitMs));

        // Ann's card: Alt+Q on Cancel withdraws her offer.
        auto withdrawn = offer(makeFile(files, "withdrawn.txt", 4096));
        QVERIFY(withdrawn.first && withdrawn.second);
        ShownCard annView;
        shown = annView.show(engine, *annChat, newestFileMessage(*annChat, "withdrawn.txt"));
        QVERIFY2(shown.isEmpty(), qPrintable(shown));
        QVERIFY(waitFor([&] { return annView.card->canCancel(); }, kWaitMs));
        QVERIFY(annView.press("Cancel", Qt::Key_Q));
        QVERIFY(waitFor([&] { return withdrawn.second->state() == "cancelled"; }, kWaitMs));
        QCOMPARE(annView.card->stateText(), QString("Transfer cancelled"));
    }

    void droppedFileIsOffered()
    {
        // Ann's chat window page with Carl (a window of its own, as the app has one per contact),
        // on her core; a file dropped onto it is offered to Carl.
        QVERIFY(!testsupport::befriend(*ann, *carl).isEmpty());
        host::HostApp host;
        host::PageContext page(&host, "chat-" + carl->userId, "chat-window.html",
                               {{"contactUserId", carl->userId}, {"contactName", "Carl"}});
        page.setCore(&ann->core);
        QQmlComponent component(&engine, QUrl("qrc:/qt/qml/Tolvan/Chat/ChatWindowPage.qml"));
        QQuickWindow window;
        window.resize(520, 600);
        std::unique_ptr<QQuickItem> root(
            qobject_cast<QQuickItem *>(component.createWithInitialProperties(
                {{"page", QVariant::fromValue<QObject *>(&page)}})));
        QVERIFY2(root, qPrintable(component.errorString()));
        root->setParentItem(window.contentItem());
        root->setSize(QSizeF(520, 600));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *sender = root->findChild<FileSender *>("fileSender");
        QVERIFY(sender);
        QVERIFY(waitFor([&] { return sender->available(); }, kWaitMs));

        const QString path = makeFile(files, "dropped photo.png", 70 * 1024);
        UploadStore *store = UploadStore::of(&ann->core);
        QSignalSpy initiated(store, &UploadStore::fileTransferInitiated);
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(path)});
        const QPoint at(260, 300);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &enter);
        QVERIFY(enter.isAccepted());
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &move);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&window, &drop);
        QVERIFY(drop.isAccepted());

        // The offer is made, shows in the window, and is held for its upload.
        QVERIFY(waitFor([&] { return initiated.count() == 1; }, kWaitMs));
        const auto entry = initiated.at(0).at(0).value<PendingUpload>();
        QCOMPARE(entry.filename, QString("dropped photo.png"));
        QCOMPARE(entry.fileSize, qint64(70 * 1024));
        QCOMPARE(entry.mimeType, QString("image/png"));
        QCOMPARE(store->getUpload(entry.transferId)->path, QFileInfo(path).absoluteFilePath());
        auto *chat = root->property("chat").value<ChatWindow *>();
        QVERIFY(chat);
        QCOMPARE(entry.conversationId, chat->conversationId());
        QCOMPARE(entry.receiverId, carl->userId);
        QVERIFY(waitFor([&] { return !newestFileMessage(*chat, "dropped photo.png").isEmpty(); },
                        kWaitMs));
    }

    void limits()
    {
        // Exactly 100 MiB is offered; one byte more and an empty file are not, and nothing is
        // asked of the service for them.
        const QString largest = makeFile(files, "largest.bin", 104857600, false);
        auto cards = offer(largest);
        auto &annCard = cards.first;
        auto &bobCard = cards.second;
        QVERIFY(annCard && bobCard);
        QCOMPARE(bobCard->fileSize(), qint64(104857600));
        QCOMPARE(bobCard->sizeText(), QString("(100.00 MB)"));
        QCOMPARE(bobCard->mimeType(), QString("application/octet-stream"));
        QCOMPARE(bobCard->icon(), QString("qrc:/file-icons/file.png"));
        annCard->cancel();
        QVERIFY(waitFor([&] { return bobCard->state() == "cancelled"; }, kWaitMs));

        const int before = annChat->messages()->rowCount();
        for (const auto &[name, size] : {std::pair<QString, qint64>{"too large.bin", 104857601},
                                         std::pair<QString, qint64>{"empty.txt", 0}}) {
            const auto refused =
                testsupport::await(annFiles->offerFile(makeFile(files, name, size, false)));
            QVERIFY(!refused);
            QVERIFY2(annFiles->notice().contains(name), qPrintable(annFiles->notice()));
        }
        QTest::qWait(300);
        QCOMPARE(annChat->messages()->rowCount(), before);
    }

    // A closing chat window may go before its cards; each card still leaves its transfer's
    // channel, so nothing of a closed window stays joined (and keeps the user shown online).
    void cardLeavesItsChannelAfterItsWindow()
    {
        const QString path = makeFile(files, "leftover.txt", 100);
        auto cards = offer(path);
        QVERIFY(cards.first && cards.second);
        const QString name = "file-transfer-" + cards.second->transferId();
        client::RealtimeClient *realtime = bob->core.realtime();
        auto joined = [&] {
            int n = 0;
            for (const client::RealtimeChannel *channel : realtime->channels())
                n += channel->name() == name ? 1 : 0;
            return n;
        };
        QCOMPARE(joined(), 1);
        bobChat.reset();
        cards.second.reset();
        QVERIFY(waitFor([&] { return joined() == 0; }, kWaitMs));
    }
};

QTEST_MAIN(TestFileTransferEndToEnd)
#include "tst_file_transfer_e2e.moc"
