// SPDX-License-Identifier: GPL-3.0-or-later
#include "headlines.h"

#include "apiclient.h"
#include "clientcore.h"
#include "pagecontext.h"
#include "query.h"
#include "serviceresult.h"

#include <QTimer>

Q_LOGGING_CATEGORY(tolvan::windows::lcNews, "tolvan.ui.news")

namespace tolvan::windows {

namespace {

const QString kFetchFailed = QStringLiteral("Failed to fetch top headlines");

// Starts a single-shot QTimer parented to `context` that deletes itself once it fires. The
// returned stopper holds only a QPointer, so calling it after the timer has fired or been deleted
// does nothing.
std::function<void()> qtTimer(QObject *context, int ms, std::function<void()> fire)
{
    auto *timer = new QTimer(context);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
        timer->deleteLater();
        fire();
    });
    timer->start(ms);
    QPointer<QTimer> guard(timer);
    return [guard] {
        if (guard) {
            // The timer is stopped before deleteLater so a pending timeout cannot still fire
            // before the deletion happens.
            guard->stop();
            guard->deleteLater();
        }
    };
}

} // namespace

Headlines::Headlines(QObject *parent) : QObject(parent) {}

// Both pending waits are stopped first so no timer callback runs against this object while it is
// being destroyed.
Headlines::~Headlines()
{
    stopRotation();
    callOffRetry();
    delete m_query;
}

// Acts only while a retry wait is pending. The member is cleared by exchange before the stopper
// runs, and the cache is then told to cancel queries under key().
void Headlines::callOffRetry()
{
    if (!m_stopRetry)
        return;
    std::exchange(m_stopRetry, nullptr)();
    if (m_core)
        m_core->cache()->cancelQueries(key());
}

QJsonArray Headlines::key()
{
    return {QStringLiteral("headlines")};
}

int Headlines::retryDelayMs(int k)
{
    // k is clamped to 0..30 so the 64-bit shift cannot overflow. k=0 gives 1000, k=2 gives 4000,
    // and k=5 gives 32000, which is capped to 30000; a negative k gives 1000.
    return int(std::min<qint64>(1000LL << std::clamp(k, 0, 30), 30000));
}

std::function<void()> Headlines::startTimer(int ms, std::function<void()> fire)
{
    // Injected timers from setTimers replace Qt's, so tests can control when waits end.
    if (m_timers)
        return m_timers(ms, std::move(fire));
    return qtTimer(this, ms, std::move(fire));
}

void Headlines::setCore(client::ClientCore *core)
{
    // Setting the same core does nothing; otherwise the old retry wait and the old query are
    // dropped before the switch.
    if (m_core == core)
        return;
    callOffRetry();
    delete m_query;
    m_query = nullptr;
    m_core = core;
    if (m_core) {
        // Each attempt asks the service once; a failure waits 1, 2, then 4 s before the next. The
        // waits run on this strip's timers: a strip that goes while one runs calls its fetch off.
        QPointer<client::ClientCore> guard(core);
        QPointer<Headlines> self(this);
        client::QueryFetcher fetcher = [guard, self]() -> QFuture<client::QueryResult> {
            client::Deferred<client::QueryResult> out;
            // The attempt function holds only a weak reference to itself. The strong reference
            // `again` travels in the reply and timer callbacks, so the chain stays alive only
            // while a request or a wait is outstanding.
            auto attempt = std::make_shared<std::function<void(int)>>();
            *attempt = [guard, self, out, weak = std::weak_ptr(attempt)](int k) {
                const auto again = weak.lock();
                // A core that is gone, a core without an api, or a released chain each resolve the
                // future with the fetch failure at once.
                if (!guard || !guard->api() || !again) {
                    out.resolve(client::QueryResult(fail(kFetchFailed)));
                    return;
                }
                client::replyList(guard,
                                  guard->api()->apiGet(QStringLiteral("/api/news/top-headlines")),
                                  QStringLiteral("articles"), kFetchFailed)
                    .then(guard, [self, out, again, k](const Result<QJsonArray> &articles) {
                        if (articles) {
                            out.resolve(client::QueryResult(QJsonValue(*articles)));
                        } else if (k >= kRetries || !self) {
                            out.resolve(client::QueryResult(fail(articles.error())));
                        } else {
                            // The stopper is stored so callOffRetry and the destructor can cancel
                            // the wait. The callback clears it before starting the next attempt.
                            self->m_stopRetry = self->startTimer(retryDelayMs(k), [self, again, k] {
                                if (self)
                                    self->m_stopRetry = nullptr;
                                (*again)(k + 1);
                            });
                        }
                    });
            };
            (*attempt)(0);
            return out.future();
        };
        // The query's own retry is 0 because retries happen inside the fetcher. Data stays fresh
        // for kFreshMs (24 h) and is evicted after the same idle time.
        m_query = new client::Query(
            m_core->cache(), key(), std::move(fetcher),
            client::QueryOptions{.staleTimeMs = kFreshMs, .retry = 0, .idleEvictionMs = kFreshMs},
            this);
        connect(m_query, &client::Query::changed, this, &Headlines::onQueryChanged);
    }
    // Runs even without a core, which clears the articles and stops rotation.
    onQueryChanged();
    emit coreChanged();
}

