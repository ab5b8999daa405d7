/*
 * Holds a read-only catalogue of gifs, stickers and memes, read from catalogue.json in a media
 * directory, with each kind's files in a subfolder named after the kind. load keeps only entries
 * whose file exists and whose names are plain, and builds each item's search words from its title
 * and tags through wordsOf. search then matches query words as prefixes of those words. filePath
 * resolves a name only when a loaded item lists it, so files in those folders that the catalogue
 * doesn't name are never resolved. A failed load returns before touching the items and directory
 * already loaded.
 */
#include "mediacatalogue.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>

Q_LOGGING_CATEGORY(lcMedia, "tolvan.media")

namespace tolvan::server {

namespace {
const QStringList kKinds{QStringLiteral("gifs"), QStringLiteral("stickers"), QStringLiteral("memes")};

// A catalogue names files by plain names only: no separators, no dot segments.
bool isPlainFileName(const QString &name)
{
    // Allows lowercase ASCII letters, digits, '-', '_' and '.' only, so no separators, spaces or
    // capitals. Refusing a leading dot rules out ".", ".." and hidden files.
    static const QString allowed = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789-_.");
    if (name.isEmpty() || name.size() > 100 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name)
        if (!allowed.contains(c))
            return false;
    return true;
}

QList<MediaCatalogue::Item> page(const QList<MediaCatalogue::Item> &items, int limit, int offset)
{
    // An offset past the end or a limit of zero or less gives an empty page. mid trims the tail:
    // with 10 items, offset 8 and limit 5 give items 8 and 9.
    if (offset >= items.size() || limit <= 0)
        return {};
    return items.mid(offset, limit);
}
} // namespace

bool MediaCatalogue::isKind(const QString &kind) { return kKinds.contains(kind); }

QStringList MediaCatalogue::wordsOf(const QString &text, int maxWords)
{
    QStringList words;
    QString current;
    const auto flush = [&] {
        // Once maxWords words are kept, later words are dropped and the earlier ones stay.
        if (!current.isEmpty() && words.size() < maxWords)
            words.append(current);
        current.clear();
    };
    // An apostrophe is skipped without ending the word, so "don't" becomes "dont". Any other
    // character that isn't a letter or digit ends the current word.
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber())
            current.append(c);
        else if (c != QLatin1Char('\''))
            flush();
    }
    flush();
    return words;
}

bool MediaCatalogue::load(const QString &directory)
{
    QFile file(QDir(directory).filePath(QStringLiteral("catalogue.json")));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcMedia).noquote() << "Failed to read media catalogue:" << file.fileName();
        return false;
    }
    QJsonParseError error{};
    // A valid document whose root isn't an object gives an empty object, so load then succeeds
    // with no items.
    const QJsonObject root = QJsonDocument::fromJson(file.readAll(), &error).object();
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcMedia).noquote() << "Failed to read media catalogue:" << error.errorString();
        return false;
    }
    // Built in a local map and only assigned to m_items at the end.
    QHash<QString, QList<Item>> items;
    for (const QString &kind : kKinds) {
        const QDir folder(QDir(directory).filePath(kind));
        QSet<QString> ids;
        for (const QJsonValue &v : root.value(kind).toArray()) {
            const QJsonObject o = v.toObject();
            Item item;
            item.id = o.value(QLatin1String("id")).toString();
            item.title = o.value(QLatin1String("title")).toString();
            item.file = o.value(QLatin1String("file")).toString();
            item.preview = o.value(QLatin1String("preview")).toString();
            // A bad entry is skipped without failing the load: a missing id, an id repeated within
            // the same kind, a file name that isn't plain, or a file missing on disk. Ids are
            // unique per kind only, because `ids` starts afresh for each kind.
            if (item.id.isEmpty() || ids.contains(item.id) || !isPlainFileName(item.file) ||
                !QFileInfo::exists(folder.filePath(item.file)))
                continue;
            // A bad preview is cleared, but the item itself is kept.
            if (!item.preview.isEmpty() &&
                (!isPlainFileName(item.preview) || !QFileInfo::exists(folder.filePath(item.preview))))
                item.preview.clear();
            // The title and each tag contribute up to 64 words apiece, so an item's word list can
            // exceed 64.
            item.words = wordsOf(item.title, 64);
            for (const QJsonValue &tag : o.value(QLatin1String("tags")).toArray())
                item.words += wordsOf(tag.toString(), 64);
            ids.insert(item.id);
            items[kind].append(item);
        }
    }
    m_directory = directory;
    m_items = items;
    return true;
}

QList<MediaCatalogue::Item> MediaCatalogue::trending(const QString &kind, int limit, int offset) const
{
    return page(m_items.value(kind), limit, offset);
}

QList<MediaCatalogue::Item> MediaCatalogue::search(const QString &kind, const QString &query, int limit,
                                                   int offset) const
{
    const QStringList wanted = wordsOf(query);
    // A query with no letters or digits matches nothing rather than everything.
    if (wanted.isEmpty())
        return {};
    QList<Item> matches;
    for (const Item &item : m_items.value(kind)) {
        // Every query word must be a prefix of some item word. "cat dan" matches the title
        // "Dancing cat" (words "dancing", "cat"), but "cats" does not.
        const bool all = std::all_of(wanted.begin(), wanted.end(), [&](const QString &w) {
            return std::any_of(item.words.begin(), item.words.end(),
                               [&](const QString &word) { return word.startsWith(w); });
        });
        if (all)
            matches.append(item);
    }
    return page(matches, limit, offset);
}

std::optional<QString> MediaCatalogue::filePath(const QString &kind, const QString &fileName) const
{
    // Only names listed by a loaded item resolve, and those passed isPlainFileName, so the built
    // path stays inside the kind's folder. An unknown kind finds no items.
    for (const Item &item : m_items.value(kind))
        if (item.file == fileName || (!item.preview.isEmpty() && item.preview == fileName))
            return QDir(QDir(m_directory).filePath(kind)).filePath(fileName);
    return std::nullopt;
}

QString MediaCatalogue::urlFor(const QString &kind, const QString &fileName)
{
    // Inserts kind and fileName as given, without any URL encoding.
    return QStringLiteral("/media/%1/%2").arg(kind, fileName);
}

} // namespace tolvan::server
