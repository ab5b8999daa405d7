// SPDX-License-Identifier: GPL-3.0-or-later
// bench_files [MiB=100]: Ann offers a file of that size to Bob through a local tolvan-server, Bob
// accepts, Ann's upload host uploads it from disk, Bob downloads it into his Downloads folder.
// Prints the upload and download throughput and this process's resident memory (both users'
// client cores live in it) before and at its peak, and checks the received bytes. The service
// runs as a child process on loopback with a fresh data directory.
#include "chatwindow.h"
#include "filecard.h"
#include "filesender.h"
#include "messagelistmodel.h"
#include "testusers.h"
#include "uploadstore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <sys/resource.h>

using namespace tolvan;
using namespace tolvan::chat;

namespace {

// On Linux ru_maxrss is in KiB and is the peak over the whole life of this process, so it never
// falls; the child server is not included.
double maxRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// VmRSS is the current resident size in kB; 0 when the file cannot be read or has no such line.
double currentRssMiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

QByteArray checksum(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // addData with a device reads the whole file, so the hash covers every byte on disk.
    hash.addData(&f);
    return hash.result().toHex();
}

int die(const char *what)
{
    fprintf(stderr, "bench_files: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // A non-numeric argument parses as 0 and is then rejected by the range check.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    if (mib < 1 || mib > 100)
        return die("the size is 1 to 100 MiB, the largest file that can be offered");
    // For example, the default 100 gives 104857600 bytes.
    const qint64 size = mib * 1024 * 1024;

    testsupport::TestUsers users(testsupport::TestUsers::Windows::WithoutHost);
    if (!users.start())
        return die(qPrintable(users.errorString()));
    auto ann = users.signUp("Ann");
    auto bob = users.signUp("Bob");
    if (!ann || !bob || testsupport::befriend(*ann, *bob).isEmpty())
        return die("sign-up failed");

    QTemporaryDir dir;
    const QString path = dir.filePath("payload.bin");
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return die("cannot write the payload");
        // One 1 MiB block is refilled with fresh random words for each round, so the payload holds
        // random data throughout.
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 done = 0; done < size; done += block.size()) {
            // The block is filled as block.size() / 4 32-bit words, which covers all of it.
            QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()),
                                                  block.size() / 4);
            // The min trims the final write to the bytes still owed.
            f.write(block.constData(), std::min<qint64>(block.size(), size - done));
        }
    }
    // Hash of the source, compared at the end with the hash of Bob's saved copy.
    const QByteArray sent = checksum(path);

    UploadHost host(&ann->core);
    ChatWindow annChat, bobChat;
    // The spy is attached before Bob's window starts, so a subscription signal emitted during
    // start() is not missed.
    QSignalSpy bobListening(&bobChat, &ChatWindow::messagesSubscribed);
    annChat.start(&ann->core, bob->userId, "Bob");
    bobChat.start(&bob->core, ann->userId, "Ann");
    FileSender files;
    files.setChat(&annChat);
    // The offer is only sent once Ann's sender is available and Bob's window is subscribed, so
    // Bob's side receives it live.
    if (!QTest::qWaitFor([&] { return files.available() && !bobListening.isEmpty(); }, 20000))
        return die("chat windows did not open");

    // The memory baseline is sampled after both users and windows exist but before any file data
    // moves.
    const double baseline = currentRssMiB();
    const auto offered = testsupport::await(files.offerFile(path));
    if (!offered)
        return die(qPrintable(offered.error()));
    QJsonObject bobMessage;
    QTest::qWaitFor(
        [&] {
            // Every round rescans all rows and keeps the last row whose type is "file".
            for (int row = 0; row < bobChat.messages()->rowCount(); ++row)
                if (bobChat.messages()->messageAt(row).value("messageType") == "file")
                    bobMessage = bobChat.messages()->messageAt(row);
            return !bobMessage.isEmpty();
        },
        20000);
    if (bobMessage.isEmpty())
        return die("the offer did not arrive");
    QJsonObject annMessage;
    // Ann's copy of the same message is found by its id; if none matches, annMessage stays empty.
    for (int row = 0; row < annChat.messages()->rowCount(); ++row)
        if (annChat.messages()->messageAt(row).value("id") == bobMessage.value("id"))
            annMessage = annChat.messages()->messageAt(row);

    // Each card gets the message's metadata, sender and id and is bound to its own chat window.
    auto makeCard = [](ChatWindow &chat, const QJsonObject &m) {
        auto card = std::make_unique<FileCard>();
        card->setMetadata(m.value("metadata").toObject().toVariantMap());
        card->setSenderId(m.value("senderId").toString());
        card->setMessageId(m.value("id").toString());
        card->setChat(&chat);
        return card;
    };
    auto annCard = makeCard(annChat, annMessage);
    auto bobCard = makeCard(bobChat, bobMessage);
    // Waits up to 20 s until Bob's card allows accepting.
    if (!QTest::qWaitFor([&] { return bobCard->canAccept(); }, 20000))
        return die("the offer could not be accepted");

    // The timed parts run in plain event loops, as the app's does (QTest::qWaitFor sleeps 10 ms
    // between rounds of events, which would pace the transfer). A stalled transfer ends the run.
    constexpr int kStalledMs = 300000;
    UploadStore *store = UploadStore::of(&ann->core);
    QElapsedTimer clock;
    qint64 startedMs = -1;
    qint64 uploadMs = -1;
    bool uploaded = false;
    QString uploadError;
    QEventLoop loop;
    // If the stall timer fires first, uploadMs stays -1 and the run ends with "it did not finish".
    QTimer::singleShot(kStalledMs, &loop, &QEventLoop::quit);
    // startedMs marks when the upload store begins sending, splitting the accept-to-complete time
    // from the time spent sending alone.
    QObject::connect(store, &UploadStore::fileUploadStart, &loop,
                     [&](const QString &) { startedMs = clock.elapsed(); });
    QObject::connect(store, &UploadStore::fileUploadComplete, &loop,
                     [&](const QString &, bool ok, const QString &error) {
                         uploaded = ok;
                         uploadError = error;
                         uploadMs = clock.elapsed();
                         loop.quit();
                     });
    // The clock starts just before accept(), so uploadMs measures accept to complete.
    clock.start();
    bobCard->accept();
    loop.exec();
    if (uploadMs < 0 || !uploaded) {
        // The last 4000 bytes of the server's output go to stderr to show why the upload failed.
        fprintf(stderr, "%s\n", users.server().output().right(4000).constData());
        return die(qPrintable("upload failed: " +
                              (uploadMs < 0 ? QStringLiteral("it did not finish") : uploadError)));
    }
    if (!QTest::qWaitFor([&] { return bobCard->canOpen(); }, 20000))
        return die("the receiver did not see the completed transfer");

    QEventLoop downloadLoop;
    QTimer::singleShot(kStalledMs, &downloadLoop, &QEventLoop::quit);
    // changed fires on every card update; the loop quits only once the card has a saved path or an
    // error text.
    QObject::connect(bobCard.get(), &FileCard::changed, &downloadLoop, [&] {
        if (!bobCard->savedPath().isEmpty() || !bobCard->errorText().isEmpty())
            downloadLoop.quit();
    });
    // restart() resets the clock, so downloadMs measures open to saved on its own.
    clock.restart();
    bobCard->open();
    downloadLoop.exec();
    const qint64 downloadMs = clock.elapsed();
    const QString saved = bobCard->savedPath();
    // After a stall, the saved path is empty and the run fails with "it did not finish".
    if (saved.isEmpty())
        return die(qPrintable("download failed: " + (bobCard->errorText().isEmpty()
                                                         ? QStringLiteral("it did not finish")
                                                         : bobCard->errorText())));
    const bool same = checksum(saved) == sent;

    // MB is decimal and MiB binary: 100 MiB prints as 104.9 MB, and the rates are in decimal MB/s.
    const double mb = double(size) / 1e6;
    const double fileMiB = double(size) / 1048576.0;
    // Clamped to at least 1 ms so the rate below never divides by zero; if the start signal never
    // arrived, startedMs is -1 and this becomes uploadMs + 1.
    const qint64 sendingMs = std::max<qint64>(1, uploadMs - startedMs);
    printf("file %lld MiB (%.1f MB)\n", mib, mb);
    printf("upload, accept -> complete:         %6lld ms  %6.0f MB/s\n", uploadMs,
           mb / (double(std::max<qint64>(1, uploadMs)) / 1000.0));
    printf("upload, upload host start -> complete: %3lld ms  %6.0f MB/s\n", sendingMs,
           mb / (double(sendingMs) / 1000.0));
    printf("download, open -> saved:            %6lld ms  %6.0f MB/s\n", downloadMs,
           mb / (double(std::max<qint64>(1, downloadMs)) / 1000.0));
    // The ratio relates peak memory to the file size; for example, a 250 MiB peak for a 100 MiB
    // file prints 2.50x.
    printf("client process RSS (both users' cores): %.1f MiB before the offer, peak %.1f MiB "
           "(%.2fx the file; peak - before %.1f MiB)\n",
           baseline, maxRssMiB(), maxRssMiB() / fileMiB, maxRssMiB() - baseline);
    printf("received bytes %s\n", same ? "identical (SHA-256)" : "DIFFER");
    // The exit status is 0 only when the received hash matches the sent one.
    return same ? 0 : 1;
}
