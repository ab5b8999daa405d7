// SPDX-License-Identifier: GPL-3.0-or-later
#include "mediapicker.h"

#include "apiclient.h"
#include "chatwindow.h"
#include "clientcore.h"
#include "conversations.h"
#include "query.h"
#include "winklog.h"
#include "winkoverlay.h"

#include <QUrl>

namespace tolvan::chat {

namespace {
// Display form of a tab for failure texts: gifs becomes "GIFs" and other tabs stay as they are,
// e.g. "Failed to fetch trending stickers".
QString tabLabel(const QString &tab)
{
    return tab == QLatin1String("gifs") ? QStringLiteral("GIFs") : tab;
}

QString mediaBaseOf(const ChatWindow *chat)
{
    // Base URL against which media URLs are resolved; empty when there is no chat or no core.
    return chat && chat->core() ? chat->core()->api()->baseUrl() : QString();
}
} // namespace

// ---- MediaResultsModel ----------------------------------------------------------------------

void MediaResultsModel::setItems(const QJsonArray &items, const QString &mediaBase)
{
    QList<QJsonObject> next;
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        // Items whose url loadableMediaUrl cannot resolve against the base are dropped, so every
        // row has a usable url.
        if (!loadableMediaUrl(o.value(QLatin1String("url")).toString(), mediaBase).isEmpty())
            next.append(o);
    }
    // Skips the model reset when neither the filtered items nor the base changed, so frequent
    // refresh calls do not reset the view.
    if (next == m_items && mediaBase == m_base)
        return;
    beginResetModel();
    m_items = next;
    m_base = mediaBase;
    endResetModel();
}

int MediaResultsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant MediaResultsModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and any index that has a parent; the list is flat.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QJsonObject &o = m_items.at(index.row());
    const QString url = o.value(QLatin1String("url")).toString();
    switch (role) {
    case MediaIdRole:
        return o.value(QLatin1String("id")).toString();
    case UrlRole:
        return url;
    case TileSourceRole: {
        // Tiles use the preview when it resolves and fall back to the full url otherwise.
        const QString preview = loadableMediaUrl(o.value(QLatin1String("preview")).toString(), m_base);
        return preview.isEmpty() ? loadableMediaUrl(url, m_base) : preview;
    }
    case TitleRole:
    case Qt::DisplayRole: {
        const QString title = o.value(QLatin1String("title")).toString();
        // An untitled item shows "Media".
        return title.isEmpty() ? QStringLiteral("Media") : title;
    }
    }
    return {};
}

QHash<int, QByteArray> MediaResultsModel::roleNames() const
{
    return {{MediaIdRole, "mediaId"}, {UrlRole, "url"}, {TileSourceRole, "tileSource"}, {TitleRole, "title"}};
}

// ---- MediaPicker ----------------------------------------------------------------------------

const QStringList &MediaPicker::tabs()
{
    // The first tab is the default, and m_trending holds one query per tab in this order.
    static const QStringList list{QStringLiteral("gifs"), QStringLiteral("stickers"), QStringLiteral("memes")};
    return list;
}

MediaPicker::MediaPicker(QObject *parent) : QObject(parent), m_results(new MediaResultsModel(this))
{
    // Each setText restarts this single-shot timer, so only the timeout after the last keystroke
    // turns the text into the query.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kDebounceMs);
    connect(&m_debounce, &QTimer::timeout, this, &MediaPicker::onDebounced);
    m_watchDelay.setSingleShot(true);
    m_watchDelay.setInterval(kOutsideWatchDelayMs);
    // pressedOutside does nothing until this fires after opening; close stops the timer and clears
    // the flag.
    connect(&m_watchDelay, &QTimer::timeout, this, [this] {
        m_watchOutside = m_open;
        emit watchingOutsideChanged();
    });
}

MediaPicker::~MediaPicker() = default;

void MediaPicker::setChat(ChatWindow *chat)
{
    if (m_chat == chat)
        return;
    m_chat = chat;
    emit chatChanged();
}

