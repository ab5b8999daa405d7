// File transfers between two users through a real tolvan-server: Ann offers files from her chat
// window, Bob answers from his, Ann's main window uploads, Bob downloads. Each user has one client
// core, as one running app has, shared by the main window's upload host and the chat window.
#include "apiclient.h"
#include "chatfixture.h"
#include "chatwindow.h"
#include "filecard.h"
#include "filesender.h"
#include "messagelistmodel.h"
#include "testusers.h"
#include "uploadstore.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

using namespace tolvan;
using namespace tolvan::chat;
using chattest::waitFor;

namespace {

// Upper bound in milliseconds for every waitFor in these tests; waits stop as soon as their
// condition holds.
constexpr int kWaitMs = 20000;

// Compares a download with its source byte for byte by hashing the whole file with SHA-256 and
// answering the hex digest; a file that cannot be opened yields an empty array.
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
    // Each name is a file inside the shared temporary directory, which removes all of them when
    // the test object is destroyed.
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // Only whole 32-bit words are filled: for 3145745 bytes that is 786436 words, so 3145744
    // bytes. The checksum is taken of what was written, so comparisons still hold.
    if (random) {
        QByteArray bytes(size, Qt::Uninitialized);
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
        f.write(bytes);
    } else {
        // Resizing the freshly opened empty file sets its length without writing bytes, so the 96
        // MiB and 100 MiB files appear at once and read back as zeros.
        f.resize(size);
    }
    // An empty path on open failure lets callers test the result with isEmpty.
    return path;
}

/// The newest `file` message of the window's list, once it shows.
QJsonObject newestFileMessage(ChatWindow &chat, const QString &filename)
{
    // Walks from the last row back so that, when a name has been offered more than once, the
    // newest matching row wins.
    for (int row = chat.messages()->rowCount() - 1; row >= 0; --row) {
        const QJsonObject m = chat.messages()->messageAt(row);
        // The content of a file message is compared with the bare file name, the same name offer
        // derives with QFileInfo::fileName.
        if (m.value("messageType").toString() == "file" &&
            m.value("content").toString() == filename)
            return m;
    }
    // An empty object means no matching row yet; offer keeps polling until both sides have one.
    return {};
}

// Builds a card the way the chat view would, from the message's metadata, sender and id, tied to
// the window it reports through. The transfer id is not set here; offer waits for it to match the
// id the offer returned.
std::unique_ptr<FileCard> cardFor(ChatWindow &chat, const QJsonObject &message)
{
    auto card = std::make_unique<FileCard>();
    card->setMetadata(message.value("metadata").toObject().toVariantMap());
    card->setSenderId(message.value("senderId").toString());
    card->setMessageId(message.value("id").toString());
    card->setChat(&chat);
    return card;
}

} // namespace

// Shared fixture for every slot: QTest runs the slots in declaration order on one object, so all
// tests reuse the same users, chat windows, FileSender and Ann's UploadStore, and each test offers
// a new file into the same conversation. Ann and Bob are befriended and Carl stays outside their
// conversation.
class TestFileTransferEndToEnd : public QObject
{
    Q_OBJECT
    testsupport::TestUsers users{testsupport::TestUsers::Windows::WithoutHost};
    // Carl only serves to show that a user outside the conversation cannot download.
    std::unique_ptr<testsupport::UserWindow> ann, bob, carl;
    std::unique_ptr<ChatWindow> annChat, bobChat;
    // Held for the whole run on Ann's core; the tests watch uploads through UploadStore::of on
    // that same core.
    std::unique_ptr<UploadHost> annHost;
    std::unique_ptr<FileSender> annFiles;
    QTemporaryDir files;

    /// Ann offers `path`; answers the cards of the new message on both sides.
    std::pair<std::unique_ptr<FileCard>, std::unique_ptr<FileCard>> offer(const QString &path)
    {
        // Blocks until the offer's future resolves; on success it holds the transfer id the cards
        // must later report.
        const auto offered = testsupport::await(annFiles->offerFile(path));
        if (!offered) {
            qWarning() << "offer failed:" << offered.error();
            return {};
        }
        const QString name = QFileInfo(path).fileName();
        QJsonObject annMessage, bobMessage;
        // Both windows must show a row for this name with the same message id, so a row from an
        // earlier offer of the same name on one side is not taken for the new one.
        waitFor(
            [&] {
                annMessage = newestFileMessage(*annChat, name);
                bobMessage = newestFileMessage(*bobChat, name);
                return !annMessage.isEmpty() && !bobMessage.isEmpty() &&
                       annMessage.value("id") == bobMessage.value("id");
            },
            kWaitMs);
        // The result of waitFor is not checked; empty messages mean it timed out, and the default
        // pair of null cards makes the caller's QVERIFY fail.
        if (annMessage.isEmpty() || bobMessage.isEmpty())
            return {};
        auto annCard = cardFor(*annChat, annMessage);
        auto bobCard = cardFor(*bobChat, bobMessage);
        // Returns the cards even if the wait timed out; the caller's later comparisons then fail.
        waitFor(
            [&] { return annCard->transferId() == *offered && bobCard->transferId() == *offered; },
            kWaitMs);
        return {std::move(annCard), std::move(bobCard)};
    }

private slots:
    void initTestCase()
    {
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
        // Offers are made only once the sender reports itself available for Ann's chat.
        QVERIFY(waitFor([&] { return annFiles->available(); }, kWaitMs));
        QVERIFY(waitFor([&] { return !bobChat->conversationId().isEmpty(); }, kWaitMs));
        // A 300 ms removal delay lets offerAcceptUploadDownload see a completed entry first and
        // then watch it vanish well within kWaitMs.
        UploadStore::of(&ann->core)->setRemovalDelayMs(300);
    }

