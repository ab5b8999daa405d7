/*
 * Helpers shared by upload routes. readForm streams a request's multipart body through
 * MultipartParser, with its files written into a directory, and turns a parse failure into an HTTP
 * refusal. recipientAccepts looks up the recipient's own contact row for the sender.
 * fileNameProblem and cleanFileName either refuse or repair a file name a client sent, using the
 * same control-character test. cleanFileName relies on cutToBytes to stay within 255 bytes of
 * UTF-8.
 */
#include "formupload.h"

#include "../storage/database.h"
#include "../storage/directory.h"

#include <QIODevice>

namespace tolvan::server {

FormUpload readForm(const ApiRequest &request, const QString &directory,
                    MultipartParser::Limits limits)
{
    FormUpload out;
    const std::unique_ptr<QIODevice> body = request.http.openBody();
    if (!body) {
        out.refusal = reply::error(500, QStringLiteral("Cannot read the request body"));
        return out;
    }
    // An empty boundary means the content-type header gave no multipart boundary, and the body
    // cannot be split without one, so it is refused as 400.
    const QByteArray boundary = MultipartParser::boundaryOf(request.http.header("content-type"));
    if (boundary.isEmpty()) {
        out.refusal = reply::error(400, QStringLiteral("Expected a multipart/form-data body"));
        return out;
    }
    MultipartParser parser(boundary, directory, limits);
    const bool complete = parser.parse(*body);
    // The form is taken before success is checked, so a refused upload still hands back whatever
    // parts the parser got through.
    out.form = parser.takeForm();
    if (complete)
        return out;
    // Size errors give 413 and storage errors give 500. Every other parser error, including any
    // not listed here, falls to 400.
    switch (parser.error()) {
    case MultipartParser::Error::FieldTooLarge:
    case MultipartParser::Error::FileTooLarge:
        out.refusal = reply::error(413, parser.errorText());
        break;
    case MultipartParser::Error::Storage:
        out.refusal = reply::error(500, parser.errorText());
        break;
    default:
        out.refusal = reply::error(400, parser.errorText());
    }
    return out;
}

bool recipientAccepts(Database &db, Directory &directory, const QString &senderId,
                      const QString &recipientId)
{
    // A bot accepts from anyone. For a user, only the recipient's own row (user_id = recipient)
    // counts, so the sender's contact entry for the recipient grants nothing.
    if (directory.isBot(recipientId))
        return true;
    return db
        .selectOne(QStringLiteral("SELECT id FROM contacts WHERE user_id = ? AND "
                                  "contact_user_id = ? AND status IN ('accepted', 'blocked')"),
                   {recipientId, senderId})
        .has_value();
}

namespace {
bool isControl(char32_t c)
{
    // C0 controls, DEL and the C1 range 0x7f–0x9f, plus the Unicode line and paragraph separators.
    return c < 0x20 || (c >= 0x7f && c < 0xa0) || c == 0x2028 || c == 0x2029;
}

// Cuts `text` to at most `maxBytes` bytes of UTF-8 without splitting a character.
QString cutToBytes(const QString &text, qsizetype maxBytes)
{
    QString out;
    qsizetype bytes = 0;
    for (const char32_t c : text.toUcs4()) {
        // The UTF-8 length follows from the code point. For example 'é' (U+00E9) needs 2 bytes, so
        // with 1 byte of room left the loop stops before it instead of emitting half a character.
        const qsizetype size = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        if (bytes + size > maxBytes)
            break;
        bytes += size;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}
} // namespace

std::optional<QString> fileNameProblem(const QString &name)
{
    // Checks run in order and the first failure gives the reason, so a name of only spaces is
    // reported as empty.
    if (name.trimmed().isEmpty())
        return QStringLiteral("File name cannot be empty");
    // The limit is on UTF-8 bytes, not characters: 127 'é' make 254 bytes and pass, while 128 make
    // 256 and fail.
    if (name.toUtf8().size() > 255)
        return QStringLiteral("File name is too long (at most 255 bytes)");
    if (name.contains(u'/') || name.contains(u'\\'))
        return QStringLiteral("File name cannot contain path separators");
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        return QStringLiteral("File name cannot be . or ..");
    for (const char32_t c : name.toUcs4())
        if (isControl(c))
            return QStringLiteral("File name cannot contain control characters");
    if (!name.isValidUtf16())
        return QStringLiteral("File name is not valid text");
    return std::nullopt;
}

QString cleanFileName(const QString &name, const QString &fallback)
{
    QString base = name;
    // lastIndexOf gives -1 when a separator is absent, so the maximum picks whichever separator
    // comes last. For example "a\b/c.txt" keeps "c.txt".
    const qsizetype slash = std::max(base.lastIndexOf(u'/'), base.lastIndexOf(u'\\'));
    if (slash >= 0)
        base = base.mid(slash + 1);
    QString kept;
    for (const char32_t c : base.toUcs4())
        if (!isControl(c))
            kept.append(QString::fromUcs4(&c, 1));
    // Trimming before the cut stops leading spaces from using up the 255 bytes. Trimming again
    // afterwards removes spaces the cut may leave at the end.
    kept = cutToBytes(kept.trimmed(), 255).trimmed();
    // A name that ends up empty or as a dot segment gives way to `fallback`.
    if (kept.isEmpty() || kept == QLatin1String(".") || kept == QLatin1String(".."))
        return fallback;
    return kept;
}

} // namespace tolvan::server