QString MediaPicker::winkKind(const QString &tab)
{
    if (tab == QLatin1String("stickers"))
        return QStringLiteral("sticker");
    if (tab == QLatin1String("memes"))
        return QStringLiteral("meme");
    // Anything other than stickers or memes sends as a gif.
    return QStringLiteral("gif");
}

QJsonArray MediaPicker::trendingKey(const QString &tab)
{
    // Cache keys carry the page size and offset 0, and search keys add the query, so each tab and
    // query pair is cached under its own key.
    return {QStringLiteral("media"), tab, QStringLiteral("trending"), kLimit, 0};
}

QJsonArray MediaPicker::searchKey(const QString &tab, const QString &query)
{
    return {QStringLiteral("media"), tab, QStringLiteral("search"), query, kLimit, 0};
}

QString MediaPicker::trendingPath(const QString &tab, int limit, int offset)
{
    return QStringLiteral("/api/media/%1/trending?limit=%2&offset=%3").arg(tab).arg(limit).arg(offset);
}

QString MediaPicker::searchPath(const QString &tab, const QString &query, int limit, int offset)
{
    // Built by concatenation: an encoded query holds '%' sequences that arg() would fill in.
    return QStringLiteral("/api/media/") + tab + QStringLiteral("/search?q=") +
           QString::fromLatin1(QUrl::toPercentEncoding(query)) + QStringLiteral("&limit=") +
           QString::number(limit) + QStringLiteral("&offset=") + QString::number(offset);
}

client::Query *MediaPicker::makeQuery(const QJsonArray &key, const QString &path, const QString &failure)
{
    client::ClientCore *core = m_chat ? m_chat->core() : nullptr;
    // Without a chat core there is no query; the slot stays null and refresh shows no items for
    // it.
    if (!core)
        return nullptr;
    QPointer<client::ApiClient> api = core->api();
    auto *query = new client::Query(
        core->cache(), key,
        [api, path, failure]() -> QFuture<client::QueryResult> {
            // The ApiClient is held by QPointer; if it has gone, the fetch fails at once with the
            // given failure text.
            if (!api)
                return client::readyFuture<client::QueryResult>(fail(failure));
            return api->apiGet(path).then([failure](const client::ApiResponse &r) -> client::QueryResult {
                const QJsonValue results = r.dataObject().value(QLatin1String("results"));
                // A reply that is not good, or has no results array, becomes a failure.
                if (!r.isGood() || !results.isArray())
                    return fail(r.errorOr(failure));
                return results;
            });
        },
        {}, this);
    // A change in any of the picker's queries refreshes the results, including tabs that are not
    // shown; setItems drops refreshes that change nothing.
    connect(query, &client::Query::changed, this, &MediaPicker::refresh);
    return query;
}

void MediaPicker::toggle()
{
    if (m_open) {
        close();
        return;
    }
    // The press that just closed the picker from outside was on the "Winks" button itself.
    if (m_closedByPress.isValid() && m_closedByPress.elapsed() < 400)
        return;
    openPicker();
}

void MediaPicker::openPicker()
{
    if (m_open)
        return;
    m_open = true;
    // Each open starts on the first tab with empty text and builds the trending query for every
    // tab at once.
    m_tab = tabs().first();
    m_text.clear();
    m_query.clear();
    m_closedByPress.invalidate();
    for (int i = 0; i < int(tabs().size()); ++i) {
        const QString &tab = tabs().at(i);
        m_trending[i] = makeQuery(trendingKey(tab), trendingPath(tab),
                                  QStringLiteral("Failed to fetch trending %1").arg(tabLabel(tab)));
    }
    // Until this timer fires, presses outside are not taken as closing the picker.
    m_watchDelay.start();
    emit openChanged();
    emit tabChanged();
    emit textChanged();
    emit queryChanged();
    refresh();
}

void MediaPicker::close()
{
    if (!m_open)
        return;
    m_open = false;
    m_debounce.stop();
    m_watchDelay.stop();
    m_watchOutside = false;
    // Closing deletes every query and resets the tab and text, so the next open starts fresh.
    for (client::Query *&q : m_trending) {
        delete q;
        q = nullptr;
    }
    delete m_search;
    m_search = nullptr;
    m_tab = tabs().first();
    m_text.clear();
    m_query.clear();
    emit watchingOutsideChanged();
    emit openChanged();
    emit tabChanged();
    emit textChanged();
    emit queryChanged();
    refresh();
}

