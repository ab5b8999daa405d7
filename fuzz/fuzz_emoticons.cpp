// Fuzzes the emoticon parser: matches must lie inside the text, in order, without overlaps,
// each spelling its shortcut; the drawing runs must give the text back.
#include "emoticons.h"

#include <cstdint>
#include <cstdlib>

using namespace tolvan::client;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<EmoticonMatch> matches = parseEmoticons(text);
    qsizetype previousEnd = 0;
    for (const EmoticonMatch &match : matches) {
        if (match.startIndex < previousEnd || match.endIndex <= match.startIndex ||
            match.endIndex > text.size())
            abort();
        if (QStringView(text).sliced(match.startIndex, match.endIndex - match.startIndex) !=
            match.shortcut)
            abort();
        if (!match.emoticon.shortcuts.contains(match.shortcut))
            abort();
        previousEnd = match.endIndex;
    }
    QString joined;
    qsizetype pictures = 0;
    for (const EmoticonRun &run : emoticonRuns(text)) {
        joined += run.text;
        pictures += run.kind == EmoticonRun::Picture ? 1 : 0;
    }
    if (joined != text || pictures != matches.size())
        abort();
    return 0;
}