    void offerAcceptUploadDownload()
    {
        // 3 MiB + 17 bytes = 3145745 bytes; divided by 1048576 that is about 3.00002, which
        // sizeText shows as "(3.00 MB)". The space in the name checks that it survives the round
        // trip.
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
        // Until Bob accepts, the store keeps only Ann's absolute path and a pending status.
        QCOMPARE(store->getUpload(id)->path, QFileInfo(path).absoluteFilePath());
        QCOMPARE(store->getUpload(id)->status, QString("pending"));

        QSignalSpy progress(store, &UploadStore::fileUploadProgress);
        QSignalSpy complete(store, &UploadStore::fileUploadComplete);
        bobCard->accept();
        // fileUploadComplete carries the id, a success flag and a message, which becomes the
        // failure text below.
        QVERIFY(waitFor([&] { return complete.count() == 1; }, kWaitMs));
        QCOMPARE(complete.at(0).at(0).toString(), id);
        QVERIFY2(complete.at(0).at(1).toBool(), qPrintable(complete.at(0).at(2).toString()));
        QVERIFY(!progress.isEmpty());
        QCOMPARE(progress.last().at(0).toString(), id);
        // Progress is a percentage, so the last report must lie above 0 and at most 100.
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
        // Waiting for either a save or an error means a failed download reports its error text
        // instead of a bare timeout.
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
        // A second card for the same message downloads into the same directory.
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
        // Carl is signed in but not a member, and the service answers 404.
        QVERIFY(!stranger.success());
        QCOMPARE(stranger.httpStatus, 404);
    }

    void declined()
    {
        // 1536 bytes is 1.5 KiB, shown as "(1.50 KB)"; the .txt name picks the text icon.
        const QString path = makeFile(files, "notes.txt", 1536);
        auto cards = offer(path);
        auto &annCard = cards.first;
        auto &bobCard = cards.second;
        QVERIFY(annCard && bobCard);
        QCOMPARE(bobCard->sizeText(), QString("(1.50 KB)"));
        QCOMPARE(bobCard->icon(), QString("qrc:/file-icons/text.png"));
        // The spy proves that a declined offer never starts an upload.
        QSignalSpy start(UploadStore::of(&ann->core), &UploadStore::fileUploadStart);
        bobCard->decline();
        QVERIFY(waitFor([&] { return annCard->state() == "declined"; }, kWaitMs));
        QCOMPARE(annCard->stateText(), QString("Transfer declined"));
        QCOMPARE(bobCard->stateText(), QString("Transfer declined"));
        QVERIFY(!bobCard->canAccept() && !bobCard->canOpen() && !annCard->canCancel());
        QCOMPARE(start.count(), 0);
        // After a decline the store keeps the entry pending; nothing was uploaded.
        QCOMPARE(UploadStore::of(&ann->core)->getUpload(annCard->transferId())->status,
                 QString("pending"));
    }

    void cancelledDuringUpload()
    {
        // 96 MiB of zeros is large enough that progress is reported before the upload can finish.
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
        // The lambda uses annCard as its context object and reacts only to the first progress
        // report for this id while cancelling is still possible.
        connect(store, &UploadStore::fileUploadProgress, annCard.get(), [&](const QString &t) {
            if (t == id && !cancelled && annCard->canCancel()) {
                cancelled = true;
                QCOMPARE(annCard->state(), QString("uploading"));
                annCard->cancel();
            }
        });
        bobCard->accept();
        // The flag set inside the lambda proves the cancel really ran during the upload.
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
        // The service refuses the download of a cancelled transfer with 409 even for a
        // conversation member.
        QCOMPARE(download.httpStatus, 409);
    }

    void limits()
    {
        // Exactly 100 MiB is offered; one byte more and an empty file are not, and nothing is
        // asked of the service for them.
        const QString largest = makeFile(files, "largest.bin", 104857600, false);
        // 104857600 bytes is exactly 100 MiB, shown as "(100.00 MB)"; a .bin name gives
        // application/octet-stream and the generic icon.
        auto cards = offer(largest);
        auto &annCard = cards.first;
        auto &bobCard = cards.second;
        QVERIFY(annCard && bobCard);
        QCOMPARE(bobCard->fileSize(), qint64(104857600));
        QCOMPARE(bobCard->sizeText(), QString("(100.00 MB)"));
        QCOMPARE(bobCard->mimeType(), QString("application/octet-stream"));
        QCOMPARE(bobCard->icon(), QString("qrc:/file-icons/file.png"));
        // Ann cancels before Bob answers, so nothing is uploaded and the next test starts from a
        // quiet chat.
        annCard->cancel();
        QVERIFY(waitFor([&] { return bobCard->state() == "cancelled"; }, kWaitMs));

        // The row count taken here must not change after the refused offers.
        const int before = annChat->messages()->rowCount();
        for (const auto &[name, size] : {std::pair<QString, qint64>{"too large.bin", 104857601},
                                         std::pair<QString, qint64>{"empty.txt", 0}}) {
            // Each refused offer resolves to an error and leaves a notice naming the file.
            const auto refused =
                testsupport::await(annFiles->offerFile(makeFile(files, name, size, false)));
            QVERIFY(!refused);
            QVERIFY2(annFiles->notice().contains(name), qPrintable(annFiles->notice()));
        }
        // The 300 ms pause gives a stray message time to arrive before the count is compared.
        QTest::qWait(300);
        QCOMPARE(annChat->messages()->rowCount(), before);
    }
};

// Runs the test object's slots under a QCoreApplication, with no widgets.
QTEST_GUILESS_MAIN(TestFileTransferEndToEnd)
#include "tst_file_transfer_e2e.moc"
