#include "router.h"

#include <QJsonDocument>

namespace tolvan::server {

HttpResponse HttpResponse::json(int status, const QJsonObject &object)
{
    HttpResponse response;
    response.status = status;
    response.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return response;
}

void Router::add(const QByteArray &method, const QString &pattern, Handler handler)
{
    m_rules.push_back(Rule{method, pattern.split(u'/', Qt::SkipEmptyParts), std::move(handler)});
}

HttpResponse Router::dispatch(const HttpRequest &request) const
{
    const QStringList segments = request.path.split(u'/', Qt::SkipEmptyParts);
    bool pathMatched = false;
    for (const Rule &rule : m_rules) {
        if (rule.segments.size() != segments.size())
            continue;
        QStringList params;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            const QString &want = rule.segments[i];
            if (want.startsWith(u':'))
                params.append(segments[i]);
            else
                match = want == segments[i];
        }
        if (!match)
            continue;
        if (rule.method != request.method) {
            pathMatched = true;
            continue;
        }
        return rule.handler(request, params);
    }
    QJsonObject body{{QStringLiteral("success"), false}};
    body.insert(QStringLiteral("error"),
                pathMatched ? QStringLiteral("Method not allowed") : QStringLiteral("Not found"));
    return HttpResponse::json(pathMatched ? 405 : 404, body);
}

} // namespace tolvan::server
