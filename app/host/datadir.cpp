// SPDX-License-Identifier: GPL-3.0-or-later
#include "datadir.h"

#include "appconfig.h"

#include <QStandardPaths>
#include <QStringDecoder>

namespace tolvan::host {

QString applicationDataDirectory()
{
    // An empty base means the platform reported no data location; callers then get an empty path
    // rather than a relative one.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty())
        return {};
    return base + u'/' + QString::fromLatin1(AppConfig::bundleIdentifier);
}

std::optional<QString> profileFromEnvironment(const std::optional<QByteArray> &raw)
{
    if (!raw)
        return std::nullopt;
    // Decoding is stateless and hasError is checked afterwards. Any invalid UTF-8 sequence makes
    // the variable count as unset, instead of yielding a profile with replacement characters.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString value = decoder.decode(*raw);
    if (decoder.hasError())
        return std::nullopt;
    return value;
}

QString dataDirectoryFor(const QString &appDataDir, const std::optional<QString> &profile)
{
    if (!profile)
        return appDataDir;
    QString dir = appDataDir + QStringLiteral("/profiles");
    // The empty profile maps to <app data>/profiles itself, while "work" maps to <app
    // data>/profiles/work.
    if (!profile->isEmpty())
        dir += u'/' + *profile;
    return dir;
}

QString quotedDebug(const QString &path)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : path) {
        switch (c.unicode()) {
        case '"': out += QStringLiteral("\\\""); break;
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case 0: out += QStringLiteral("\\0"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u{%1}").arg(c.unicode(), 0, 16);
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

} // namespace tolvan::host
