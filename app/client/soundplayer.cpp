#include "soundplayer.h"

#include "featureslog.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "settingsmirror.h"

#include <algorithm>
#include <cmath>
#include <QAudioOutput>
#include <QMediaPlayer>
#include <QTimer>

namespace tolvan::client {

namespace {

class MediaSoundElement : public SoundElement
{
public:
    MediaSoundElement(const QUrl &source, std::function<void(const QString &)> onRefused)
    {
        m_output = new QAudioOutput(&m_player);
        m_player.setAudioOutput(m_output);
        QObject::connect(&m_player, &QMediaPlayer::errorOccurred, &m_player,
                         [onRefused = std::move(onRefused)](
                             QMediaPlayer::Error, const QString &text) { onRefused(text); });
        m_player.setSource(source);
    }

    Status restart(double volume) override
    {
        m_output->setVolume(float(volume));
        m_player.setPosition(0);
        m_player.play();
        return {};
    }

private:
    QMediaPlayer m_player;
    QAudioOutput *m_output = nullptr;
};

class MediaSoundBackend : public SoundBackend
{
public:
    Result<std::shared_ptr<SoundElement>>
    createElement(const QUrl &source, std::function<void(const QString &)> onRefused) override
    {
        if (!source.isValid())
            return fail(QStringLiteral("invalid sound address"));
        return std::shared_ptr<SoundElement>(
            std::make_shared<MediaSoundElement>(source, std::move(onRefused)));
    }
};

host::NotificationSettings notificationsOf(const SettingsMirror *settings)
{
    return settings ? settings->notifications() : host::NotificationSettings{};
}

double unitRange(double v)
{
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

} // namespace

std::unique_ptr<SoundBackend> makeMediaSoundBackend()
{
    return std::make_unique<MediaSoundBackend>();
}

SoundPlayer::SoundPlayer(host::PageContext *page, SettingsMirror *settings, QObject *parent)
    : SoundPlayer(page, settings, makeMediaSoundBackend(), parent)
{
}

SoundPlayer::SoundPlayer(host::PageContext *page, SettingsMirror *settings,
                         std::unique_ptr<SoundBackend> backend, QObject *parent)
    : QObject(parent), m_page(page), m_settings(settings), m_backend(std::move(backend))
{
    m_delay = [](std::chrono::milliseconds wait, QObject *context, std::function<void()> then) {
        QTimer::singleShot(wait, context, std::move(then));
    };
    if (!m_page) {
        qCWarning(lcUi).noquote() << "Failed to set up sound event listener:"
                                  << "no host";
        return;
    }
    connect(m_page, &host::PageContext::hostEvent, this, &SoundPlayer::onHostEvent);
    m_initialized = true;
}

SoundPlayer::~SoundPlayer() = default;

void SoundPlayer::onHostEvent(const QString &name, const QJsonValue &payload)
{
    if (name != u"play-sound")
        return;
    // Payloads are taken as they come: a missing volume plays silently.
    playAudioFile(payload[QLatin1String("soundFile")].toString(),
                  payload[QLatin1String("volume")].toDouble(0.0));
}

QFuture<Status> SoundPlayer::requestSound(const QString &soundType)
{
    if (!m_page)
        return QtFuture::makeReadyFuture(Status(fail(QStringLiteral("no host"))));
    const QJsonObject args{
        {QStringLiteral("soundType"), soundType},
        {QStringLiteral("volume"), notificationsOf(m_settings).soundVolume / 100.0}};
    return m_page->invoke(QStringLiteral("play_sound"), args)
        .then(this, [](const host::CommandResult &r) -> Status {
            if (!r)
                return Error{r.error()};
            return {};
        });
}

QFuture<Status> SoundPlayer::play(const QString &soundType)
{
    if (!notificationsOf(m_settings).soundEnabled)
        return QtFuture::makeReadyFuture(Status());
    return requestSound(soundType).then(this, [soundType](const Status &s) {
        if (!s)
            qCWarning(lcUi).noquote()
                << QStringLiteral("Failed to play sound %1:").arg(soundType) << s.error();
        return s;
    });
}

QFuture<void> SoundPlayer::previewSound(const QString &soundType)
{
    return requestSound(soundType).then(this, [soundType](const Status &s) {
        if (!s)
            qCWarning(lcUi).noquote()
                << QStringLiteral("Failed to preview sound %1:").arg(soundType) << s.error();
    });
}

void SoundPlayer::playAudioFile(const QString &soundFile, double volume)
{
    const host::NotificationSettings notifications = notificationsOf(m_settings);
    if (!notifications.soundEnabled)
        return;
    std::shared_ptr<SoundElement> element = m_elements.value(soundFile);
    if (!element) {
        if (!m_backend) {
            qCWarning(lcUi).noquote()
                << QStringLiteral("Error playing sound %1:").arg(soundFile) << "no audio backend";
            return;
        }
        // Sound files are embedded assets ("sounds/nudge.mp3" → qrc:/sounds/nudge.mp3).
        const QUrl source(QStringLiteral("qrc:/") + soundFile);
        auto created = m_backend->createElement(source, [soundFile](const QString &reason) {
            qCWarning(lcUi).noquote()
                << QStringLiteral("Failed to play sound %1:").arg(soundFile) << reason;
        });
        if (!created) {
            qCWarning(lcUi).noquote()
                << QStringLiteral("Error playing sound %1:").arg(soundFile) << created.error();
            return;
        }
        element = *created;
        m_elements.insert(soundFile, element);
    }
    const double level = unitRange(volume) * std::clamp(notifications.soundVolume, 0, 100) / 100.0;
    if (auto started = element->restart(level); !started)
        qCWarning(lcUi).noquote() << QStringLiteral("Failed to play sound %1:").arg(soundFile)
                                  << started.error();
}

void SoundPlayer::setLoopingSoundType(const QString &type)
{
    if (type == m_loopingSoundType)
        return;
    m_loopingSoundType = type;
    emit loopingSoundTypeChanged();
}

void SoundPlayer::startLooping(const QString &soundType, int intervalMs)
{
    stopLooping();
    const quint64 generation = ++m_loopGeneration;
    setLoopingSoundType(soundType);
    const std::chrono::milliseconds interval(std::max(0, intervalMs));
    play(soundType).then(this, [this, generation, soundType, interval](const Status &s) {
        if (!s)
            qCWarning(lcUi).noquote()
                << QStringLiteral("Failed to play looping sound %1:").arg(soundType) << s.error();
        scheduleNext(generation, soundType, interval);
    });
}

void SoundPlayer::scheduleNext(quint64 generation, const QString &soundType,
                               std::chrono::milliseconds interval)
{
    if (generation != m_loopGeneration)
        return;
    m_delay(interval, this, [this, generation, soundType, interval] {
        if (generation != m_loopGeneration)
            return; // ended or replaced during the wait
        play(soundType).then(this, [this, generation, soundType, interval](const Status &s) {
            if (!s) {
                qCWarning(lcUi).noquote()
                    << QStringLiteral("Failed to play looping sound %1:").arg(soundType)
                    << s.error();
                if (generation == m_loopGeneration) {
                    ++m_loopGeneration;
                    setLoopingSoundType({});
                }
                return;
            }
            scheduleNext(generation, soundType, interval);
        });
    });
}

void SoundPlayer::stopLooping()
{
    ++m_loopGeneration;
    setLoopingSoundType({});
}

} // namespace tolvan::client
