#pragma once

#include <QHash>
#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvan::server {

/// The media the service offers for winks: animated GIFs, stickers and memes, each with a title
/// and search tags, read from a catalogue directory (catalogue.json beside the folders gifs/,
/// stickers/ and memes/). The bundled catalogue is compiled in; an outside catalogue directory can
/// replace it (see `load`).
///
/// Search is plain word matching on the titles and tags: the query is split into words and an
/// item matches when every word starts one of its words. Nothing in a query is interpreted, and
/// results keep the catalogue's order, so pages of the same query never overlap or skip.
class MediaCatalogue
{
public:
    struct Item
    {
        QString id;
        QString title;
        QString file;
        QString preview; // may be empty
        QStringList words; // lower-case words of the title and tags
    };

    /// The compiled-in catalogue.
    static QString bundledDirectory() { return QStringLiteral(":/media"); }

    /// Reads `directory`/catalogue.json. Items whose file names are not plain names of an existing
    /// file are left out. False (keeping what was loaded before) when the file cannot be read.
    bool load(const QString &directory);

    static bool isKind(const QString &kind);
    /// Trending: the kind's items in catalogue order.
    QList<Item> trending(const QString &kind, int limit, int offset) const;
    QList<Item> search(const QString &kind, const QString &query, int limit, int offset) const;
    /// The lower-case words of a text (letters and digits), at most `maxWords`.
    static QStringList wordsOf(const QString &text, int maxWords = 16);

    /// The file of that kind when the catalogue lists it (as picture or preview), else nothing.
    std::optional<QString> filePath(const QString &kind, const QString &fileName) const;
    /// The address the service serves a file of that kind under.
    static QString urlFor(const QString &kind, const QString &fileName);

    int count(const QString &kind) const { return int(m_items.value(kind).size()); }

private:
    QString m_directory;
    QHash<QString, QList<Item>> m_items;
};

} // namespace tolvan::server
