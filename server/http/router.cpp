#include "router.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>
#include <QJsonDocument>

namespace tolvan::server {

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    HttpResponse response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

HttpResponse HttpResponse::streamed(int status, std::shared_ptr<QIODevice> device,
                                    const QByteArray &contentType)
{
    HttpResponse response;
    response.status = status;
    response.contentType = contentType;
    response.stream = std::move(device);
    return response;
}

std::unique_ptr<QIODevice> HttpRequest::openBody() const
{
    if (!bodyFile.isEmpty()) {
        auto file = std::make_unique<QFile>(bodyFile);
        if (!file->open(QIODevice::ReadOnly))
            return nullptr;
        return file;
    }
    auto buffer = std::make_unique<QBuffer>();
    buffer->setData(body);
    buffer->open(QIODevice::ReadOnly);
    return buffer;
}

void Router::add(const QByteArray &method, const QString &pattern, Handler handler)
{
    m_rules.push_back(Rule{method,
                           pattern.split(u'/', Qt::SkipEmptyParts),
                           std::move(handler),
                           kDefaultMaxBodyBytes,
                           false,
                           {}});
}

void Router::addStreamed(const QByteArray &method, const QString &pattern, qint64 maxBodyBytes,
                         Handler handler, Guard guard)
{
    m_rules.push_back(Rule{method, pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler),
                           maxBodyBytes, true, std::move(guard)});
}

const Router::Rule *Router::match(const HttpRequest &request, QStringList *params,
                                  bool *pathMatched) const
{
    const QStringList segments = request.path.split(u'/', Qt::SkipEmptyParts);
    *pathMatched = false;
    for (const Rule &rule : m_rules) {
        if (rule.segments.size() != segments.size())
            continue;
        QStringList captured;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            const QString &want = rule.segments[i];
            if (want.startsWith(u':'))
                captured.append(segments[i]);
            else
                match = want == segments[i];
        }
        if (!match)
            continue;
        if (rule.method != request.method) {
            *pathMatched = true;
            continue;
        }
        *params = std::move(captured);
        return &rule;
    }
    return nullptr;
}

HttpResponse Router::dispatch(const HttpRequest &request) const
{
    QStringList params;
    bool pathMatched = false;
    if (const Rule *rule = match(request, &params, &pathMatched))
        return rule->handler(request, params);
    QJsonObject body{{QStringLiteral("success"), false}};
    body.insert(QStringLiteral("error"),
                pathMatched ? QStringLiteral("Method not allowed") : QStringLiteral("Not found"));
    return HttpResponse::json(pathMatched ? 405 : 404, body);
}

BodyPlan Router::bodyPlan(const HttpRequest &head) const
{
    QStringList params;
    bool pathMatched = false;
    const Rule *rule = match(head, &params, &pathMatched);
    if (!rule)
        return {};
    BodyPlan plan{rule->maxBodyBytes, rule->streamed, std::nullopt};
    if (rule->guard)
        plan.refusal = rule->guard(head);
    return plan;
}

} // namespace tolvan::server
