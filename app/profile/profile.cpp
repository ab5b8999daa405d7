// SPDX-License-Identifier: GPL-3.0-or-later
#include "profile.h"

#include "apiclient.h"
#include "clientcore.h"
#include "currentuserwatch.h"
#include "querycache.h"
#include "realtimeclient.h"
#include "serviceresult.h"
#include "session.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QMimeDatabase>
#include <QNetworkReply>

namespace tolvan::windows {

// Every log line in this file goes under this category, so rules that name "tolvan.ui.profile"
// filter them.
Q_LOGGING_CATEGORY(lcProfile, "tolvan.ui.profile")

namespace {

QString compact(const QJsonObject &object)
{
    // The notice is logged as compact JSON on one line.
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

/// A failure's text, logged under `what`; "Network error" when it carries none.
Status failed(const char *what, const QString &message)
{
    // An empty message becomes "Network error" both in the log and in the failure the caller gets.
    const QString text = message.isEmpty() ? QStringLiteral("Network error") : message;
    qCWarning(lcProfile).noquote() << what << text;
    return fail(text);
}

} // namespace

PictureFile PictureFile::fromPath(const QString &path)
{
    // QFileInfo reads the size at the moment of the call; uploadDisplayPicture checks the size
    // again when it reads the file.
    const QFileInfo info(path);
    PictureFile file;
    file.path = info.absoluteFilePath();
    file.fileName = info.fileName();
    file.size = info.size();
    // As a file chooser reports it: by the name's extension.
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    // A name with no known type matches only the default type, which is left out, so type stays
    // empty and fails both the "image/" test and isUploadType.
    if (mime.isValid() && !mime.isDefault())
        file.type = mime.name();
    return file;
}

bool Profile::isUploadType(const QString &type)
{
    // "image/jpg" is accepted next to the standard "image/jpeg".
    return type == u"image/jpeg" || type == u"image/png" || type == u"image/jpg";
}

Profile::Profile(client::ClientCore *core, QObject *parent) : QObject(parent), m_core(core)
{
    // This registers the five-minute freshness as the cache default for the pictures key, so
    // queries on that key use it unless they set their own.
    if (m_core)
        m_core->cache()->setQueryDefaults(picturesKey(),
                                          client::QueryOptions{kPicturesFreshMs, {}, {}});
}

void Profile::storeUser(const QJsonObject &user, bool thenStale)
{
    if (!m_core)
        return;
    // The reply's user is converted to the cached shape; when thenStale is set the entry is then
    // marked stale, so watchers fetch it again.
    m_core->cache()->setQueryData(client::Session::currentUserKey(),
                                  client::Session::currentUserFrom(user));
    if (thenStale)
        m_core->cache()->invalidateQueries(client::Session::currentUserKey());
}

QFuture<Result<QJsonObject>> Profile::updateProfile(const QJsonObject &fields)
{
    client::Deferred<Result<QJsonObject>> out;
    // Without a core the future is resolved at once with a failure, and no request is made.
    if (!m_core) {
        out.resolve(fail(QStringLiteral("Failed to update profile")));
        return out.future();
    }
    client::replyData(this, m_core->api()->apiPut(QStringLiteral("/api/users/profile"), fields),
                      QStringLiteral("Failed to update profile"))
        .then(this, [this, out](const Result<QJsonObject> &data) {
            if (!data)
                return out.resolve(fail(data.error()));
            // The service returns the user under "user"; a missing key gives an empty object, and
            // that empty object is still stored.
            const QJsonObject user = data->value(QLatin1String("user")).toObject();
            // A name or message update only replaces the cached user, whereas a picture change
            // also marks it stale.
            storeUser(user, false);
            out.resolve(user);
        });
    return out.future();
}

QFuture<Result<QJsonObject>> Profile::setDisplayPicture(const QString &address)
{
    client::Deferred<Result<QJsonObject>> out;
    if (!m_core) {
        out.resolve(fail(QStringLiteral("Failed to set display picture")));
        return out.future();
    }
    client::replyData(
        this,
        m_core->api()->apiPut(QStringLiteral("/api/users/profile"),
                              QJsonObject{{QStringLiteral("displayPictureUrl"), address}}),
        QStringLiteral("Failed to set display picture"))
        .then(this, [this, out](const Result<QJsonObject> &data) {
            if (!data)
                return out.resolve(fail(data.error()));
            const QJsonObject user = data->value(QLatin1String("user")).toObject();
            storeUser(user, true);
            out.resolve(user);
        });
    return out.future();
}

QFuture<Result<QJsonArray>> Profile::fetchPictures()
{
    // Without a core the result is an already finished failed future.
    if (!m_core)
        return client::readyFuture(
            Result<QJsonArray>(fail(QStringLiteral("Failed to fetch profile pictures"))));
    // replyList takes the "pictures" array out of the reply's data.
    return client::replyList(
        this, m_core->api()->apiGet(QStringLiteral("/api/users/profile-pictures")),
        QStringLiteral("pictures"), QStringLiteral("Failed to fetch profile pictures"));
}

QFuture<Status> Profile::uploadDisplayPicture(const PictureFile &file)
{
    client::Deferred<Status> out;
    // The type is checked first, before the file is opened.
    if (!isUploadType(file.type)) {
        out.resolve(fail(invalidTypeText()));
        return out.future();
    }
    // What is sent is what is read now: a file that grew since it was chosen is refused here.
    QFile source(file.path);
    // If the file cannot be opened, the failure carries the operating system's reason from
    // errorString.
    if (!source.open(QIODevice::ReadOnly)) {
        out.resolve(failed("Display picture upload failed:", source.errorString()));
        return out.future();
    }
    if (source.size() > kMaxPictureBytes) {
        out.resolve(fail(tooLargeText()));
        return out.future();
    }
    // Reading one byte past the limit catches a file that grows between size() and read(): at 5
    // MiB plus 10 bytes, 5,242,881 bytes come back and the upload fails.
    const QByteArray bytes = source.read(kMaxPictureBytes + 1);
    if (bytes.size() > kMaxPictureBytes) {
        out.resolve(fail(tooLargeText()));
        return out.future();
    }
    // The core is checked only here, so type and size failures are reported even without one.
    if (!m_core) {
        out.resolve(failed("Display picture upload failed:", QString()));
        return out.future();
    }
    // The headers arrive later, so both pointers are guarded; if either object is gone the upload
    // fails with "Network error".
    QPointer<client::ClientCore> core(m_core);
    QPointer<Profile> self(this);
    m_core->api()->authHeaders().then(this, [self, core, out, file,
                                             bytes](const client::HttpHeaders &headers) {
        if (!self || !core)
            return out.resolve(fail(QStringLiteral("Network error")));
        QNetworkRequest request(
            QUrl(core->api()->baseUrl() + QStringLiteral("/api/users/display-picture")));
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key(), it.value());

        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        QHttpPart part;
        QString name = file.fileName;
        // The file name is escaped for the quoted header value: quotes become %22 and line breaks
        // become spaces, so `a"b.png` is sent as `a%22b.png`.
        name.replace(u'"', QStringLiteral("%22")).replace(u'\r', u' ').replace(u'\n', u' ');
        part.setRawHeader("Content-Disposition",
                          "form-data; name=\"file\"; filename=\"" + name.toUtf8() + '"');
        // The part's Content-Type is the extension-based type, which isUploadType has already
        // limited to JPEG or PNG.
        part.setRawHeader("Content-Type", file.type.toUtf8());
        part.setBody(bytes);
        form->append(part);
        QNetworkReply *reply = core->network()->post(request, form);
        // The form must outlive the post, so it is parented to the reply and freed with it.
        form->setParent(reply);
        QObject::connect(reply, &QNetworkReply::finished, self, [self, core, reply, out] {
            // deleteLater keeps the reply readable for the rest of this handler.
            reply->deleteLater();
            const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // No HTTP status means no response arrived, so the network error text is used.
            if (!statusAttr.isValid())
                return out.resolve(failed("Display picture upload failed:", reply->errorString()));
            const int status = statusAttr.toInt();
            const QJsonObject body = QJsonDocument::fromJson(reply->readAll()).object();
            const QString error = body.value(QLatin1String("error")).toString();
            // A status outside 2xx uses the body's "error" text, or "HTTP error 413" for a 413
            // with no text.
            if (status < 200 || status >= 300)
                return out.resolve(
                    failed("Display picture upload failed:",
                           error.isEmpty() ? QStringLiteral("HTTP error %1").arg(status) : error));
            const QJsonValue data = body.value(QLatin1String("data"));
            // A 2xx reply still fails unless "success" is true and "data" is present and not null.
            if (!body.value(QLatin1String("success")).toBool() || data.isUndefined() ||
                data.isNull())
                return out.resolve(failed(
                    "Display picture upload failed:",
                    error.isEmpty() ? QStringLiteral("Failed to upload display picture") : error));
            if (core) {
                // A successful upload marks the uploaded pictures and the current user stale, so
                // the list and the header fetch them again.
                core->cache()->invalidateQueries(picturesKey());
                core->cache()->invalidateQueries(client::Session::currentUserKey());
            }
            out.resolve(Status());
        });
    });
    return out.future();
}

QFuture<Result<QJsonObject>> Profile::removeDisplayPicture()
{
    client::Deferred<Result<QJsonObject>> out;
    if (!m_core) {
        // failed logs the text; its error is rewrapped as an Error for the Result<QJsonObject>
        // future.
        out.resolve(Error{failed("Remove display picture failed:", QString()).error()});
        return out.future();
    }
    // The DELETE request is sent with a JSON content type.
    m_core->api()
        ->apiRequest(QStringLiteral("/api/users/display-picture"), "DELETE",
                     {{"Content-Type", "application/json"}})
        .then(this, [this, out](const client::ApiResponse &reply) {
            if (!reply.isGood()) {
                // A bad reply uses the service's error text, or this fallback when the reply has
                // none.
                const QString text =
                    reply.errorOr(QStringLiteral("Failed to remove display picture"));
                return out.resolve(Error{failed("Remove display picture failed:", text).error()});
            }
            const QJsonObject user = reply.dataObject().value(QLatin1String("user")).toObject();
            // As with a set, the reply's user is stored and then marked stale.
            storeUser(user, true);
            out.resolve(user);
        });
    return out.future();
}

// --- ProfileSubscription ---

ProfileSubscription::ProfileSubscription(client::ClientCore *core, QObject *parent)
    : QObject(parent), m_core(core)
{
    // Without a core there is no watch and no channel, and unsubscribe has nothing to do.
    if (!m_core)
        return;
    m_watch = new client::CurrentUserWatch(m_core, this);
    connect(m_watch, &client::CurrentUserWatch::userChanged, this, &ProfileSubscription::follow);
    // The current user is followed at once; later sign-ins and sign-outs arrive through
    // userChanged.
    follow(m_watch->userId());
}

ProfileSubscription::~ProfileSubscription()
{
    // The channel is removed from the realtime client when the subscription is destroyed.
    unsubscribe();
}

QJsonObject ProfileSubscription::userFromRow(const QJsonObject &row)
{
    auto text = [&row](const char *column) {
        const QJsonValue v = row.value(QLatin1String(column));
        // A column that is missing, null or not a string becomes an empty string.
        return v.isString() ? v.toString() : QString();
    };
    auto time = [&row](const char *column) {
        const QJsonValue v = row.value(QLatin1String(column));
        const QDateTime at =
            v.isString() ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs) : QDateTime();
        // A valid timestamp is normalised to UTC, so a +02:00 offset is written with "Z"; a
        // missing or unparsable one becomes the current UTC time.
        return (at.isValid() ? at : QDateTime::currentDateTimeUtc())
            .toUTC()
            .toString(Qt::ISODateWithMs);
    };
    // An empty presence becomes "offline".
    const QString presence = text("presence_status");
    // Keys use the cached user's camelCase names; id, email and username are copied as given
    // rather than defaulted.
    return QJsonObject{{QStringLiteral("id"), row.value(QLatin1String("id"))},
                       {QStringLiteral("email"), row.value(QLatin1String("email"))},
                       {QStringLiteral("username"), row.value(QLatin1String("username"))},
                       {QStringLiteral("displayName"), text("display_name")},
                       {QStringLiteral("personalMessage"), text("personal_message")},
                       {QStringLiteral("displayPictureUrl"), text("display_picture_url")},
                       {QStringLiteral("presenceStatus"),
                        presence.isEmpty() ? QStringLiteral("offline") : presence},
                       {QStringLiteral("lastSeen"), time("last_seen")},
                       {QStringLiteral("createdAt"), time("created_at")},
                       {QStringLiteral("updatedAt"), time("updated_at")}};
}

