// The streaming multipart/form-data reader: well-formed and malformed bodies, each fed whole, a
// byte at a time and split at every point, with the files it writes and removes.

#include "http/multipartparser.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using tolvan::server::MultipartForm;
using tolvan::server::MultipartParser;

namespace {

// Drives MultipartParser over hand-built multipart/form-data bodies and checks either the form it
// yields or the error it reports. Bodies are built from part, field, filePart and close. run feeds
// a body through a fresh parser in caller-chosen pieces, and render flattens the resulting form,
// including each stored file's bytes, into one comparable text. parsesWhateverTheSplit replays
// every body whole, split once at each offset, and a byte at a time, and requires the same outcome
// and an empty directory each time. The shared boundary holds a hyphen and an apostrophe, so the
// parser must accept both.
const QByteArray kBoundary = "XyZ-b0und'ary";

// The form as one text: fields sorted by name as `name=value`, then files as
// `name[filename|content type]=bytes`, one per line.
QByteArray render(const MultipartForm &form)
{
    QByteArray out;
    QStringList names = form.fields().keys();
    // Sorting makes the text independent of the order in which fields().keys() lists the names;
    // files keep the order files() gives.
    names.sort();
    for (const QString &name : names)
        out += name.toUtf8() + '=' + form.fields().value(name).toUtf8() + '\n';
    for (const MultipartForm::File &file : form.files()) {
        // The file is read while the form still exists: run passes the temporary from takeForm,
        // which lives until the end of that full expression.
        QFile f(file.path);
        if (!f.open(QIODevice::ReadOnly))
            return "unreadable file " + file.path.toUtf8();
        const QByteArray bytes = f.readAll();
        // The size the form records must equal the bytes actually on disk.
        if (bytes.size() != file.size)
            return "size mismatch";
        // For filePart("file", "a.bin", "hello") this yields the line
        // file[a.bin|application/octet-stream]=hello.
        out += file.fieldName.toUtf8() + '[' + file.fileName.toUtf8() + '|' + file.contentType +
               "]=" + bytes + '\n';
    }
    return out;
}

// Each part is the dash-boundary line, the header lines (each already ending in CRLF), a blank
// line, the content, and the CRLF that belongs to the following delimiter rather than to the
// content. For example, field("a", "1") gives --XyZ-b0und'ary CRLF, the disposition line, CRLF,
// then 1 and CRLF.
QByteArray part(const QByteArray &headers, const QByteArray &content)
{
    return "--" + kBoundary + "\r\n" + headers + "\r\n" + content + "\r\n";
}

// The name is quoted, and the value becomes the part's content unchanged.
QByteArray field(const QByteArray &name, const QByteArray &value)
{
    return part("Content-Disposition: form-data; name=\"" + name + "\"\r\n", value);
}

// The fixed content type is what render shows between the bar and the closing bracket.
QByteArray filePart(const QByteArray &name, const QByteArray &fileName, const QByteArray &content)
{
    return part("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
                    "\"\r\nContent-Type: application/octet-stream\r\n",
                content);
}

// Without this closing delimiter a body is unfinished, and finish() reports Malformed, as the
// ends-before rows show.
QByteArray close()
{
    return "--" + kBoundary + "--\r\n";
}

// ok and error come from finish() and error(); form stays empty unless ok is true.
struct Outcome
{
    bool ok = false;
    MultipartParser::Error error = MultipartParser::Error::None;
    QByteArray form;
};

// The caps are low enough for the table rows to hit. A 64-byte field passes and a 65-byte one
// fails, a 257-byte file fails, a fifth part fails, and a 300-byte header line overruns the
// 200-byte header cap, which is reported as Malformed.
MultipartParser::Limits smallLimits()
{
    MultipartParser::Limits limits;
    limits.maxFieldBytes = 64;
    limits.maxFileBytes = 256;
    limits.maxParts = 4;
    limits.maxHeaderBytes = 200;
    return limits;
}

// Feeds `body` in the given pieces and renders the outcome.
Outcome run(const QByteArray &body, const QList<qsizetype> &cuts, const QString &dir)
{
    // cuts must be ascending offsets inside the body, and each piece runs from the previous cut up
    // to the next. With a 10-byte body and cuts {3, 7}, the parser gets bytes 0–2, 3–6 and 7–9;
    // with no cuts it gets the whole body at once.
    MultipartParser parser(kBoundary, dir, smallLimits());
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        // feed's result is not consulted; only finish() decides the outcome.
        parser.feed(QByteArrayView(body).sliced(from, cut - from));
        from = cut;
    }
    parser.feed(QByteArrayView(body).sliced(from));
    Outcome out;
    out.ok = parser.finish();
    // error() is read even on success, where it must be None.
    out.error = parser.error();
    if (out.ok)
        out.form = render(parser.takeForm());
    return out;
}

} // namespace

