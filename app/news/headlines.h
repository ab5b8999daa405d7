// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "clientcore.h"

#include <functional>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tolvan::client {
class Query;
} // namespace tolvan::client

namespace tolvan::windows {

Q_DECLARE_LOGGING_CATEGORY(lcNews)

/// The news strip under the contact list: the day's top headlines, one at a time, changing every
/// five seconds while the pointer is not over the strip.
///
/// The headlines are cached under ("headlines"), fresh for 24 hours and kept 24 hours after the
/// strip goes; a failed load is tried again after 1, 2 and 4 seconds. `loading` is true only
/// while the first load runs. Made with the "Contacts" tab and dropped with it; the article shown
/// starts at the first each time. Timers come from `setTimers`, so tests can run the clock by hand.
class Headlines : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::client::ClientCore *core READ core WRITE setCore NOTIFY coreChanged)
    Q_PROPERTY(bool loading READ loading NOTIFY articlesChanged)
    Q_PROPERTY(int count READ count NOTIFY articlesChanged)
    /// The position of the article shown (the index modulo the count).
    Q_PROPERTY(int current READ current NOTIFY currentChanged)
    Q_PROPERTY(QString title READ title NOTIFY currentChanged)
    Q_PROPERTY(QString description READ description NOTIFY currentChanged)
    Q_PROPERTY(QString url READ url NOTIFY currentChanged)
    /// The article's picture, or the app's logo when it has none.
    Q_PROPERTY(QString picture READ picture NOTIFY currentChanged)
    Q_PROPERTY(bool hovered READ hovered WRITE setHovered NOTIFY hoveredChanged)
public:
    static constexpr int kRotationMs = 5000;
    static constexpr qint64 kFreshMs = 86'400'000;
    static constexpr int kRetries = 3;
    static constexpr const char *kFallbackPicture = "qrc:/quib-logo.png";

    /// Starts a one-off timer of `ms` that calls `fire`; answers a function that stops it.
    using TimerStarter = std::function<std::function<void()>(int ms, std::function<void()> fire)>;

    explicit Headlines(QObject *parent = nullptr);
    ~Headlines() override;

    static QJsonArray key();
    /// The wait before retry k (0, 1, 2): min(1000 × 2^k, 30000) ms.
    static int retryDelayMs(int k);

    void setTimers(TimerStarter timers) { m_timers = std::move(timers); }

    client::ClientCore *core() const { return m_core; }
    void setCore(client::ClientCore *core);

    bool loading() const;
    int count() const { return int(m_articles.size()); }
    int current() const;
    QString title() const;
    QString description() const;
    QString url() const;
    QString picture() const;
    bool hovered() const { return m_hovered; }
    void setHovered(bool hovered);

    /// Opens the article shown in the system browser.
    Q_INVOKABLE void openArticle();

signals:
    void coreChanged();
    void articlesChanged();
    void currentChanged();
    void hoveredChanged();

private:
    void onQueryChanged();
    void restartRotation();
    void stopRotation();
    void advance();
    void callOffRetry();
    QJsonObject article() const;
    std::function<void()> startTimer(int ms, std::function<void()> fire);

    QPointer<client::ClientCore> m_core;
    client::Query *m_query = nullptr;
    TimerStarter m_timers;
    QJsonArray m_articles;
    int m_index = 0;
    bool m_hovered = false;
    std::function<void()> m_stopRotation;
    std::function<void()> m_stopRetry;
};

} // namespace tolvan::windows
