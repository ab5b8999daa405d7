// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chatwindow.h" // a property type: the type registrations need the whole class
#include <QAbstractListModel>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace tolvan::client {
class Query;
}

namespace tolvan::chat {


/// The media items a picker shows. Roles: mediaId; url (the item's address as the service gave it,
/// sent as the wink); tileSource (the preview, else the picture, as a loadable address); title
/// (else "Media"). Items without a loadable address are left out.
class MediaResultsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the media picker")
public:
    enum Role
    {
        MediaIdRole = Qt::UserRole + 1,
        UrlRole,
        TileSourceRole,
        TitleRole,
    };

    using QAbstractListModel::QAbstractListModel;

    void setItems(const QJsonArray &items, const QString &mediaBase);
    QJsonObject item(int row) const { return m_items.value(row); }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QList<QJsonObject> m_items;
    QString m_base;
};

/// The media picker behind the composer's "Winks" button: three tabs (`gifs`, `stickers`,
/// `memes`), each with the service's trending list or, once the typed text has rested for 500 ms,
/// the active tab's search results. Lists live in the window's query cache. Choosing an item sends
/// it as a wink of the tab's kind and closes the picker on success. A press outside closes it,
/// watched from 100 ms after opening so the opening click does not count.
class MediaPicker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY chatChanged)
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(QString tab READ tab WRITE setTab NOTIFY tabChanged)
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY tabChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(tolvan::chat::MediaResultsModel *results READ results CONSTANT)
    Q_PROPERTY(QString statusText READ statusText NOTIFY resultsChanged)
    Q_PROPERTY(bool watchingOutside READ watchingOutside NOTIFY watchingOutsideChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY sendingChanged)
public:
    static constexpr int kLimit = 20;
    static constexpr int kDebounceMs = 500;
    static constexpr int kOutsideWatchDelayMs = 100;
    static const QStringList &tabs();

    explicit MediaPicker(QObject *parent = nullptr);
    ~MediaPicker() override;

    ChatWindow *chat() const { return m_chat; }
    void setChat(ChatWindow *chat);

    bool isOpen() const { return m_open; }
    QString tab() const { return m_tab; }
    /// Switches to `gifs`, `stickers` or `memes` (anything else is ignored).
    void setTab(const QString &tab);
    QString placeholder() const { return QStringLiteral("Search %1...").arg(m_tab); }
    QString text() const { return m_text; }
    /// The typed text; becomes the query after the debounce wait (each change restarts it).
    void setText(const QString &text);
    QString query() const { return m_query; }
    MediaResultsModel *results() const { return m_results; }
    /// "Loading...", "No results found", "No media available", or empty when items show.
    QString statusText() const;
    bool watchingOutside() const { return m_watchOutside; }
    bool sending() const { return m_sending; }

    void setDebounceMs(int ms) { m_debounce.setInterval(ms); }

    static QString winkKind(const QString &tab);
    static QJsonArray trendingKey(const QString &tab);
    static QJsonArray searchKey(const QString &tab, const QString &query);
    /// The request paths, the query percent-encoded as a URI component.
    static QString trendingPath(const QString &tab, int limit = kLimit, int offset = 0);
    static QString searchPath(const QString &tab, const QString &query, int limit = kLimit, int offset = 0);

    Q_INVOKABLE void toggle();
    Q_INVOKABLE void openPicker();
    Q_INVOKABLE void close();
    /// A mouse press outside the panel: closes it once the watch has started.
    Q_INVOKABLE void pressedOutside();
    /// Sends the item at that row as a wink of the active tab's kind.
    Q_INVOKABLE void choose(int row);

signals:
    void chatChanged();
    void openChanged();
    void tabChanged();
    void textChanged();
    void queryChanged();
    void resultsChanged();
    void watchingOutsideChanged();
    void sendingChanged();
    /// The item the user chose (before sending): its address and the wink kind.
    void chosen(const QString &url, const QString &kind);

private:
    void onDebounced();
    void updateSearch();
    void refresh();
    client::Query *makeQuery(const QJsonArray &key, const QString &path, const QString &failure);
    int tabIndex() const { return int(tabs().indexOf(m_tab)); }

    QPointer<ChatWindow> m_chat;
    MediaResultsModel *m_results = nullptr;
    bool m_open = false;
    QString m_tab = QStringLiteral("gifs");
    QString m_text;
    QString m_query;
    QTimer m_debounce;
    QTimer m_watchDelay;
    bool m_watchOutside = false;
    QElapsedTimer m_closedByPress;
    bool m_sending = false;
    std::array<client::Query *, 3> m_trending{};
    client::Query *m_search = nullptr;
};

} // namespace tolvan::chat
