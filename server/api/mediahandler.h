#pragma once

#include "apicontext.h"
#include "mediacatalogue.h"

namespace tolvan::server {

/// Media for winks: trending lists and searches of GIFs, stickers and memes under
/// /api/media/{kind}/…, and the pictures themselves under /media/{kind}/{file}.
///
/// The answers come from the bundled catalogue. Setting TOLVAN_MEDIA_DIR to a catalogue directory
/// of another provider (same layout) serves that one instead; it is off by default.
class MediaHandler
{
public:
    static constexpr int kDefaultLimit = 20;
    static constexpr int kMaxLimit = 50;
    static constexpr int kMaxQueryLength = 200;

    explicit MediaHandler(Services &services);
    void registerRoutes(ApiRoutes &api, Router &router);

    const MediaCatalogue &catalogue() const { return m_catalogue; }

private:
    HttpResponse list(const ApiRequest &request, bool search) const;
    HttpResponse file(const QString &kind, const QString &fileName) const;

    Services &m_services;
    MediaCatalogue m_catalogue;
};

} // namespace tolvan::server
