#pragma once

#include "apicontext.h"

namespace tolvan::server {

/// Display pictures a user uploaded: the upload (JPEG or PNG by content, at most 5 MiB, decoded
/// and encoded again so that what is served is an image and carries no metadata), which becomes
/// the user's display picture; the list of the user's uploads; the removal of the display
/// picture; and the pictures themselves for every signed-in user.
class PictureHandler
{
public:
    static constexpr qint64 kMaxPictureBytes = 5 * 1024 * 1024;
    /// Uploads kept per user; beyond that the oldest one not in use goes.
    static constexpr int kMaxPicturesPerUser = 50;
    /// Largest width or height accepted.
    static constexpr int kMaxSide = 8192;

    explicit PictureHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    static QString urlFor(const QString &pictureId);

private:
    HttpResponse list(const ApiRequest &request);
    HttpResponse upload(const ApiRequest &request);
    HttpResponse remove(const ApiRequest &request);
    HttpResponse picture(const ApiRequest &request);
    void dropOldPictures(const QString &userId, const QString &inUse);

    Services &m_services;
};

} // namespace tolvan::server
