// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <optional>
#include <QAbstractListModel>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {

/// One emoticon of the fixed table. `shortcuts` are case-sensitive; the first is the main one.
struct Emoticon
{
    QString id;
    QString name;
    QStringList shortcuts;
    QString imageUrl; // "/emoticons/<id>.gif"
    QString category; // "smile", "object", "symbol" or "other"

    /// The picture as the QML side loads it from the embedded assets.
    QString source() const { return QStringLiteral("qrc:") + imageUrl; }
    bool operator==(const Emoticon &) const = default;
};

/// An emoticon found in a text. Positions count UTF-16 code units (QString indices), end exclusive.
struct EmoticonMatch
{
    QString shortcut;
    Emoticon emoticon;
    qsizetype startIndex = 0;
    qsizetype endIndex = 0;
    bool operator==(const EmoticonMatch &) const = default;
};

/// A piece of a text to draw: plain text, or one emoticon picture standing for its shortcut.
struct EmoticonRun
{
    enum Kind
    {
        Text,
        Picture
    };
    Kind kind = Text;
    QString text; // the plain text, or the shortcut the picture replaces
    std::optional<Emoticon> emoticon;
};

/// The table of 69 emoticons, in picker order.
const QList<Emoticon> &emoticonTable();
/// Shortcut → emoticon id, walking the table in order; a shortcut listed twice goes to the later
/// entry ("8-)" is Eye Rolling).
const QHash<QString, QString> &emoticonLookup();
/// The distinct shortcuts, longest first; equal lengths keep their first-appearance order. This is
/// the priority in which overlapping shortcuts are resolved.
const QStringList &emoticonSearchList();

/// All emoticons in `text`, ordered by position. Shortcuts are taken in search-list order; the
/// occurrences of one shortcut are found left to right without overlapping each other, and an
/// occurrence counts only when none of its characters belongs to an earlier match. Runs in time
/// linear in the text (one automaton pass plus a pass over the candidates).
QList<EmoticonMatch> parseEmoticons(QStringView text);

std::optional<Emoticon> getEmoticonById(const QString &id);
std::optional<Emoticon> getEmoticonByShortcut(const QString &shortcut);

/// Splits `text` into text and picture runs for drawing; a text without emoticons is one text run,
/// an empty text no run.
QList<EmoticonRun> emoticonRuns(QStringView text);

/// The picker's list: the table in order. Roles: emoticonId, name, shortcut (the main one),
/// shortcuts, imageUrl, source (loadable URL), category.
class EmoticonListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
public:
    enum Role
    {
        IdRole = Qt::UserRole + 1,
        NameRole,
        ShortcutRole,
        ShortcutsRole,
        ImageUrlRole,
        SourceRole,
        CategoryRole
    };
    explicit EmoticonListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
};

/// The runs of one text, for a Repeater that draws a message. Roles: kind ("text" or "emoticon"),
/// text, emoticonId, name, source.
class EmoticonRunModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int emoticonCount READ emoticonCount NOTIFY textChanged)
public:
    enum Role
    {
        KindRole = Qt::UserRole + 1,
        TextRole,
        IdRole,
        NameRole,
        SourceRole
    };
    explicit EmoticonRunModel(QObject *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    int emoticonCount() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

signals:
    void textChanged();

private:
    QString m_text;
    QList<EmoticonRun> m_runs;
};

/// The emoticon services of one window, for QML and the chat code. The table is shared and built
/// once; this object only exposes it.
class Emoticons : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the window's client core")
    Q_PROPERTY(tolvan::client::EmoticonListModel *table READ table CONSTANT)
public:
    explicit Emoticons(QObject *parent = nullptr);

    EmoticonListModel *table() { return &m_table; }

    QList<EmoticonMatch> parseEmoticons(QStringView text) const
    {
        return client::parseEmoticons(text);
    }
    std::optional<Emoticon> getEmoticonById(const QString &id) const
    {
        return client::getEmoticonById(id);
    }
    std::optional<Emoticon> getEmoticonByShortcut(const QString &shortcut) const
    {
        return client::getEmoticonByShortcut(shortcut);
    }

    /// The matches as maps {shortcut, emoticonId, name, source, startIndex, endIndex}.
    Q_INVOKABLE QVariantList parse(const QString &text) const;
    /// {id, name, shortcuts, imageUrl, source, category}, or an empty map.
    Q_INVOKABLE QVariantMap byShortcut(const QString &shortcut) const;
    Q_INVOKABLE QVariantMap byId(const QString &id) const;

private:
    EmoticonListModel m_table;
};

} // namespace tolvan::client