class MultipartTest : public QObject
{
    Q_OBJECT

private slots:
    // Type and parameter names match in any case, quotes may hold spaces and colons, and 70
    // characters is the longest boundary accepted. Every refusal yields an empty array rather than
    // a partial boundary.
    void boundaryOfContentType_data()
    {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("boundary");
        QTest::newRow("plain") << QByteArray("multipart/form-data; boundary=abc123")
                               << QByteArray("abc123");
        QTest::newRow("quoted with space")
            << QByteArray("multipart/form-data; boundary=\"a b:c\"") << QByteArray("a b:c");
        QTest::newRow("any case, more params")
            << QByteArray("Multipart/Form-Data; charset=utf-8; Boundary=----x")
            << QByteArray("----x");
        QTest::newRow("70 characters")
            << QByteArray("multipart/form-data; boundary=" + QByteArray(70, 'b'))
            << QByteArray(70, 'b');
        QTest::newRow("71 characters")
            << QByteArray("multipart/form-data; boundary=" + QByteArray(71, 'b')) << QByteArray();
        QTest::newRow("other type") << QByteArray("multipart/mixed; boundary=abc") << QByteArray();
        QTest::newRow("json") << QByteArray("application/json") << QByteArray();
        QTest::newRow("no boundary") << QByteArray("multipart/form-data") << QByteArray();
        QTest::newRow("empty boundary")
            << QByteArray("multipart/form-data; boundary=\"\"") << QByteArray();
        QTest::newRow("bad character")
            << QByteArray("multipart/form-data; boundary=a\x01z") << QByteArray();
        QTest::newRow("trailing space")
            << QByteArray("multipart/form-data; boundary=\"ab \"") << QByteArray();
        QTest::newRow("unclosed quote")
            << QByteArray("multipart/form-data; boundary=\"abc") << QByteArray();
    }
    void boundaryOfContentType()
    {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, boundary);
        QCOMPARE(MultipartParser::boundaryOf(contentType), boundary);
    }

    void parsesWhateverTheSplit_data()
    {
        using E = MultipartParser::Error;
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("error");
        QTest::addColumn<QByteArray>("form");
        const int none = int(E::None);
        // tricky holds near misses of the delimiter: a truncated boundary after CRLF, the boundary
        // after a single dash, a bare CR before CRLF, and a NUL byte. The explicit length 7 keeps
        // the NUL and the bytes after it, which a plain C string would cut off. All of it must
        // come back unchanged as file content.
        const QByteArray tricky =
            "line\r\n--XyZ-b0und\r\n-" + kBoundary + QByteArray("\r\r\n\0end", 7);

        QTest::newRow("field and file")
            << field("transfer_id", "42") + filePart("file", "a.bin", "hello") + close() << none
            << QByteArray("transfer_id=42\nfile[a.bin|application/octet-stream]=hello\n");
        // Text before the first delimiter and after the closing one is ignored, even when the
        // epilogue repeats the delimiter.
        QTest::newRow("preamble and epilogue")
            << "ignored preamble\r\n" + field("a", "1") + close() + "epilogue --" + kBoundary
            << none << QByteArray("a=1\n");
        QTest::newRow("content that almost holds the delimiter")
            << filePart("file", "t.txt", tricky) + close() << none
            << "file[t.txt|application/octet-stream]=" + tricky + "\n";
        QTest::newRow("empty values and file")
            << field("empty", "") + filePart("file", "", "") + close() << none
            << QByteArray("empty=\nfile[|application/octet-stream]=\n");
        // Spaces and tabs after a boundary are padding, header names and the form-data token match
        // in any case, and an unquoted name is accepted.
        QTest::newRow("padding after the delimiter, headers in any case")
            << "--" + kBoundary + " \t\r\ncontent-DISPOSITION: Form-Data; NAME=x\r\n\r\nv\r\n" +
                   close()
            << none << QByteArray("x=v\n");
        // A semicolon inside quotes does not end the filename, a backslash escapes a quote, and
        // with no Content-Type header the stored content type is empty.
        QTest::newRow("quoted parameters")
            << part("Content-Disposition: form-data; name=\"file\"; filename=\"a;b\\\"c.txt\"\r\n",
                    "z") +
                   close()
            << none << QByteArray("file[a;b\"c.txt|]=z\n");
        // The body may end right after the closing dashes.
        QTest::newRow("closing delimiter without line break")
            << field("a", "1") + "--" + kBoundary + "--" << none << QByteArray("a=1\n");
        QTest::newRow("utf-8 names")
            << filePart("file", "r\xc3\xa9sum\xc3\xa9.pdf", "%") + close() << none
            << QByteArray("file[r\xc3\xa9sum\xc3\xa9.pdf|application/octet-stream]=%\n");

        // From here on, ok is false, the error must match, and no form text is produced.
        QTest::newRow("empty body") << QByteArray() << int(E::Malformed) << QByteArray();
        QTest::newRow("ends before the closing delimiter")
            << field("a", "1") + filePart("file", "a", "abc") << int(E::Malformed) << QByteArray();
        QTest::newRow("ends inside a file")
            << "--" + kBoundary +
                   "\r\nContent-Disposition: form-data; name=f; filename=x\r\n\r\nabc"
            << int(E::Malformed) << QByteArray();
        QTest::newRow("no content disposition")
            << part("Content-Type: text/plain\r\n", "x") + close() << int(E::Malformed)
            << QByteArray();
        QTest::newRow("no headers at all")
            << part("", "x") + close() << int(E::Malformed) << QByteArray();
        QTest::newRow("disposition without a name")
            << part("Content-Disposition: form-data; filename=\"a\"\r\n", "x") + close()
            << int(E::Malformed) << QByteArray();
        QTest::newRow("not form-data")
            << part("Content-Disposition: attachment; name=\"a\"\r\n", "x") + close()
            << int(E::Malformed) << QByteArray();
        QTest::newRow("unclosed quote")
            << part("Content-Disposition: form-data; name=\"a\r\n", "x") + close()
            << int(E::Malformed) << QByteArray();
        QTest::newRow("header line without colon")
            << part("Content-Disposition: form-data; name=a\r\nbogus\r\n", "x") + close()
            << int(E::Malformed) << QByteArray();
        // Anything other than padding after a non-closing boundary makes the body malformed.
        QTest::newRow("text after a delimiter")
            << field("a", "1") + "--" + kBoundary + "X\r\n" + close() << int(E::Malformed)
            << QByteArray();
        // A repeated field name is refused rather than overwritten.
        QTest::newRow("same name twice")
            << field("a", "1") + field("a", "2") + close() << int(E::Malformed) << QByteArray();
        QTest::newRow("headers too long")
            << part("Content-Disposition: form-data; name=a\r\nX-Pad: " + QByteArray(300, 'p') +
                        "\r\n",
                    "x") +
                   close()
            << int(E::Malformed) << QByteArray();
        QTest::newRow("field over its cap")
            << field("a", QByteArray(65, 'v')) + close() << int(E::FieldTooLarge) << QByteArray();
        QTest::newRow("field at its cap") << field("a", QByteArray(64, 'v')) + close() << none
                                          << "a=" + QByteArray(64, 'v') + "\n";
        QTest::newRow("file over its cap") << filePart("file", "f", QByteArray(257, 'x')) + close()
                                           << int(E::FileTooLarge) << QByteArray();
        // Five parts against a cap of four.
        QTest::newRow("too many parts") << field("a", "1") + field("b", "2") + field("c", "3") +
                                               field("d", "4") + field("e", "5") + close()
                                        << int(E::TooManyParts) << QByteArray();
    }
    void parsesWhateverTheSplit()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, error);
        QFETCH(QByteArray, form);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());

        // There is one run per split: the whole body (empty cut list), one cut at each offset from
        // 1 to size−1, and finally every offset, which is a byte at a time. A 3-byte body gives
        // {}, {1}, {2} and {1, 2}; an empty body gives two whole-body runs because bytes stays
        // empty.
        QList<QList<qsizetype>> splits{{}};
        QList<qsizetype> bytes;
        for (qsizetype i = 1; i < body.size(); ++i) {
            splits.append(QList<qsizetype>{i});
            bytes.append(i);
        }
        splits.append(bytes);
        for (const QList<qsizetype> &cuts : std::as_const(splits)) {
            // The label is the offset for a single cut and otherwise the piece count, which is
            // cuts plus one.
            const QString where = cuts.size() == 1
                                      ? QString::number(cuts.first())
                                      : QStringLiteral("%1 pieces").arg(cuts.size() + 1);
            // Every run gets a new parser but the same directory, so a file left behind by any run
            // fails the emptiness check of that run.
            const Outcome out = run(body, cuts, dir.path());
            QVERIFY2(out.ok == (error == int(MultipartParser::Error::None)), qPrintable(where));
            QVERIFY2(int(out.error) == error, qPrintable(where));
            QVERIFY2(out.form == form, qPrintable(where + ": " + QString::fromUtf8(out.form)));
            // Whatever happened, nothing is left behind once the form is gone.
            QVERIFY2(QDir(dir.path()).isEmpty(), qPrintable(where));
        }
    }

    void filesAreWrittenPrivatelyAndRemovedWithTheForm()
    {
        QTemporaryDir dir;
        // The content is 3 × 64 KiB + 7 = 196615 bytes, far over smallLimits, so this parser uses
        // its default limits and reads from a device through parse instead of feed.
        const QByteArray content(3 * 64 * 1024 + 7, 'q');
        QBuffer body;
        // The client's filename points outside the directory; it may survive only as the reported
        // fileName, never in the stored path.
        body.setData(field("id", "7") + filePart("file", "../../etc/passwd", content) + close());
        body.open(QIODevice::ReadOnly);
        MultipartParser parser(kBoundary, dir.path());
        QVERIFY(parser.parse(body));
        {
            const MultipartForm form = parser.takeForm();
            const MultipartForm::File *file = form.file(QStringLiteral("file"));
            QVERIFY(file);
            QCOMPARE(file->size, content.size());
            QCOMPARE(file->fileName, QStringLiteral("../../etc/passwd"));
            // Stored under a name of the parser's choosing, inside the given directory.
            QCOMPARE(QFileInfo(file->path).absolutePath(), QDir(dir.path()).absolutePath());
            QVERIFY(!file->path.contains(QLatin1String("passwd")));
            // 0x0077 covers every group and other bit of QFileDevice::Permissions, so none may be
            // set, while the owner must be able to read and write.
            QCOMPARE(QFile::permissions(file->path) & 0x0077, QFileDevice::Permissions());
            QCOMPARE(QFile::permissions(file->path) & (QFile::ReadOwner | QFile::WriteOwner),
                     QFile::ReadOwner | QFile::WriteOwner);
            // field returns an optional: the value when the name was sent, nullopt otherwise.
            QCOMPARE(form.field(QStringLiteral("id")), std::optional<QString>(QStringLiteral("7")));
            QVERIFY(!form.field(QStringLiteral("missing")));
        }
        QVERIFY(QDir(dir.path()).isEmpty());
    }
};

QTEST_GUILESS_MAIN(MultipartTest)
#include "tst_multipart.moc"