void Headlines::onQueryChanged()
{
    const auto value = m_query ? m_query->value() : std::nullopt;
    const QJsonArray articles = value ? value->toArray() : QJsonArray();
    // articlesChanged is always emitted because loading may have changed. currentChanged fires
    // only when the contents differ. Rotation restarts only when the count changes, so a refresh
    // with the same count keeps the current wait.
    const bool countChanged = articles.size() != m_articles.size();
    const bool changed = articles != m_articles;
    m_articles = articles;
    emit articlesChanged();
    if (changed)
        emit currentChanged();
    if (countChanged)
        restartRotation();
}

bool Headlines::loading() const
{
    return m_query && m_query->loading();
}

int Headlines::current() const
{
    // The index is reduced modulo the count, so a stale index stays in range: index 4 with a list
    // shrunk to 3 shows article 1.
    return m_articles.isEmpty() ? 0 : int(m_index % m_articles.size());
}

QJsonObject Headlines::article() const
{
    return m_articles.isEmpty() ? QJsonObject() : m_articles.at(current()).toObject();
}

QString Headlines::title() const
{
    return article().value(QLatin1String("title")).toString();
}

QString Headlines::description() const
{
    return article().value(QLatin1String("description")).toString();
}

QString Headlines::url() const
{
    return article().value(QLatin1String("url")).toString();
}

QString Headlines::picture() const
{
    if (m_articles.isEmpty())
        return {};
    const QString picture = article().value(QLatin1String("urlToImage")).toString();
    // An empty or missing urlToImage falls back to the bundled logo.
    return picture.isEmpty() ? QString::fromLatin1(kFallbackPicture) : picture;
}

void Headlines::setHovered(bool hovered)
{
    if (m_hovered == hovered)
        return;
    m_hovered = hovered;
    // Entering stops the rotation; leaving starts a new full wait.
    restartRotation();
    emit hoveredChanged();
}

void Headlines::stopRotation()
{
    if (m_stopRotation)
        std::exchange(m_stopRotation, nullptr)();
}

void Headlines::restartRotation()
{
    stopRotation();
    // No timer runs while there is nothing to show or while the pointer is over the strip.
    if (m_articles.isEmpty() || m_hovered)
        return;
    m_stopRotation = startTimer(kRotationMs, [this] {
        // The timer has already fired, so its stopper is dropped before advance() restarts the
        // rotation.
        m_stopRotation = nullptr;
        advance();
    });
}

void Headlines::advance()
{
    if (!m_articles.isEmpty()) {
        // The index wraps around: with 3 articles, index 2 goes to 0.
        m_index = (m_index + 1) % int(m_articles.size());
        emit currentChanged();
    }
    restartRotation();
}

void Headlines::openArticle()
{
    const QString address = url();
    if (address.isEmpty())
        return;
    // Opening the article needs a core, that core's page, and the page's services; a missing link
    // in that chain is logged and nothing opens.
    host::PageServices *services = m_core && m_core->page() ? m_core->page()->services() : nullptr;
    if (!services) {
        qCWarning(lcNews).noquote() << "Failed to open article:"
                                    << "no desktop services";
        return;
    }
    if (!services->openUrl(address))
        qCWarning(lcNews).noquote() << "Failed to open article:"
                                    << "the system could not open" << address;
}

} // namespace tolvan::windows
