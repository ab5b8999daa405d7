// Files through the service: transfer offers and their answers, uploads and downloads, expiry,
// voice clips and uploaded display pictures, with the parties' rules and the size limits.

#include "api/filetransferhandler.h"
#include "realtime/changeaudience.h"
#include "storage/database.h"
#include "storage/directory.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QImage>
#include <QRandomGenerator>
#include <QTest>

using namespace testsupport;

namespace {

// One mebibyte, 1,048,576 bytes; it scales the 100 MiB offer limit, the 5 MiB picture limit and
// the 16 MiB of padding added to a voice clip.
constexpr qint64 kMiB = 1024 * 1024;

// One part of a multipart/form-data body as postForm writes it; a null fileName makes it a plain
// text field, with no filename or Content-Type header.
struct FormPart
{
    QByteArray name;
    QByteArray value;
    QByteArray fileName; // a file part when not null
    QByteArray contentType = "application/octet-stream";
};

FormPart text(const QByteArray &name, const QByteArray &value)
{
    // The null fileName marks this as a text field; the empty contentType is never written because
    // postForm skips it for text fields.
    return FormPart{name, value, QByteArray(), {}};
}

FormPart file(const QByteArray &value, const QByteArray &fileName = "upload.bin",
              const QByteArray &contentType = "application/octet-stream")
{
    // A null file name becomes an empty but non-null one, so the part is still written as a file
    // part with filename="" and does not silently turn into a text field.
    return FormPart{"file", value, fileName.isNull() ? QByteArray("") : fileName, contentType};
}

QByteArray randomBytes(qsizetype size)
{
    // Left uninitialised because the loop below writes every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    // Seeded with the size, so a given size always yields the same bytes from run to run.
    QRandomGenerator generator{quint32(size)};
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(generator.bounded(256));
    return bytes;
}

QByteArray sha256(const QByteArray &data)
{
    // Hex digest of 64 characters; comparing digests keeps a failed comparison short while still
    // catching any differing byte.
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// One second of 8 kHz mono silence as WAV.
QByteArray wavClip()
{
    // 8000 samples at 8000 Hz make one second; at 2 bytes each the data is 16,000 bytes.
    const quint32 samples = 8000;
    QByteArray out;
    // RIFF fields are little-endian, so the low byte goes first: 16000 becomes 0x80 0x3e 0x00
    // 0x00.
    auto u32 = [&out](quint32 v) {
        for (int i = 0; i < 4; ++i)
            out.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&out](quint16 v) {
        out.append(char(v & 0xff));
        out.append(char(v >> 8));
    };
    out += "RIFF";
    // RIFF size counts everything after this field: "WAVE" (4), "fmt " (4), its size (4), 16 bytes
    // of format, "data" (4) and its size (4) make 36, plus 16,000 data bytes gives 16,036.
    u32(36 + samples * 2);
    out += "WAVEfmt ";
    // A PCM format chunk holds 16 bytes.
    u32(16);
    // Format tag 1 is uncompressed PCM; the next field is one channel.
    u16(1);
    u16(1);
    u32(8000);
    // Byte rate is rate times block size: 8000 × 2 = 16,000.
    u32(16000);
    // Block align of 2 bytes per frame and 16 bits per sample for one channel.
    u16(2);
    u16(16);
    out += "data";
    u32(samples * 2);
    // Zero samples are silence; the whole clip is 44 header bytes plus 16,000 data bytes, 16,044
    // in all.
    out.append(QByteArray(samples * 2, '\0'));
    return out;
}

// Writes the image in the named format to a byte array in memory; if QImage::save fails the result
// stays empty.
QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return out;
}

QImage sampleImage()
{
    // A 40×30 gradient; the largest channel values are 39 × 6 = 234, 29 × 8 = 232 and 68 × 3 =
    // 204, all below 256, so no channel wraps.
    QImage image(40, 30, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 6, y * 8, (x + y) * 3));
    return image;
}

quint32 crc32(const QByteArray &data)
{
    // CRC-32 as PNG chunks need it: start from all ones, reflected polynomial 0xedb88320, invert
    // at the end.
    quint32 crc = 0xffffffffu;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A valid PNG of exactly `size` bytes: a private ancillary chunk before IEND fills it up.
QByteArray pngOfSize(qint64 size)
{
    const QByteArray png = encoded(sampleImage(), "png");
    // Filler length is the target minus the base PNG minus 12 bytes of chunk overhead (length,
    // type, CRC); e.g. for 5 × kMiB the chunk carries 5,242,880 − png.size() − 12 bytes. The
    // target must exceed png.size() + 12 or the count goes negative.
    const qint64 fill = size - png.size() - 12;
    QByteArray chunk;
    // The chunk length goes first, big-endian, as PNG requires.
    for (int i = 3; i >= 0; --i)
        chunk.append(char((quint32(fill) >> (8 * i)) & 0xff));
    // By PNG's case rules, a lowercase first letter makes the chunk ancillary and a lowercase
    // second letter makes it private, so decoders can skip it and still read the image.
    const QByteArray typeAndData = "tlVn" + QByteArray(fill, 'p');
    chunk += typeAndData;
    // The CRC covers type and data but not the length field.
    const quint32 crc = crc32(typeAndData);
    for (int i = 3; i >= 0; --i)
        chunk.append(char((crc >> (8 * i)) & 0xff));
    // The last 12 bytes of an encoded PNG are the empty IEND chunk, so the filler is spliced in
    // just before it and the file still ends properly.
    return png.left(png.size() - 12) + chunk + png.right(12);
}

} // namespace

