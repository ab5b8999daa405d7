/*
 * Serves the signed-in user's uploaded pictures over four routes: upload, list, fetch by id, and
 * clear the display picture. An upload goes through the streamed form reader, a content sniff, a
 * size check from the image header, a full decode and a fresh encode. The new bytes are written to
 * the file store before any database row exists, and the picture row and the user's
 * display_picture_url change are committed together in one transaction. After that, older uploads
 * beyond the per-user cap are pruned.
 */
#include "picturehandler.h"

#include "../storage/database.h"
#include "../storage/filestore.h"
#include "../util/clock.h"
#include "../util/ids.h"
#include "formupload.h"
#include "userviews.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>

namespace tolvan::server {

namespace {

// A column missing from the row reads as an empty string, so callers get "" instead of a failure.
QString str(const QJsonObject &row, const char *column)
{
    return row.value(QLatin1String(column)).toString();
}

// Room for the multipart boundaries and part headers, so a file of exactly kMaxPictureBytes still
// fits under the streamed body limit passed to addStreamed.
constexpr qint64 kFormOverheadBytes = 16 * 1024;

const QString kWrongType =
    QStringLiteral("Invalid file type. Only JPEG and PNG images are allowed");
const QString kTooLarge = QStringLiteral("Image size must be less than 5MB");

// Maps a database row to its API shape; pictureUrl comes from the id alone, so a row needs no
// stored address.
QJsonObject pictureForm(const QJsonObject &row)
{
    return QJsonObject{{QStringLiteral("id"), row.value(QLatin1String("id"))},
                       {QStringLiteral("pictureUrl"), PictureHandler::urlFor(str(row, "id"))},
                       {QStringLiteral("fileName"), row.value(QLatin1String("file_name"))},
                       {QStringLiteral("createdAt"), row.value(QLatin1String("created_at"))}};
}

// The picture's format judged by its first bytes: "png", "jpeg", or empty.
QByteArray formatOf(const QByteArray &head)
{
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return "png";
    if (head.startsWith("\xff\xd8\xff"))
        return "jpeg";
    // Any other start, including a file shorter than the signature, gives empty; upload answers
    // that with kWrongType.
    return {};
}

} // namespace

// Matches the GET route with ":id", so every address built here is served by picture().
QString PictureHandler::urlFor(const QString &pictureId)
{
    return QStringLiteral("/api/users/profile-pictures/") + pictureId;
}

void PictureHandler::registerRoutes(ApiRoutes &api)
{
    using A = ApiRoutes::Access;
    api.add("GET", QStringLiteral("/api/users/profile-pictures"), A::User,
            [this](const ApiRequest &r) { return list(r); });
    api.add("GET", QStringLiteral("/api/users/profile-pictures/:id"), A::User,
            [this](const ApiRequest &r) { return picture(r); });
    api.addStreamed("POST", QStringLiteral("/api/users/display-picture"), ApiRoutes::Access::User,
                    kMaxPictureBytes + kFormOverheadBytes,
                    [this](const ApiRequest &r) { return upload(r); });
    api.add("DELETE", QStringLiteral("/api/users/display-picture"), A::User,
            [this](const ApiRequest &r) { return remove(r); });
}

HttpResponse PictureHandler::list(const ApiRequest &request)
{
    QJsonArray pictures;
    for (const QJsonObject &row : m_services.db.select(
             QStringLiteral("SELECT id, file_name, created_at FROM profile_pictures WHERE "
                            "user_id = ? ORDER BY created_at, id"),
             {request.user.id}))
        pictures.append(pictureForm(row));
    return reply::ok(QJsonObject{{QStringLiteral("pictures"), pictures}});
}

HttpResponse PictureHandler::upload(const ApiRequest &request)
{
    // Two parts at most: the file and room for one more field; the file limit matches the size
    // promised in kTooLarge.
    MultipartParser::Limits limits;
    limits.maxFileBytes = kMaxPictureBytes;
    limits.maxParts = 2;
    FormUpload read = readForm(request, m_services.files->incomingDirectory(), limits);
    // A 413 from the form reader is replaced by this handler's own size message; any other refusal
    // goes back unchanged.
    if (read.refusal)
        return read.refusal->status == 413 ? reply::error(413, kTooLarge) : *read.refusal;
    const MultipartForm::File *file = read.form.file(QStringLiteral("file"));
    if (!file)
        return reply::error(400, QStringLiteral("The form has no file"));

    QFile stored(file->path);
    if (!stored.open(QIODevice::ReadOnly))
        return reply::error(500, QStringLiteral("Cannot read the uploaded file"));
    // peek does not move the read position, so the reader below still starts at the first byte.
    const QByteArray format = formatOf(stored.peek(8));
    if (format.isEmpty())
        return reply::error(400, kWrongType);
    QImageReader reader(&stored, format);
    // The decoder is held to the sniffed format, so a file cannot pass the sniff as one format and
    // then be decoded as another.
    reader.setDecideFormatFromContent(false);
    // size() reads only the header, so huge dimensions are refused before any pixels are
    // allocated; for example, 8193×10 fails because its width exceeds kMaxSide.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() > kMaxSide || size.height() > kMaxSide)
        return reply::error(400, QStringLiteral("The image cannot be read or is too large"));
    QImage image;
    if (!reader.read(&image) || image.isNull())
        return reply::error(400, QStringLiteral("The image cannot be read"));
    stored.close();

    // Encoded afresh: what is served is this service's own image, without the upload's metadata.
    QByteArray encoded;
    {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        // PNG keeps the writer's default settings; only JPEG gets an explicit quality.
        if (format == "jpeg")
            writer.setQuality(90);
        if (!writer.write(image))
            return reply::error(500, QStringLiteral("Cannot store the picture"));
    }

    const QString me = request.user.id;
    const QString pictureId = newId();
    // The file is stored before the database rows, so a committed row always has bytes behind it;
    // the failure paths below delete this file again.
    if (!m_services.files->write(FileStore::Kind::Picture, pictureId, encoded))
        return reply::error(500, QStringLiteral("Cannot store the picture"));
    const QString now = nowIso();
    // file_size records the re-encoded length, not the uploaded one, and the fallback name follows
    // the sniffed format.
    const QJsonObject row{
        {QStringLiteral("id"), pictureId},
        {QStringLiteral("user_id"), me},
        {QStringLiteral("file_name"),
         cleanFileName(file->fileName, format == "png" ? QStringLiteral("picture.png")
                                                       : QStringLiteral("picture.jpg"))},
        {QStringLiteral("mime_type"),
         format == "png" ? QStringLiteral("image/png") : QStringLiteral("image/jpeg")},
        {QStringLiteral("file_size"), encoded.size()},
        {QStringLiteral("created_at"), now}};
    std::optional<QJsonObject> user;
    // If the database throws, the stored file is deleted before the error is rethrown, so no file
    // is left without a row.
    try {
        Transaction tx(m_services.db);
        tx.insert(QStringLiteral("profile_pictures"), row);
        user = tx.update(QStringLiteral("users"), me,
                         QJsonObject{{QStringLiteral("display_picture_url"), urlFor(pictureId)},
                                     {QStringLiteral("updated_at"), now}});
        tx.commit();
    } catch (const DatabaseError &) {
        m_services.files->remove(FileStore::Kind::Picture, pictureId);
        throw;
    }
    // An empty update result means no user row matched the id, so the stored file is deleted and
    // 404 is returned.
    if (!user) {
        m_services.files->remove(FileStore::Kind::Picture, pictureId);
        return reply::error(404, QStringLiteral("User not found"));
    }
    // Runs after the commit, and the new id is passed in so the picture just made current is never
    // pruned.
    dropOldPictures(me, pictureId);
    return reply::ok(QJsonObject{{QStringLiteral("picture"), pictureForm(row)},
                                 {QStringLiteral("user"), users::self(*user)}},
                     201);
}

// Rows come oldest first (ties broken by id), so the oldest surplus goes first. With 52 rows and a
// cap of 50, excess is 2, and the two oldest ids other than inUse are deleted. Each row is deleted
// in its own transaction before its file.
void PictureHandler::dropOldPictures(const QString &userId, const QString &inUse)
{
    const QList<QJsonObject> rows = m_services.db.select(
        QStringLiteral("SELECT id FROM profile_pictures WHERE user_id = ? ORDER BY created_at, id"),
        {userId});
    qsizetype excess = rows.size() - kMaxPicturesPerUser;
    for (const QJsonObject &row : rows) {
        if (excess <= 0)
            break;
        const QString id = str(row, "id");
        if (id == inUse)
            continue;
        Transaction tx(m_services.db);
        tx.remove(QStringLiteral("profile_pictures"), id);
        tx.commit();
        m_services.files->remove(FileStore::Kind::Picture, id);
        --excess;
    }
}

// Only the user's address is cleared; the uploads stay listed and can still be fetched by id.
HttpResponse PictureHandler::remove(const ApiRequest &request)
{
    Transaction tx(m_services.db);
    const auto user =
        tx.update(QStringLiteral("users"), request.user.id,
                  QJsonObject{{QStringLiteral("display_picture_url"), QJsonValue::Null},
                              {QStringLiteral("updated_at"), nowIso()}});
    tx.commit();
    if (!user)
        return reply::error(404, QStringLiteral("User not found"));
    return reply::ok(QJsonObject{{QStringLiteral("user"), users::self(*user)}});
}

HttpResponse PictureHandler::picture(const ApiRequest &request)
{
    // A malformed id returns 404 without a query. A valid one is lowercased before the lookup, so
    // an id in upper case finds the same row.
    const QString id = request.params.value(0);
    const auto row =
        validate::isUuid(id)
            ? m_services.db.selectOne(
                  QStringLiteral("SELECT id, mime_type FROM profile_pictures WHERE id = ?"),
                  {id.toLower()})
            : std::nullopt;
    auto file = row ? m_services.files->open(FileStore::Kind::Picture, str(*row, "id")) : nullptr;
    // Both a missing row and a stored file that cannot be opened give the same 404.
    if (!file)
        return reply::error(404, QStringLiteral("Picture not found"));
    return reply::storedFile(std::move(file), str(*row, "mime_type").toLatin1(), 86400);
}

} // namespace tolvan::server
