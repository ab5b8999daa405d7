#include "assetfonts.h"

#include <QFont>
#include <QFontDatabase>
#include <QLoggingCategory>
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

bool loadAll()
{
    for (const char *file : fontFiles) {
        const QString path = QStringLiteral(":/fonts/") + QLatin1String(file);
        if (QFontDatabase::addApplicationFont(path) < 0) {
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
