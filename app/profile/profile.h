// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "async.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>

namespace tolvan::client {
class ClientCore;
class CurrentUserWatch;
class RealtimeChannel;
} // namespace tolvan::client

namespace tolvan::windows {

Q_DECLARE_LOGGING_CATEGORY(lcProfile)

/// A picture file as the file chooser gives it: where it is, its name, its type (by its name, as
/// a chooser reports it) and its size.
struct PictureFile
{
    QString path;
    QString fileName;
    QString type;
    qint64 size = 0;

    /// The file at `path` as it is now; `type` empty for a name without a known type.
    static PictureFile fromPath(const QString &path);
};

/// The user's own profile on the service: display name, personal message and display picture.
///
/// Cache effects: a profile update replaces the cached current user with the reply's user; a set
/// or remove replaces it and then marks it stale; an upload marks the uploaded pictures and the
/// current user stale. The uploaded pictures are cached under ("profilePictures"), fresh for five
/// minutes.
class Profile : public QObject
{
    Q_OBJECT
public:
    /// The largest picture that may be uploaded: 5 MiB.
    static constexpr qint64 kMaxPictureBytes = 5 * 1024 * 1024;
    static constexpr qint64 kPicturesFreshMs = 5 * 60 * 1000;
    static QJsonArray picturesKey() { return QJsonArray{QStringLiteral("profilePictures")}; }
    /// The types an upload may have: "image/jpeg", "image/png", "image/jpg".
    static bool isUploadType(const QString &type);
    static QString invalidTypeText()
    {
        return QStringLiteral("Invalid file type. Only JPEG and PNG images are allowed");
    }
    static QString tooLargeText() { return QStringLiteral("Image size must be less than 5MB"); }

    explicit Profile(client::ClientCore *core, QObject *parent = nullptr);

    /// PUT /api/users/profile with any of `displayName`, `personalMessage`; answers the user.
    QFuture<Result<QJsonObject>> updateProfile(const QJsonObject &fields);
    /// PUT /api/users/profile with `displayPictureUrl`; answers the user.
    QFuture<Result<QJsonObject>> setDisplayPicture(const QString &address);
    /// GET /api/users/profile-pictures: the uploaded pictures (`id`, `pictureUrl`, `fileName`).
    QFuture<Result<QJsonArray>> fetchPictures();
    /// POST /api/users/display-picture, multipart with the one field `file`. A file of another
    /// type or larger than the limit fails before anything is sent.
    QFuture<Status> uploadDisplayPicture(const PictureFile &file);
    /// DELETE /api/users/display-picture; answers the user.
    QFuture<Result<QJsonObject>> removeDisplayPicture();

private:
    void storeUser(const QJsonObject &user, bool thenStale);

    QPointer<client::ClientCore> m_core;
};

/// The main window's subscription to the signed-in user's own row ("profile:<id>"): every change,
/// whichever window or device made it, is merged into the cached current user at once (so the
/// header shows it), and the current user is then fetched again.
class ProfileSubscription : public QObject
{
    Q_OBJECT
public:
    explicit ProfileSubscription(client::ClientCore *core, QObject *parent = nullptr);
    ~ProfileSubscription() override;

    /// The user record a `users` row notice describes, in the shape of the cached current user.
    static QJsonObject userFromRow(const QJsonObject &row);
    /// `update`'s fields laid over `cached` (`update` alone when nothing is cached).
    static QJsonObject merged(const std::optional<QJsonValue> &cached, const QJsonObject &update);

private:
    void follow(const QString &userId);
    void unsubscribe();

    QPointer<client::ClientCore> m_core;
    client::CurrentUserWatch *m_watch = nullptr;
    QPointer<client::RealtimeChannel> m_channel;
};

} // namespace tolvan::windows
