#pragma once

#include "httptypes.h"

#include <functional>
#include <vector>

namespace tolvan::server {

/// Maps a method and a path pattern to a handler. Patterns are slash-separated segments; a segment
/// written `:name` captures one path segment. Rules are tried in the order they were added, so a
/// literal route (`/api/contact-groups/reorder`) must be added before a capturing one
/// (`/api/contact-groups/:id`).
class Router
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &, const QStringList &params)>;

    void add(const QByteArray &method, const QString &pattern, Handler handler);
    /// The reply of the matching rule; 404 when no pattern matches, 405 when only the method
    /// differs.
    HttpResponse dispatch(const HttpRequest &request) const;

private:
    struct Rule
    {
        QByteArray method;
        QStringList segments;
        Handler handler;
    };
    std::vector<Rule> m_rules;
};

} // namespace tolvan::server
