// SPDX-License-Identifier: GPL-3.0-or-later
// File transfers without a service: the card's state rules, size texts, icons, the names received
// files are saved under, how an upload's reply is judged, and the upload store's bookkeeping.
#include "clientconfig.h"
#include "clientcore.h"
#include "filetransfer.h"
#include "formpost.h"
#include "tokenstorage.h"
#include "uploadstore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tolvan;
using namespace tolvan::chat;

// Lets LocalUpload serve as a QTest data column in effectiveState_data.
Q_DECLARE_METATYPE(tolvan::chat::files::LocalUpload)

class TestFileTransfer : public QObject
{
    Q_OBJECT

private slots:
    // Below 1024 the size shows in bytes, and from 1024 in KB with two decimals. 1048575 rounds to
    // "1024.00 KB" instead of moving to MB. Negatives show as "0 B", and MB is the largest unit,
    // so 1 GB reads "1024.00 MB".
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("nothing") << qint64(0) << "0 B";
        QTest::newRow("negative") << qint64(-5) << "0 B";
        QTest::newRow("one byte") << qint64(1) << "1 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023 B";
        QTest::newRow("a KB") << qint64(1024) << "1.00 KB";
        QTest::newRow("a KB and a half") << qint64(1536) << "1.50 KB";
        QTest::newRow("just below a MB") << qint64(1048575) << "1024.00 KB";
        QTest::newRow("a MB") << qint64(1048576) << "1.00 MB";
        QTest::newRow("largest offer") << qint64(104857600) << "100.00 MB";
        QTest::newRow("a GB") << qint64(1073741824) << "1024.00 MB";
    }
    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(files::sizeText(bytes), text);
    }

    // Only image/gif has its own picture. Other types map by their top-level type, and a type
    // merely containing "image/" after another prefix falls back to the generic file icon.
    void icons_data()
    {
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<QString>("icon");
        QTest::newRow("gif") << "image/gif"
                             << "/file-icons/gif.png";
        QTest::newRow("png") << "image/png"
                             << "/file-icons/image.png";
        QTest::newRow("audio") << "audio/webm"
                               << "/file-icons/audio.png";
        QTest::newRow("text") << "text/plain"
                              << "/file-icons/text.png";
        QTest::newRow("generic") << "application/octet-stream"
                                 << "/file-icons/file.png";
        QTest::newRow("none") << ""
                              << "/file-icons/file.png";
        QTest::newRow("not a prefix") << "application/image/png"
                                      << "/file-icons/file.png";
    }
    void icons()
    {
        QFETCH(QString, mimeType);
        QFETCH(QString, icon);
        QCOMPARE(files::iconFor(mimeType), icon);
        // Every picture named exists among the application's assets.
        QVERIFY2(QFile::exists(":" + icon), qPrintable(icon));
    }

    // The type is picked from the path's extension. A missing or unknown extension gives
    // application/octet-stream.
    void mediaTypeByName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mimeType");
        QTest::newRow("gif") << "party.gif"
                             << "image/gif";
        QTest::newRow("png") << "photo.png"
                             << "image/png";
        QTest::newRow("text") << "notes.txt"
                              << "text/plain";
        QTest::newRow("no extension") << "holiday"
                                      << "application/octet-stream";
        QTest::newRow("unknown extension") << "data.zzqx"
                                           << "application/octet-stream";
    }
    void mediaTypeByName()
    {
        QFETCH(QString, name);
        QFETCH(QString, mimeType);
        QCOMPARE(files::mediaTypeOf("/nowhere/" + name), mimeType);
    }

    // Offers are allowed from 1 byte up to 104857600 bytes inclusive (shown as "100.00 MB" above).
    // An empty file is refused.
    void offerLimits()
    {
        QVERIFY(!files::mayOffer(0));
        QVERIFY(files::mayOffer(1));
        QVERIFY(files::mayOffer(104857600));
        QVERIFY(!files::mayOffer(104857601));
    }

    // Unloaded always reads pending. Service states cancelled, declined, expired and failed win
    // over any local state. A local failure turns accepted or completed into failed, and a local
    // completion turns accepted into completed. Uploading shows only while the service says
    // accepted. An unknown status reads pending.
    void effectiveState_data()
    {
        using L = files::LocalUpload;
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("status");
        QTest::addColumn<L>("local");
        QTest::addColumn<QString>("state");
        QTest::newRow("nothing loaded") << false << "" << L::Idle << "pending";
        QTest::newRow("nothing loaded, uploading") << false << "" << L::Uploading << "pending";
        QTest::newRow("pending") << true << "pending" << L::Idle << "pending";
        QTest::newRow("declined") << true << "declined" << L::Idle << "declined";
        QTest::newRow("expired") << true << "expired" << L::Idle << "expired";
        QTest::newRow("cancelled while uploading")
            << true << "cancelled" << L::Uploading << "cancelled";
        QTest::newRow("cancelled after local failure")
            << true << "cancelled" << L::Failed << "cancelled";
        QTest::newRow("service failed") << true << "failed" << L::Idle << "failed";
        QTest::newRow("local failure") << true << "accepted" << L::Failed << "failed";
        QTest::newRow("local failure beats completed")
            << true << "completed" << L::Failed << "failed";
        QTest::newRow("completed") << true << "completed" << L::Idle << "completed";
        QTest::newRow("completed here first") << true << "accepted" << L::Completed << "completed";
        QTest::newRow("uploading") << true << "accepted" << L::Uploading << "uploading";
        QTest::newRow("completed while uploading")
            << true << "completed" << L::Uploading << "completed";
        QTest::newRow("accepted") << true << "accepted" << L::Idle << "accepted";
        QTest::newRow("unknown status") << true << "weird" << L::Idle << "pending";
    }
    void effectiveState()
    {
        QFETCH(bool, loaded);
        QFETCH(QString, status);
        QFETCH(files::LocalUpload, local);
        QFETCH(QString, state);
        QCOMPARE(files::effectiveState(loaded, status, local), state);
    }

    // wholePercent truncates instead of rounding: 300/7 ≈ 42.857 shows 42 and 49.999 shows 49. It
    // clamps to 0..100 and turns NaN into 0.
    void progressShownInWholePercent_data()
    {
        QTest::addColumn<double>("progress");
        QTest::addColumn<int>("shown");
        QTest::newRow("3 of 7") << 300.0 / 7.0 << 42;
        QTest::newRow("nothing yet") << 0.0 << 0;
        QTest::newRow("just under half") << 49.999 << 49;
        QTest::newRow("almost done") << 99.97 << 99;
        QTest::newRow("done") << 100.0 << 100;
        QTest::newRow("over") << 100.4 << 100;
        QTest::newRow("below zero") << -1.0 << 0;
        QTest::newRow("not a number") << qQNaN() << 0;
    }
    void progressShownInWholePercent()
    {
        QFETCH(double, progress);
        QFETCH(int, shown);
        QCOMPARE(files::wholePercent(progress), shown);
    }

    void uploadLineShowsThePercentageAsItIs()
    {
        // The uploading line, by contrast, prints the double unrounded: 300/7 shows all its
        // digits, while whole values show no decimal point.
        QCOMPARE(files::uploadingText(300.0 / 7.0), QString("Uploading... 42.857142857142854%"));
        QCOMPARE(files::uploadingText(0), QString("Uploading... 0%"));
        QCOMPARE(files::uploadingText(100), QString("Uploading... 100%"));
    }

    // Only the last path component is kept, whether the separator is / or \. Control characters
    // are dropped, and a name leaving nothing usable (.., empty, or ending in a separator) becomes
    // "download".
    void safeNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("saved");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("unix path") << "../../etc/passwd"
                                   << "passwd";
        QTest::newRow("windows path") << "C:\\Users\\x\\evil.exe"
                                      << "evil.exe";
        QTest::newRow("control characters") << QString("a\nb\tc\x01.txt") << "abc.txt";
        QTest::newRow("dots only") << ".."
                                   << "download";
        QTest::newRow("empty") << ""
                               << "download";
        QTest::newRow("trailing slash") << "folder/"
                                        << "download";
    }
    void safeNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, saved);
        QCOMPARE(files::safeFileName(given), saved);
    }

    void longNamesKeepTheirExtension()
    {
        // 300 x's plus ".tar.gz": the result is at most 200 UTF-8 bytes, and the cut falls in the
        // stem so the whole double extension stays.
        const QString name = files::safeFileName(QString(300, 'x') + ".tar.gz");
        QVERIFY(name.toUtf8().size() <= 200);
        QVERIFY(name.endsWith(".tar.gz"));
    }

    // A free name is returned as is. Otherwise " (n)" goes before the extension, starting at 2 and
    // counting past taken numbers. The extension starts at the first dot ("b (2).tar.gz"), and a
    // name without a dot, or starting with one, gets the suffix at its end.
    void uniqueTargets()
    {
        QTemporaryDir dir;
        auto touch = [&](const QString &name) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        };
        QCOMPARE(files::uniqueTarget(dir.path(), "a.txt"), dir.filePath("a.txt"));
        touch("a.txt");
        QCOMPARE(files::uniqueTarget(dir.path(), "a.txt"), dir.filePath("a (2).txt"));
        touch("a (2).txt");
        QCOMPARE(files::uniqueTarget(dir.path(), "a.txt"), dir.filePath("a (3).txt"));
        touch("b.tar.gz");
        QCOMPARE(files::uniqueTarget(dir.path(), "b.tar.gz"), dir.filePath("b (2).tar.gz"));
        touch("Makefile");
        QCOMPARE(files::uniqueTarget(dir.path(), "Makefile"), dir.filePath("Makefile (2)"));
        touch(".profile");
        QCOMPARE(files::uniqueTarget(dir.path(), ".profile"), dir.filePath(".profile (2)"));
    }

    // With a Checked envelope, a 2xx reply needs success true and a data object, and success false
    // yields the service's error. A body that isn't JSON fails to parse. Other statuses use the
    // body's error, else "Upload failed with status N". Unchecked still needs JSON but ignores
    // success.
    void uploadReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("error");
        QTest::newRow("good") << 200 << QByteArray(R"({"success":true,"data":{"a":1}})") << true
                              << true << "";
        QTest::newRow("no data") << 200 << QByteArray(R"({"success":true})") << true << false
                                 << "Upload failed";
        QTest::newRow("refused in a 2xx")
            << 200 << QByteArray(R"({"success":false,"error":"No"})") << true << false << "No";
        QTest::newRow("not JSON") << 201 << QByteArray("<html>") << true << false
                                  << "Failed to parse response";
        QTest::newRow("error with text")
            << 409 << QByteArray(R"({"success":false,"error":"Already done"})") << true << false
            << "Already done";
        QTest::newRow("error without JSON")
            << 502 << QByteArray("Bad gateway") << true << false << "Upload failed with status 502";
        QTest::newRow("unchecked body")
            << 200 << QByteArray(R"({"success":false})") << false << true << "";
        QTest::newRow("unchecked not JSON")
            << 200 << QByteArray("x") << false << false << "Failed to parse response";
    }
    void uploadReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, checked);
        QFETCH(bool, ok);
        QFETCH(QString, error);
        QString why;
        const auto [good, data] = FormPost::judge(
            status, body, checked ? FormPost::Envelope::Checked : FormPost::Envelope::Unchecked,
            &why);
        QCOMPARE(good, ok);
        // Only a checked success carries the "data" object, here {"a":1}.
        if (ok && checked)
            QCOMPARE(data.value("a").toInt(), 1);
        QCOMPARE(why, error);
    }

    void storeBookkeeping()
    {
        client::ClientConfig config{"http://127.0.0.1:9", "http://127.0.0.1:9", "anon", 10};
        // A core with no page, built only so it can own an UploadStore.
        client::ClientCore core(nullptr, config, std::make_shared<client::MemoryTokenStorage>());
        // of() hands back the same store for the same core on every call.
        UploadStore *store = UploadStore::of(&core);
        QCOMPARE(UploadStore::of(&core), store); // one per core

        PendingUpload entry;
        entry.transferId = "t1";
        entry.filename = "a.txt";
        entry.progress = 50;
        entry.status = "uploading";
        // addUpload resets status to pending and progress to 0 whatever the entry holds. Adding
        // the same transferId again replaces the entry, leaving one entry with the new filename.
        store->addUpload(entry);
        QCOMPARE(store->getUpload("t1")->status, QString("pending"));
        QCOMPARE(store->getUpload("t1")->progress, 0.0);
        entry.filename = "b.txt";
        store->addUpload(entry);
        QCOMPARE(store->getAllUploads().size(), 1);
        QCOMPARE(store->getUpload("t1")->filename, QString("b.txt"));

        QSignalSpy changed(store, &UploadStore::uploadsChanged);
        // Updates and removal for an unknown id change nothing and emit no uploadsChanged.
        store->updateProgress("nope", 10);
        store->updateStatus("nope", "failed", "x");
        store->removeUpload("nope");
        QCOMPARE(changed.count(), 0);
        QVERIFY(!store->getUpload("nope"));
        store->updateProgress("t1", 42.5);
        store->updateStatus("t1", "failed", "Upload failed");
        QCOMPARE(store->getUpload("t1")->progress, 42.5);
        QCOMPARE(store->getUpload("t1")->error, QString("Upload failed"));

        // Offers and uploads are taken only while the main window's host runs.
        PendingUpload other;
        other.transferId = "t2";
        // Before initializeMainWindow, an initiated transfer is dropped.
        store->emitFileTransferInitiated(other);
        QVERIFY(!store->getUpload("t2"));
        // initializeMainWindow returns a stop function. A second call while running returns one
        // that does nothing, so only the first call's stop ends it.
        auto stop = store->initializeMainWindow();
        QVERIFY(store->initialized());
        auto again = store->initializeMainWindow();
        again(); // the second call's no-op stops nothing
        QVERIFY(store->initialized());
        store->emitFileTransferInitiated(other);
        QVERIFY(store->getUpload("t2"));

        // An upload of a transfer the store does not hold announces nothing.
        QSignalSpy complete(store, &UploadStore::fileUploadComplete);
        // The warning names the unknown transfer id, and no completion is announced.
        QTest::ignoreMessage(QtWarningMsg, "Upload not found for transfer: t9");
        store->emitFileUploadStart("t9");
        QCOMPARE(complete.count(), 0);

        // A held file that is gone fails at once, with the reason, and stays held.
        other.path = "/nonexistent/file";
        other.fileSize = 3;
        store->emitFileTransferInitiated(other);
        store->emitFileUploadStart("t2");
        QCOMPARE(complete.count(), 1);
        QCOMPARE(complete.at(0).at(1).toBool(), false);
        QCOMPARE(store->getUpload("t2")->status, QString("failed"));

        // After stop, new transfers are dropped again.
        stop();
        QVERIFY(!store->initialized());
        PendingUpload third;
        third.transferId = "t3";
        store->emitFileTransferInitiated(third);
        QVERIFY(!store->getUpload("t3"));
    }
};

QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_file_transfer.moc"