// Qt Test functions against a running service; init builds a server with three users per function,
// but keeps it across the rows of the three tables it names.
class FilesTest : public QObject
{
    Q_OBJECT

private:
    // Held by pointer so init can keep or replace it and cleanup can drop it after a failure.
    std::unique_ptr<TestServer> ts;
    // alice and bob are contacts sharing a conversation; eve is registered but neither a contact
    // nor a participant.
    User alice, bob, eve;
    // The alice–bob conversation made in init; offers and clips default to it.
    QString conversationId;
    // The test function the current server was built for; init compares it with the running one to
    // decide whether to reuse the server.
    QByteArray m_function;
    // Only valid after init has created ts.
    Client &c() { return *ts->client; }

    // Builds the multipart body by hand so tests can also send broken forms; with complete false
    // the closing boundary is left out, giving a form cut short.
    Reply postForm(const QString &path, const QList<FormPart> &parts, const QByteArray &token,
                   bool complete = true)
    {
        // The boundary depends only on the part count, e.g. two parts give the suffix "-2".
        const QByteArray boundary = "----tolvan-test-" + QByteArray::number(parts.size());
        QByteArray body;
        for (const FormPart &part : parts) {
            body +=
                "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + '"';
            // Only file parts get a filename and a Content-Type header.
            if (!part.fileName.isNull())
                body += "; filename=\"" + part.fileName + "\"\r\nContent-Type: " + part.contentType;
            // The blank line ends the part headers; the CRLF after the value comes before the next
            // boundary line.
            body += "\r\n\r\n" + part.value + "\r\n";
        }
        if (complete)
            body += "--" + boundary + "--\r\n";
        // The boundary in Content-Type is what lets the server split the body into parts.
        return c().send("POST", path, body, token,
                        {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    }

    // Starts from a valid offer of a 1000-byte report.pdf to the other of alice and bob, then lays
    // the given fields over it; QJsonObject::insert replaces existing keys, and a null value is
    // sent as JSON null rather than dropping the key.
    Reply offer(const QJsonObject &fields, const User &from)
    {
        // Any sender other than alice, eve included, offers to alice.
        QJsonObject body{{"conversationId", conversationId},
                         {"receiverId", from.id == alice.id ? bob.id : alice.id},
                         {"filename", "report.pdf"},
                         {"fileSize", 1000},
                         {"mimeType", "application/pdf"}};
        for (auto it = fields.begin(); it != fields.end(); ++it)
            body.insert(it.key(), it.value());
        return c().post("/api/files/initiate", body, from.token);
    }

    // An offer of `size` bytes from alice to bob; its transfer id.
    QString offered(qint64 size)
    {
        // The status is not checked; if the offer fails, the returned id is empty.
        const Reply r = offer({{"fileSize", size}}, alice);
        return r.data().value("transferRequest").toObject().value("id").toString();
    }

    // Empty POST to /api/files/transfer/<id>/<action>; the tests use accept, decline and cancel.
    Reply act(const QString &transferId, const char *action, const User &user)
    {
        return c().post(QString("/api/files/transfer/%1/%2").arg(transferId, action), {},
                        user.token);
    }

    // Finds the transfer through its message, as the given user; any missing value along the chain
    // yields an empty string, so a refused lookup reads as "".
    QString statusOf(const QString &messageId, const User &user)
    {
        return c()
            .get(QString("/api/files/message/%1/transfer").arg(messageId), user.token)
            .data()
            .value("transferRequest")
            .toObject()
            .value("status")
            .toString();
    }

    // A two-part form: the transfer_id text field and the bytes as report.pdf.
    Reply upload(const QString &transferId, const QByteArray &bytes, const User &user)
    {
        return postForm("/api/files/upload",
                        {text("transfer_id", transferId.toUtf8()), file(bytes, "report.pdf")},
                        user.token);
    }

private slots:
    // Runs before every row; a fresh server also means fresh users, contacts and conversation.
    void init()
    {
        // The rows of these tables leave nothing behind that a later row looks at, so they
        // share one service (signing up three users per row is most of the time otherwise).
        static const QList<QByteArray> shared{"offersAreChecked", "badUploadsFailTheTransfer",
                                              "voiceClipsAreChecked"};
        const QByteArray function = QTest::currentTestFunction();
        // ts is null on the first call and after cleanup dropped it for a failure, which forces a
        // rebuild even for shared rows.
        if (ts && function == m_function && shared.contains(function))
            return;
        m_function = function;
        ts = std::make_unique<TestServer>();
        TOLVAN_START_SERVER(*ts);
        alice = ts->registerUser("alice");
        bob = ts->registerUser("bob");
        eve = ts->registerUser("eve");
        // The contact link is needed: onlyToUsersWhoAcceptedTheSender shows offers and clips to a
        // non-contact are refused with 403.
        ts->makeContacts(alice, bob);
        conversationId = ts->conversation(alice, bob.id);
        QVERIFY(!conversationId.isEmpty());
    }
    // A failed row may leave state behind, so the server is dropped and the next row, shared or
    // not, gets a new one.
    void cleanup()
    {
        if (QTest::currentTestFailed())
            ts.reset();
    }
    void cleanupTestCase() { ts.reset(); }

    // Each row overrides offer fields; mimeType is the type expected to be stored for 201 rows and
    // empty for refused ones.
    void offersAreChecked_data()
    {
        QTest::addColumn<QJsonObject>("fields");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("mimeType");
        const QString pdf = QStringLiteral("application/pdf");
        // The size limit is inclusive: 104,857,600 bytes is taken, 104,857,601 is refused with
        // 413.
        QTest::newRow("exactly 100 MiB") << QJsonObject{{"fileSize", 100 * kMiB}} << 201 << pdf;
        QTest::newRow("one byte more") << QJsonObject{{"fileSize", 100 * kMiB + 1}} << 413 << "";
        QTest::newRow("one byte") << QJsonObject{{"fileSize", 1}} << 201 << pdf;
        QTest::newRow("empty") << QJsonObject{{"fileSize", 0}} << 400 << "";
        QTest::newRow("negative") << QJsonObject{{"fileSize", -5}} << 400 << "";
        // 1.5 and the string "12" are both refused, so fileSize must be a JSON integer, not merely
        // convertible to one.
        QTest::newRow("fraction") << QJsonObject{{"fileSize", 1.5}} << 400 << "";
        QTest::newRow("size as text") << QJsonObject{{"fileSize", "12"}} << 400 << "";
        // A null media type is stored as application/octet-stream.
        QTest::newRow("no media type")
            << QJsonObject{{"mimeType", QJsonValue::Null}} << 201 << "application/octet-stream";
        // Parameters are dropped and the type lower-cased: "Text/Plain; charset=utf-8" is stored
        // as "text/plain".
        QTest::newRow("media type with parameters")
            << QJsonObject{{"mimeType", "Text/Plain; charset=utf-8"}} << 201 << "text/plain";
        QTest::newRow("not a media type") << QJsonObject{{"mimeType", "plain text"}} << 400 << "";
        // 251 letters plus ".txt" is 255 ASCII characters, so 255 bytes, which is accepted.
        QTest::newRow("255-byte name")
            << QJsonObject{{"filename", QString(251, u'a') + ".txt"}} << 201 << pdf;
        // 128 copies of U+00E9 are only 128 characters but 256 UTF-8 bytes, so the name limit is
        // counted in encoded bytes.
        QTest::newRow("256-byte name")
            << QJsonObject{{"filename", QString(128, QChar(0xe9))}} << 400 << "";
        QTest::newRow("slash") << QJsonObject{{"filename", "../../.ssh/authorized_keys"}} << 400
                               << "";
        QTest::newRow("backslash") << QJsonObject{{"filename", "..\\boot.ini"}} << 400 << "";
        QTest::newRow("control character")
            << QJsonObject{{"filename", QString("a\nb.txt")}} << 400 << "";
        QTest::newRow("dot dot") << QJsonObject{{"filename", ".."}} << 400 << "";
        QTest::newRow("blank name") << QJsonObject{{"filename", "  "}} << 400 << "";
        // A receiver who is not the conversation's other party gets 400, while an unknown
        // conversation gets 404.
        QTest::newRow("another receiver")
            << QJsonObject{{"receiverId", QUuid::createUuid().toString(QUuid::WithoutBraces)}}
            << 400 << "";
        QTest::newRow("unknown conversation")
            << QJsonObject{{"conversationId", QUuid::createUuid().toString(QUuid::WithoutBraces)}}
            << 404 << "";
    }
    void offersAreChecked()
    {
        QFETCH(QJsonObject, fields);
        QFETCH(int, status);
        QFETCH(QString, mimeType);
        const Reply r = offer(fields, alice);
        QCOMPARE(r.status, status);
        // Refused rows only need to carry an error message.
        if (status != 201) {
            QVERIFY(!r.error().isEmpty());
            return;
        }
        const QJsonObject transfer = r.data().value("transferRequest").toObject();
        const QJsonObject message = r.data().value("message").toObject();
        // The message carries its own copy of the offer in metadata.fileTransferRequest, whose
        // size field is "size" where the transfer says "fileSize".
        const QJsonObject offer =
            message.value("metadata").toObject().value("fileTransferRequest").toObject();
        QCOMPARE(transfer.value("status").toString(), QString("pending"));
        QCOMPARE(transfer.value("senderId").toString(), alice.id);
        QCOMPARE(transfer.value("receiverId").toString(), bob.id);
        QCOMPARE(transfer.value("messageId"), message.value("id"));
        QCOMPARE(message.value("messageType").toString(), QString("file"));
        QCOMPARE(offer.value("filename"), transfer.value("filename"));
        QCOMPARE(offer.value("size").toInteger(), transfer.value("fileSize").toInteger());
        QCOMPARE(offer.value("mimeType").toString(), mimeType);
        // The receiver sees the offer in the conversation.
        const QJsonArray page =
            c().get(QString("/api/conversations/%1/messages").arg(conversationId), bob.token)
                .data()
                .value("messages")
                .toArray();
        // Rows share a server, so earlier offers are already in the conversation; matching the
        // first entry expects the page to list the newest message first.
        QCOMPARE(page.first().toObject().value("id"), message.value("id"));
    }

    void offerAcceptUploadDownload()
    {
        // 307,217 bytes, a size that is not a round number of any block size.
        const QByteArray bytes = randomBytes(300 * 1024 + 17);
        // Accented letters and a space in the name are accepted.
        const Reply offered =
            offer({{"fileSize", bytes.size()}, {"filename", "résumé final.pdf"}}, alice);
        QCOMPARE(offered.status, 201);
        const QString id =
            offered.data().value("transferRequest").toObject().value("id").toString();
        const QString messageId = offered.data().value("message").toObject().value("id").toString();

        QCOMPARE(statusOf(messageId, bob), QString("pending"));
        // A non-party gets 404, not 403: the transfer is hidden from eve.
        QCOMPARE(
            c().get(QString("/api/files/message/%1/transfer").arg(messageId), eve.token).status,
            404);
        // Before acceptance both the upload and the download are refused with 409.
        QCOMPARE(upload(id, bytes, alice).status, 409); // not accepted yet
        QCOMPARE(c().get(QString("/api/files/transfer/%1/download").arg(id), bob.token).status,
                 409);

        // Only the receiver answers; a third user does not even find the transfer.
        QCOMPARE(act(id, "accept", eve).status, 404);
        // The sender cannot accept its own offer: 403.
        QCOMPARE(act(id, "accept", alice).status, 403);
        const Reply accepted = act(id, "accept", bob);
        QCOMPARE(accepted.status, 200);
        QCOMPARE(accepted.data().value("transferRequest").toObject().value("status").toString(),
                 QString("accepted"));
        // Only a pending offer can be accepted; a second accept is 409.
        QCOMPARE(act(id, "accept", bob).status, 409);

        // Only the sender uploads; others change nothing.
        QCOMPARE(upload(id, bytes, bob).status, 403);
        QCOMPARE(upload(id, bytes, eve).status, 404);
        QCOMPARE(statusOf(messageId, alice), QString("accepted"));
        const Reply uploaded = upload(id, bytes, alice);
        QCOMPARE(uploaded.status, 200);
        // A successful upload moves the transfer straight to completed.
        QCOMPARE(uploaded.data().value("transferRequest").toObject().value("status").toString(),
                 QString("completed"));
        QCOMPARE(statusOf(messageId, bob), QString("completed"));
        // Once completed, a second upload is 409.
        QCOMPARE(upload(id, bytes, alice).status, 409);

        // Both parties get back the exact bytes, checked by size and digest.
        for (const User *party : {&bob, &alice}) {
            const Reply download =
                c().get(QString("/api/files/transfer/%1/download").arg(id), party->token);
            QCOMPARE(download.status, 200);
            QCOMPARE(download.raw.size(), bytes.size());
            QCOMPARE(sha256(download.raw), sha256(bytes));
        }
        QCOMPARE(c().get(QString("/api/files/transfer/%1/download").arg(id), eve.token).status,
                 404);
        // No token at all gives 401.
        QCOMPARE(c().get(QString("/api/files/transfer/%1/download").arg(id)).status, 401);

        // Stored under the transfer's id, readable by the service's user only.
        const QString stored = ts->dir.filePath("files/transfers/" + id);
        QVERIFY(QFile::exists(stored));
        // 0x0077 covers the group and other read, write and execute bits of
        // QFileDevice::Permissions, so the stored file must have none of them.
        QCOMPARE(QFile::permissions(stored) & 0x0077, QFileDevice::Permissions());
        // The staging directory is empty again once the upload is stored.
        QVERIFY(QDir(ts->dir.filePath("files/incoming")).isEmpty());
    }

    void rowChangesReachTheTwoParties()
    {
        const Reply r = offer({{"fileSize", 10}}, alice);
        QCOMPARE(r.status, 201);
        // The row as stored, published as the offer's change.
        const QString id = r.data().value("transferRequest").toObject().value("id").toString();
        // The row is read straight from the database, as a change for it would carry it.
        tolvan::server::Database &db = ts->server->database();
        const auto row =
            db.selectOne(QStringLiteral("SELECT * FROM file_transfer_requests WHERE id = ?"), {id});
        QVERIFY(row);
        tolvan::server::Directory directory(db);
        // An INSERT change for the stored row; the last two fields are left empty.
        const tolvan::server::RowChange change{
            QStringLiteral("file_transfer_requests"), QStringLiteral("INSERT"), *row, {}, {}};
        // Builds a fresh ChangeAudience for each question.
        auto allowed = [&](const User &user) {
            return tolvan::server::ChangeAudience(db, directory, change).allows(user.id);
        };
        QVERIFY(allowed(alice));
        QVERIFY(allowed(bob));
        // eve is neither sender nor receiver, so she is left out.
        QVERIFY(!allowed(eve));

        // A receiver who blocked the sender hears nothing of the offer, like of its message.
        const QString contactId = c().get("/api/contacts?status=accepted", bob.token)
                                      .data()
                                      .value("contacts")
                                      .toArray()
                                      .first()
                                      .toObject()
                                      .value("id")
                                      .toString();
        QCOMPARE(c().post(QString("/api/contacts/%1/block").arg(contactId), {}, bob.token).status,
                 200);
        // The check after the block uses a Directory built after it.
        tolvan::server::Directory fresh(db);
        QVERIFY(!tolvan::server::ChangeAudience(db, fresh, change).allows(bob.id));
        // The sender still hears of her own offer.
        QVERIFY(tolvan::server::ChangeAudience(db, fresh, change).allows(alice.id));
    }

    void onlyToUsersWhoAcceptedTheSender()
    {
        const QString contactId = c().get("/api/contacts?status=accepted", bob.token)
                                      .data()
                                      .value("contacts")
                                      .toArray()
                                      .first()
                                      .toObject()
                                      .value("id")
                                      .toString();
        // Sends the WAV bytes labelled as voice.webm, audio/webm, with a one-second duration.
        const auto sendClip = [this] {
            return postForm("/api/messages/voice-clip",
                            {text("conversationId", conversationId.toUtf8()), text("duration", "1"),
                             file(wavClip(), "voice.webm", "audio/webm")},
                            alice.token);
        };
        // Blocked: taken, but bob never sees it (as with messages); the sender is not told.
        QCOMPARE(c().post(QString("/api/contacts/%1/block").arg(contactId), {}, bob.token).status,
                 200);
        // While bob blocks alice, her offer and clip still return 201 as if delivered.
        QCOMPARE(offer({}, alice).status, 201);
        QCOMPARE(sendClip().status, 201);
        // Neither the offer nor the clip appears on bob's page.
        QVERIFY(c().get(QString("/api/conversations/%1/messages").arg(conversationId), bob.token)
                    .data()
                    .value("messages")
                    .toArray()
                    .isEmpty());
        // No longer a contact of bob's: refused.
        QCOMPARE(c().post(QString("/api/contacts/%1/unblock").arg(contactId), {}, bob.token).status,
                 200);
        // Unblocked and then deleted, alice is no longer bob's contact, and from here both kinds
        // of send are 403.
        QCOMPARE(c().del(QString("/api/contacts/%1").arg(contactId), bob.token).status, 200);
        QCOMPARE(offer({}, alice).status, 403);
        QCOMPARE(sendClip().status, 403);
    }

    void declineAndCancel()
    {
        // After a decline, accept and cancel both give 409, so declined is final.
        const QString declined = offered(10);
        QCOMPARE(act(declined, "decline", alice).status, 403);
        QCOMPARE(act(declined, "decline", eve).status, 404);
        const Reply decline = act(declined, "decline", bob);
        QCOMPARE(decline.status, 200);
        QCOMPARE(decline.data().value("transferRequest").toObject().value("status").toString(),
                 QString("declined"));
        QCOMPARE(act(declined, "accept", bob).status, 409);
        QCOMPARE(act(declined, "cancel", alice).status, 409);

        // Either side cancels, before or after the answer; a cancelled transfer takes no upload.
        const QString byReceiver = offered(10);
        // A stranger's cancel is 404, as for every other action.
        QCOMPARE(act(byReceiver, "cancel", eve).status, 404);
        // The receiver may cancel a pending offer.
        QCOMPARE(act(byReceiver, "cancel", bob)
                     .data()
                     .value("transferRequest")
                     .toObject()
                     .value("status")
                     .toString(),
                 QString("cancelled"));
        const QString bySender = offered(10);
        // The sender cancels after acceptance; the cancelled transfer then takes neither an upload
        // nor a download, both 409.
        QCOMPARE(act(bySender, "accept", bob).status, 200);
        QCOMPARE(act(bySender, "cancel", alice).status, 200);
        QCOMPARE(upload(bySender, QByteArray(10, 'x'), alice).status, 409);
        QCOMPARE(
            c().get(QString("/api/files/transfer/%1/download").arg(bySender), bob.token).status,
            409);
    }

    // Each row goes against a 100-byte offer: one byte short, one over, or the right count with
    // the closing boundary missing.
    void badUploadsFailTheTransfer_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("complete");
        QTest::addColumn<int>("status");
        QTest::newRow("fewer bytes than offered") << QByteArray(99, 'x') << true << 400;
        QTest::newRow("more bytes than offered") << QByteArray(101, 'x') << true << 400;
        QTest::newRow("form cut short") << QByteArray(100, 'x') << false << 400;
    }
    void badUploadsFailTheTransfer()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, complete);
        QFETCH(int, status);
        const Reply r = offer({{"fileSize", 100}}, alice);
        const QString id = r.data().value("transferRequest").toObject().value("id").toString();
        const QString messageId = r.data().value("message").toObject().value("id").toString();
        QCOMPARE(act(id, "accept", bob).status, 200);
        // Someone else's bad upload changes nothing.
        QCOMPARE(postForm("/api/files/upload", {text("transfer_id", id.toUtf8()), file(bytes)},
                          eve.token, complete)
                     .status,
                 404);
        QCOMPARE(statusOf(messageId, bob), QString("accepted"));
        const Reply bad =
            postForm("/api/files/upload", {text("transfer_id", id.toUtf8()), file(bytes)},
                     alice.token, complete);
        QCOMPARE(bad.status, status);
        QVERIFY(!bad.error().isEmpty());
        // A bad upload by the sender does not leave the transfer open: it becomes failed and the
        // download stays 409.
        QCOMPARE(statusOf(messageId, bob), QString("failed"));
        QCOMPARE(c().get(QString("/api/files/transfer/%1/download").arg(id), bob.token).status,
                 409);
        // Partial uploads leave no staging file behind.
        QVERIFY(QDir(ts->dir.filePath("files/incoming")).isEmpty());
    }

    void uploadsThatAreNotForms()
    {
        const QString id = offered(5);
        QCOMPARE(act(id, "accept", bob).status, 200);
        // A JSON body instead of a form is 400.
        QCOMPARE(c().post("/api/files/upload", {{"transfer_id", id}}, alice.token).status, 400);
        // A form without transfer_id is 400.
        QCOMPARE(postForm("/api/files/upload", {file("12345")}, alice.token).status, 400);
        // An id that names no transfer is 404.
        QCOMPARE(
            postForm("/api/files/upload", {text("transfer_id", "nope"), file("12345")}, alice.token)
                .status,
            404);
        // Without a token the form is refused with 401 before anything else.
        QCOMPARE(
            postForm("/api/files/upload", {text("transfer_id", id.toUtf8()), file("12345")}, {})
                .status,
            401);
    }

    void unansweredTransfersRunOut()
    {
        // setClock swaps the handler's notion of now, and expireOverdue is the sweep; the changed
        // clock stays on this server, and the next function gets a new one from init.
        tolvan::server::FileTransferHandler &transfers = ts->server->fileTransfers();
        const Reply pending = offer({{"fileSize", 10}}, alice);
        const QString pendingId =
            pending.data().value("transferRequest").toObject().value("id").toString();
        const QString pendingMessage =
            pending.data().value("message").toObject().value("id").toString();
        const Reply accepted = offer({{"fileSize", 10}}, alice);
        const QString acceptedId =
            accepted.data().value("transferRequest").toObject().value("id").toString();
        const QString acceptedMessage =
            accepted.data().value("message").toObject().value("id").toString();
        QCOMPARE(act(acceptedId, "accept", bob).status, 200);

        // Just before the end of their time nothing changes.
        const qint64 lifetime = tolvan::server::FileTransferHandler::kDefaultLifetimeMs;
        transfers.setClock(
            [lifetime] { return QDateTime::currentDateTimeUtc().addMSecs(lifetime - 60000); });
        transfers.expireOverdue();
        QCOMPARE(statusOf(pendingMessage, bob), QString("pending"));
        QCOMPARE(statusOf(acceptedMessage, bob), QString("accepted"));

        transfers.setClock(
            [lifetime] { return QDateTime::currentDateTimeUtc().addMSecs(lifetime + 1000); });
        // Looked at: the offer has expired and can no longer be accepted.
        const Reply late = act(pendingId, "accept", bob);
        QCOMPARE(late.status, 409);
        QCOMPARE(statusOf(pendingMessage, alice), QString("expired"));
        // The sweep: the accepted transfer whose upload never came has failed.
        transfers.expireOverdue();
        QCOMPARE(c().post(QString("/api/files/transfer/%1/cancel").arg(acceptedId), {}, alice.token)
                     .status,
                 409);
        QCOMPARE(statusOf(acceptedMessage, bob), QString("failed"));
    }

    void voiceClips()
    {
        const QByteArray clip = wavClip();
        const Reply sent =
            postForm("/api/messages/voice-clip",
                     {text("conversationId", conversationId.toUtf8()), text("duration", "5"),
                      file(clip, QByteArray("voice-1700000000000.webm"), "audio/webm")},
                     alice.token);
        // The bytes are WAV although the part is named and typed as webm, and the clip is still
        // taken.
        QCOMPARE(sent.status, 201);
        const QJsonObject message = sent.data().value("message").toObject();
        // The message has type voice and keeps the given duration in its metadata.
        QCOMPARE(message.value("messageType").toString(), QString("voice"));
        QCOMPARE(message.value("metadata").toObject().value("duration").toInt(), 5);
        const QString url = message.value("metadata").toObject().value("voiceClipUrl").toString();
        // The clip address is a path on the service, fetched with the same client.
        QVERIFY(url.startsWith('/'));
        const QJsonArray page =
            c().get(QString("/api/conversations/%1/messages").arg(conversationId), bob.token)
                .data()
                .value("messages")
                .toArray();
        QCOMPARE(page.first().toObject().value("id"), message.value("id"));

        // The conversation's participants fetch the clip with their token; nobody else.
        const Reply heard = c().get(url, bob.token);
        QCOMPARE(heard.status, 200);
        // The clip comes back byte for byte as sent.
        QCOMPARE(heard.raw, clip);
        // A non-participant gets 404 and no token gives 401.
        QCOMPARE(c().get(url, eve.token).status, 404);
        QCOMPARE(c().get(url).status, 401);
    }

    void voiceClipsAreChecked_data()
    {
        QTest::addColumn<QByteArray>("duration");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("stranger");
        QTest::addColumn<int>("status");
        const QByteArray clip = wavClip();
        // Durations from 0 to 60 seconds inclusive are taken; 61, negatives and non-numbers are
        // 400.
        QTest::newRow("full minute") << QByteArray("60") << clip << false << 201;
        QTest::newRow("zero seconds") << QByteArray("0") << clip << false << 201;
        QTest::newRow("over a minute") << QByteArray("61") << clip << false << 400;
        QTest::newRow("not a number") << QByteArray("five") << clip << false << 400;
        QTest::newRow("negative") << QByteArray("-1") << clip << false << 400;
        // Text labelled audio/webm is refused, so the content is examined, not only the label.
        QTest::newRow("not audio")
            << QByteArray("3") << QByteArray("just some text") << false << 400;
        QTest::newRow("empty") << QByteArray("3") << QByteArray() << false << 400;
        // 16,044 clip bytes plus 16,777,216 zeros, 16,793,260 in all, is refused with 413.
        QTest::newRow("too large")
            << QByteArray("3") << clip + QByteArray(16 * kMiB, '\0') << false << 413;
        // eve, who is not in the conversation, gets 404.
        QTest::newRow("not a participant") << QByteArray("3") << clip << true << 404;
    }
    void voiceClipsAreChecked()
    {
        QFETCH(QByteArray, duration);
        QFETCH(QByteArray, bytes);
        QFETCH(bool, stranger);
        QFETCH(int, status);
        const Reply r =
            postForm("/api/messages/voice-clip",
                     {text("conversationId", conversationId.toUtf8()), text("duration", duration),
                      file(bytes, "voice.webm", "audio/webm")},
                     stranger ? eve.token : alice.token);
        QCOMPARE(r.status, status);
        if (status != 201)
            QVERIFY(!r.error().isEmpty());
        // Whatever the outcome, the staging directory is left empty.
        QVERIFY(QDir(ts->dir.filePath("files/incoming")).isEmpty());
    }

    // An empty error means the message is not compared.
    void displayPictureContent_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("fileName");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("error");
        const QString wrongType =
            QStringLiteral("Invalid file type. Only JPEG and PNG images are allowed");
        const QByteArray png = encoded(sampleImage(), "png");
        QTest::newRow("png") << png << QByteArray("me.png") << 201 << "";
        QTest::newRow("jpeg") << encoded(sampleImage(), "jpeg") << QByteArray("me.jpg") << 201
                              << "";
        // A PNG named .gif is taken, so the bytes decide the type, not the name.
        QTest::newRow("png named gif") << png << QByteArray("me.gif") << 201 << "";
        // GIF bytes named .png are refused with the wrong-type message.
        QTest::newRow("gif named png")
            << QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!"
                          "\xf9\x04\x01\x00\x00\x00\x00,"
                          "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          43)
            << QByteArray("me.png") << 400 << wrongType;
        QTest::newRow("text named png")
            << QByteArray("not a picture at all") << QByteArray("me.png") << 400 << wrongType;
        // The first 40 bytes of a PNG look right at the start but cannot be decoded; refused with
        // 400 and a message not compared.
        QTest::newRow("png header, broken body")
            << png.left(40) << QByteArray("me.png") << 400 << "";
        // The limit is inclusive: 5,242,880 bytes is taken and 5,242,881 is 413.
        QTest::newRow("exactly 5 MiB") << pngOfSize(5 * kMiB) << QByteArray("big.png") << 201 << "";
        QTest::newRow("one byte more") << pngOfSize(5 * kMiB + 1) << QByteArray("big.png") << 413
                                       << QStringLiteral("Image size must be less than 5MB");
    }
    // Not in init's shared list, so every row starts on a fresh server with no pictures.
    void displayPictureContent()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, fileName);
        QFETCH(int, status);
        QFETCH(QString, error);
        // The part is always labelled image/png, whatever it holds.
        const Reply r = postForm("/api/users/display-picture", {file(bytes, fileName, "image/png")},
                                 alice.token);
        QCOMPARE(r.status, status);
        if (!error.isEmpty())
            QCOMPARE(r.error(), error);
        // The list and the current address are read after every row, refused ones too.
        const QJsonArray pictures =
            c().get("/api/users/profile-pictures", alice.token).data().value("pictures").toArray();
        const QString current = c().get("/api/auth/me", alice.token)
                                    .data()
                                    .value("user")
                                    .toObject()
                                    .value("displayPictureUrl")
                                    .toString();
        // A refused upload stores nothing and sets no current picture.
        if (status != 201) {
            QVERIFY(pictures.isEmpty());
            QVERIFY(current.isEmpty());
            return;
        }
        QCOMPARE(pictures.size(), 1);
        const QJsonObject picture = pictures.first().toObject();
        // The stored name is the uploaded one, and the list, the profile and the upload reply all
        // agree on the address.
        QCOMPARE(picture.value("fileName").toString(), QString::fromUtf8(fileName));
        QCOMPARE(picture.value("pictureUrl").toString(), current);
        QCOMPARE(r.data().value("user").toObject().value("displayPictureUrl").toString(), current);
        // Any signed-in user sees it: an image with the uploaded picture's pixels.
        const Reply served = c().get(current, bob.token);
        QCOMPARE(served.status, 200);
        // The served image decodes to the sample's 40×30 size.
        const QImage image = QImage::fromData(served.raw);
        QCOMPARE(image.size(), sampleImage().size());
        // The filler chunk is absent from what is served, so the stored picture is not the
        // uploaded bytes as they were.
        QVERIFY(!served.raw.contains("tlVn"));
        QCOMPARE(c().get(current).status, 401);
    }

    void displayPictureRemovalAndDefaults()
    {
        const Reply uploaded = postForm(
            "/api/users/display-picture",
            {file(encoded(sampleImage(), "png"), "../../secret/me.png", "image/png")}, alice.token);
        QCOMPARE(uploaded.status, 201);
        // "../../secret/me.png" is stored as "me.png": directory parts of the name are dropped.
        QCOMPARE(uploaded.data().value("picture").toObject().value("fileName").toString(),
                 QString("me.png"));
        const Reply removed = c().del("/api/users/display-picture", alice.token);
        QCOMPARE(removed.status, 200);
        // Removal sets the address to JSON null, in the reply and in the profile.
        QVERIFY(removed.data().value("user").toObject().value("displayPictureUrl").isNull());
        QVERIFY(c().get("/api/auth/me", alice.token)
                    .data()
                    .value("user")
                    .toObject()
                    .value("displayPictureUrl")
                    .isNull());
        // The upload stays in the user's list; another user's list is their own.
        QCOMPARE(c().get("/api/users/profile-pictures", alice.token)
                     .data()
                     .value("pictures")
                     .toArray()
                     .size(),
                 1);
        // bob's list holds only his own pictures, and he has none.
        QVERIFY(c().get("/api/users/profile-pictures", bob.token)
                    .data()
                    .value("pictures")
                    .toArray()
                    .isEmpty());
        // A default picture's address is stored as given.
        const Reply chosen = c().put(
            "/api/users/profile",
            {{"displayPictureUrl", "/default-profile-pictures/rubber_ducky.png"}}, alice.token);
        // The default picture's path is kept exactly as sent.
        QCOMPARE(chosen.data().value("user").toObject().value("displayPictureUrl").toString(),
                 QString("/default-profile-pictures/rubber_ducky.png"));
        // Removal without a token is 401.
        QCOMPARE(c().del("/api/users/display-picture").status, 401);
    }
};

// Runs the test functions under a QCoreApplication, with no GUI application.
QTEST_GUILESS_MAIN(FilesTest)
#include "tst_files.moc"
