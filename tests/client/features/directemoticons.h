// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The straightforward matcher: one search of the whole text per shortcut, in search-list order,
// with a claimed-position table. Slow on long texts; the reference the fast matcher must equal.

#include "emoticons.h"

#include <algorithm>
#include <vector>

namespace tolvan::client::reference {

inline QList<EmoticonMatch> directParseEmoticons(const QString &text)
{
    QList<EmoticonMatch> matches;
    std::vector<bool> claimed(size_t(text.size()), false);
    for (const QString &shortcut : emoticonSearchList()) {
        qsizetype index = 0;
        while ((index = text.indexOf(shortcut, index, Qt::CaseSensitive)) != -1) {
            const qsizetype end = index + shortcut.size();
            bool free = true;
            for (qsizetype k = index; k < end; ++k)
                free = free && !claimed[size_t(k)];
            if (free) {
                for (qsizetype k = index; k < end; ++k)
                    claimed[size_t(k)] = true;
                matches.append({shortcut, *getEmoticonByShortcut(shortcut), index, end});
            }
            index = end;
        }
    }
    std::stable_sort(
        matches.begin(), matches.end(),
        [](const EmoticonMatch &a, const EmoticonMatch &b) { return a.startIndex < b.startIndex; });
    return matches;
}

} // namespace tolvan::client::reference