void MediaPicker::pressedOutside()
{
    if (!m_open || !m_watchOutside)
        return;
    // The time is recorded so that toggle can ignore the same press if it landed on the button.
    m_closedByPress.start();
    close();
}

void MediaPicker::setTab(const QString &tab)
{
    // Unknown tab names and the current tab are ignored.
    if (tab == m_tab || !tabs().contains(tab))
        return;
    m_tab = tab;
    emit tabChanged();
    // An active search is rebuilt for the new tab under its own key.
    updateSearch();
    refresh();
}

void MediaPicker::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    emit textChanged();
    // The shown results keep following the previous query until the debounce fires.
    m_debounce.start();
    refresh();
}

void MediaPicker::onDebounced()
{
    // Text typed back to the current query within the interval causes no new search.
    if (m_query == m_text)
        return;
    m_query = m_text;
    emit queryChanged();
    updateSearch();
    refresh();
}

void MediaPicker::updateSearch()
{
    delete m_search;
    m_search = nullptr;
    // A whitespace-only query makes no search; because refresh checks the untrimmed query, it then
    // shows no rows rather than the trending ones.
    if (!m_open || m_query.trimmed().isEmpty())
        return;
    m_search = makeQuery(searchKey(m_tab, m_query), searchPath(m_tab, m_query),
                         QStringLiteral("Failed to search %1").arg(tabLabel(m_tab)));
}

void MediaPicker::refresh()
{
    QJsonArray items;
    if (m_open) {
        // An empty query shows the current tab's trending query; otherwise the search query, which
        // gives no rows while it is null or has no value yet.
        const client::Query *shown = m_query.isEmpty() ? m_trending[tabIndex()] : m_search;
        if (shown && shown->value())
            items = shown->value()->toArray();
    }
    m_results->setItems(items, mediaBaseOf(m_chat));
    emit resultsChanged();
}

QString MediaPicker::statusText() const
{
    if (!m_open)
        return {};
    const client::Query *trending = m_trending[tabIndex()];
    // "Loading..." follows only the current tab's trending query, whichever list is shown.
    if (trending && trending->loading())
        return QStringLiteral("Loading...");
    if (m_results->rowCount() > 0)
        return {};
    // Which empty message appears depends on the typed text, so it changes before the debounce has
    // run the search.
    return m_text.isEmpty() ? QStringLiteral("No media available") : QStringLiteral("No results found");
}

void MediaPicker::choose(int row)
{
    const QJsonObject item = m_results->item(row);
    const QString url = item.value(QLatin1String("url")).toString();
    // Ignored while a send is pending, when the picker is closed, for a row without a url, or
    // without a chat, conversation id or conversations object.
    if (m_sending || !m_open || url.isEmpty() || !m_chat || m_chat->conversationId().isEmpty() ||
        !m_chat->conversations())
        return;
    const QString kind = winkKind(m_tab);
    // chosen is emitted before the send, whatever its result.
    emit chosen(url, kind);
    // m_sending blocks further choices until the send finishes. Success closes the picker; a
    // failure is logged and leaves it open.
    m_sending = true;
    emit sendingChanged();
    QPointer<MediaPicker> self(this);
    m_chat->conversations()
        ->sendMessage(m_chat->conversationId(), QStringLiteral("Sent a %1").arg(kind), QStringLiteral("wink"),
                      QJsonObject{{QStringLiteral("winkUrl"), url}, {QStringLiteral("winkType"), kind}})
        .then(this, [self](const Result<QJsonObject> &r) {
            if (!self)
                return;
            self->m_sending = false;
            emit self->sendingChanged();
            if (!r) {
                qCWarning(lcWinks).noquote() << "Failed to send wink:" << r.error();
                return;
            }
            self->close();
        });
}

} // namespace tolvan::chat
