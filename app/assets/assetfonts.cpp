// SPDX-License-Identifier: GPL-3.0-or-later
#include "assetfonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>
#include <QResource>
#include <QStringList>

Q_LOGGING_CATEGORY(lcAssets, "tolvan.ui.assets")

namespace tolvan::assets {

namespace {

const char *const fontFiles[] = {
    "PixelatedSansSerif-Regular.ttf", "PixelatedSansSerif-Bold.ttf",
    "TolvanSans-Regular.ttf",         "TolvanSans-Bold.ttf",
    "TolvanSansNarrow-Regular.ttf",   "TolvanSansNarrow-Bold.ttf",
    "TolvanHumanist-Regular.ttf",     "TolvanHumanist-Bold.ttf",
};

struct Substitution
{
    const char *requested;
    const char *bundled;
};

// Tahoma is a narrow Verdana, so both come from the same design; Trebuchet's humanist shapes are
// closest to the humanist face.
const Substitution substitutions[] = {
    {"Tahoma", "Tolvan Sans Narrow"},
    {"Verdana", "Tolvan Sans"},
    {"Trebuchet MS", "Tolvan Humanist"},
    {"Trebuchet", "Tolvan Humanist"},
};

/// The font file's bytes where they lie in the binary (the fonts are stored uncompressed), so
/// neither the font database nor the font engines keep a copy of their own; a decompressed copy
/// should they ever be stored compressed.
QByteArray fontData(const QString &path)
{
    const QResource resource(path);
    if (!resource.isValid())
        return {};
    if (resource.compressionAlgorithm() == QResource::NoCompression)
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                       resource.size());
    return resource.uncompressedData();
}

bool loadAll()
{
    for (const char *file : fontFiles) {
        const QString path = QStringLiteral(":/fonts/") + QLatin1String(file);
        const QByteArray data = fontData(path);
        if (data.isEmpty() || QFontDatabase::addApplicationFontFromData(data) < 0) {
            qCWarning(lcAssets) << "Could not load bundled font" << path;
        }
    }
    for (const Substitution &s : substitutions)
        QFont::insertSubstitution(QLatin1String(s.requested), QLatin1String(s.bundled));
    return true;
}

} // namespace

void registerFonts()
{
    static const bool done = loadAll();
    Q_UNUSED(done);
}

} // namespace tolvan::assets
