#pragma once

#include "apicontext.h"

namespace tolvan::server {

/// Voice clips: the upload that stores a clip and posts its `voice` message, and the clip itself
/// for the conversation's participants (with their access token; the address holds no secret).
class VoiceClipHandler
{
public:
    static constexpr qint64 kMaxClipBytes = 16 * 1024 * 1024;
    static constexpr int kMaxDurationSeconds = 60;

    explicit VoiceClipHandler(Services &services) : m_services(services) {}
    void registerRoutes(ApiRoutes &api);

    /// The address a clip is served at.
    static QString urlFor(const QString &clipId);
    /// The media type of audio in a form the service accepts (WAV, WebM, Ogg), judged by its
    /// first bytes; empty for anything else.
    static QByteArray audioTypeOf(const QByteArray &head);

private:
    HttpResponse upload(const ApiRequest &request);
    HttpResponse clip(const ApiRequest &request);

    Services &m_services;
};

} // namespace tolvan::server