QJsonObject ProfileSubscription::merged(const std::optional<QJsonValue> &cached,
                                        const QJsonObject &update)
{
    // When nothing or a non-object is cached, the update is used alone.
    if (!cached || !cached->isObject())
        return update;
    QJsonObject out = cached->toObject();
    for (auto it = update.begin(); it != update.end(); ++it) {
        // A column the notice leaves out (the e-mail of a trimmed row) keeps what is known.
        if (it.value().isUndefined())
            continue;
        // Keys that appear only in the cached user are kept; the update overrides the rest.
        out.insert(it.key(), it.value());
    }
    return out;
}

void ProfileSubscription::follow(const QString &userId)
{
    // Unsubscribing first means a change of user, or a sign-out with an empty id, leaves at most
    // one channel.
    unsubscribe();
    if (userId.isEmpty() || !m_core)
        return;
    qCInfo(lcProfile).noquote() << "Setting up profile subscription for user:" << userId;
    QPointer<client::ClientCore> core(m_core);
    m_channel = m_core->realtime()->channel(QStringLiteral("profile:") + userId);
    // Only UPDATE events on public.users for the row whose id equals userId reach the callback.
    m_channel->onPostgresChanges(
        QStringLiteral("UPDATE"), QStringLiteral("public"), QStringLiteral("users"),
        QStringLiteral("id=eq.") + userId, [core](const QJsonObject &notice) {
            qCInfo(lcProfile).noquote() << "Profile change detected:" << compact(notice);
            if (!core)
                return;
            const QJsonObject user = userFromRow(notice.value(QLatin1String("new")).toObject());
            client::QueryCache *cache = core->cache();
            // The notice is merged into the cache at once so the header changes immediately; the
            // invalidation then fetches the full user again.
            cache->setQueryData(
                client::Session::currentUserKey(),
                merged(cache->getQueryData(client::Session::currentUserKey()), user));
            cache->invalidateQueries(client::Session::currentUserKey());
        });
    // The subscription status is only logged.
    m_channel->subscribe([](const QString &status, const QString &) {
        qCInfo(lcProfile).noquote() << "Profile subscription status: " + status;
    });
}

void ProfileSubscription::unsubscribe()
{
    if (!m_channel)
        return;
    qCInfo(lcProfile) << "Cleaning up profile subscription";
    // The channel is removed only while the core exists, but the pointer is cleared either way, so
    // a second call does nothing.
    if (m_core)
        (void)m_core->realtime()->removeChannel(m_channel);
    m_channel = nullptr;
    qCInfo(lcProfile) << "Unsubscribed from profile changes";
}

} // namespace tolvan::windows
