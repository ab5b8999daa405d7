#pragma once

#include "httptypes.h"

#include <functional>
#include <optional>
#include <vector>

namespace tolvan::server {

/// How a request's body is to be received, decided from its head before any of the body is read.
struct BodyPlan
{
    qint64 maxBytes = kDefaultMaxBodyBytes;
    bool streamed = false; // written to a temporary file as it arrives (HttpRequest::bodyFile)
    std::optional<HttpResponse> refusal; // when set: the reply, sent without reading the body
};

/// Maps a method and a path pattern to a handler. Patterns are slash-separated segments; a segment
/// written `:name` captures one path segment. Rules are tried in the order they were added, so a
/// literal route (`/api/contact-groups/reorder`) must be added before a capturing one
/// (`/api/contact-groups/:id`).
class Router
{
public:
    using Handler = std::function<HttpResponse(const HttpRequest &, const QStringList &params)>;
    /// Looks at a request's head (no body yet) and may refuse it before the body is received.
    using Guard = std::function<std::optional<HttpResponse>(const HttpRequest &head)>;

    void add(const QByteArray &method, const QString &pattern, Handler handler);
    /// A route whose body (up to `maxBodyBytes`) is written to a temporary file as it arrives
    /// instead of being held in memory; the handler reads it through HttpRequest::bodyFile or
    /// openBody(). `guard`, when given, runs on the head first (authentication, say), so that a
    /// refused upload is never stored.
    void addStreamed(const QByteArray &method, const QString &pattern, qint64 maxBodyBytes,
                     Handler handler, Guard guard = {});
    /// The reply of the matching rule; 404 when no pattern matches, 405 when only the method
    /// differs.
    HttpResponse dispatch(const HttpRequest &request) const;
    /// How the body of a request with this head is received.
    BodyPlan bodyPlan(const HttpRequest &head) const;

private:
    struct Rule
    {
        QByteArray method;
        QStringList segments;
        Handler handler;
        qint64 maxBodyBytes = kDefaultMaxBodyBytes;
        bool streamed = false;
        Guard guard;
    };
    const Rule *match(const HttpRequest &request, QStringList *params, bool *pathMatched) const;
    std::vector<Rule> m_rules;
};

} // namespace tolvan::server
