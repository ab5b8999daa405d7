// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace tolvan::chat {

class Conversations;

/// The loaded message pages of one conversation as a view uses them: observes the cache entry
/// (so refreshing the conversation refetches every loaded page), joins the pages oldest first and
/// loads the next older page on request. Keeps up with the conversation's row notices without
/// loading the pages again: a new row shows as it comes and, within `kFetchNewerDelayMs`, what
/// came after the newest message fetched is fetched (filling any gap); a changed row is applied to
/// the held message. Does nothing while the conversation id is empty.
class MessagePages : public QObject
{
    Q_OBJECT
public:
    static constexpr int kFetchNewerDelayMs = 1000;

    explicit MessagePages(Conversations *conversations, QObject *parent = nullptr);
    ~MessagePages() override;

    void setConversationId(const QString &conversationId);
    QString conversationId() const { return m_conversationId; }

    /// Every loaded message, oldest first.
    const QJsonArray &messages() const { return m_messages; }
    bool hasData() const { return m_hasData; }
    bool loading() const { return !m_hasData && m_fetching; }
    bool fetching() const { return m_fetching; }
    QString error() const { return m_error; }
    bool hasNextPage() const { return m_hasNextPage; }
    bool isFetchingNextPage() const { return m_fetchingNext; }

    /// Loads the next older page, when one exists and none is loading.
    void fetchNextPage();
    void refetch();
    /// Applies one `messages` row notice of the conversation (INSERT, UPDATE; anything else
    /// refetches the pages).
    void applyNotice(const QJsonObject &notice);
    /// Fetches what came after the newest message held (one request at a time; asked again
    /// meanwhile, it runs once more after). Waits for a refetch under way; loads the pages when
    /// nothing is held yet, and refetches them when more than a page came.
    void fetchNewer();

signals:
    void changed();

private:
    void pull();
    void stop();
    void afterRefetch();

    QPointer<Conversations> m_conversations;
    QString m_conversationId;
    QJsonArray m_messages;
    bool m_hasData = false;
    bool m_fetching = false;
    bool m_hasNextPage = false;
    bool m_fetchingNext = false;
    quint64 m_nextGeneration = 0;
    bool m_fetchingNewer = false;
    bool m_newerAgain = false;
    quint64 m_newerGeneration = 0;
    QTimer m_fetchNewerSoon;
    /// Changed rows that came while the pages were being refetched (the refetch may predate them).
    QList<QJsonObject> m_changesDuringRefetch;
    QString m_error;
    QMetaObject::Connection m_entryConnection;
};

} // namespace tolvan::chat
