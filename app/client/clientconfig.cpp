#include "clientconfig.h"

namespace tolvan::client {

namespace {
QString withoutTrailingSlash(QString url)
{
    while (url.endsWith(u'/'))
        url.chop(1);
    return url;
}
} // namespace

ClientConfig ClientConfig::builtIn()
{
    ClientConfig config;
    config.apiBaseUrl = withoutTrailingSlash(QStringLiteral(TOLVAN_API_BASE_URL));
    config.projectUrl = withoutTrailingSlash(QStringLiteral(TOLVAN_PROJECT_URL));
    config.anonKey = QStringLiteral(TOLVAN_ANON_KEY);
    return config;
}

} // namespace tolvan::client
