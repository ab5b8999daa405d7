// SPDX-License-Identifier: GPL-3.0-or-later
#include "soundplayer.h"

#include "featureslog.h"
#include "hostapp.h"
#include "pagecontext.h"
#include "settingsmirror.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <QAudioDecoder>
#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#ifdef TOLVAN_HAVE_MPG123
#include <mpg123.h>
#endif

namespace tolvan::client {

namespace {

#ifdef TOLVAN_HAVE_MPG123
// Outcome of decodeMp3: an empty `error` means `samples` holds interleaved 16-bit PCM described by
// `format`.
struct Pcm
{
    QByteArray samples;
    QAudioFormat format;
    QString error;
};

/// Decodes a whole MP3 file to 16-bit samples at the file's own rate and channel count.
Pcm decodeMp3(const QByteArray &file)
{
    Pcm out;
    int err = MPG123_OK;
    // Owned with mpg123_delete as deleter, so the handle is freed on every return path.
    std::unique_ptr<mpg123_handle, decltype(&mpg123_delete)> mh(mpg123_new(nullptr, &err),
                                                                &mpg123_delete);
    if (!mh) {
        out.error = QStringLiteral("cannot decode: %1").arg(QString::fromUtf8(mpg123_plain_strerror(err)));
        return out;
    }
    const long *rates = nullptr;
    size_t rateCount = 0;
    // Clears the accepted outputs, then allows each rate mpg123 reports, mono or stereo, but only
    // signed 16-bit; that is why the format set below is Int16.
    mpg123_rates(&rates, &rateCount);
    mpg123_format_none(mh.get());
    for (size_t i = 0; i < rateCount; ++i)
        mpg123_format(mh.get(), rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    // Feed mode: the whole file is handed over in the first mpg123_decode call, and the later
    // calls only drain output.
    if (mpg123_open_feed(mh.get()) != MPG123_OK) {
        out.error = QStringLiteral("cannot decode: %1").arg(QString::fromUtf8(mpg123_strerror(mh.get())));
        return out;
    }
    // Output buffer of 64 KiB reused by each call; the bytes written are reported in `done`.
    QByteArray chunk(64 * 1024, Qt::Uninitialized);
    size_t done = 0;
    int ret = mpg123_decode(mh.get(), reinterpret_cast<const unsigned char *>(file.constData()),
                            size_t(file.size()), reinterpret_cast<unsigned char *>(chunk.data()),
                            size_t(chunk.size()), &done);
    for (;;) {
        // Reported before the first samples. A 44.1 kHz stereo file gives 44100 Hz, 2 channels,
        // Int16, that is 44100 × 2 × 2 = 176400 bytes per second of sound.
        if (ret == MPG123_NEW_FORMAT) {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat(mh.get(), &rate, &channels, &encoding);
            if (!out.samples.isEmpty() && (rate != out.format.sampleRate() ||
                                           channels != out.format.channelCount()))
                break; // a stream that changes its format midway: keep what came before
            out.format.setSampleRate(int(rate));
            out.format.setChannelCount(channels);
            out.format.setSampleFormat(QAudioFormat::Int16);
        }
        // Bytes produced along with a status are kept before that status is acted on.
        out.samples.append(chunk.constData(), qsizetype(done));
        if (ret == MPG123_ERR) {
            out.error = QStringLiteral("cannot decode: %1").arg(QString::fromUtf8(mpg123_strerror(mh.get())));
            return out;
        }
        // NEED_MORE means all input has been used, since nothing more is fed; DONE is the end of
        // the stream.
        if (ret == MPG123_NEED_MORE || ret == MPG123_DONE)
            break; // all of the file went in and came out
        // No new input, only a fresh output chunk for what the decoder still holds.
        ret = mpg123_decode(mh.get(), nullptr, 0, reinterpret_cast<unsigned char *>(chunk.data()),
                            size_t(chunk.size()), &done);
    }
    // A file without frames ends with no samples or no format and is reported as an error.
    if (out.samples.isEmpty() || !out.format.isValid())
        out.error = QStringLiteral("no audio in the file");
    return out;
}
#endif

/// A sound file decoded once per process to PCM; every window's element for that file shares it.
/// Decoding starts when it is first asked for; the decoder goes as soon as it is done.
class DecodedSound
{
public:
    // Keyed by URL with weak references: while any element holds a sound, a request for the same
    // URL gets it, so two windows asking for qrc:/sounds/nudge.mp3 share one decode. Once the last
    // holder drops it the entry expires, and the next request decodes again and overwrites the
    // stale entry.
    static std::shared_ptr<DecodedSound> of(const QUrl &source)
    {
        static QHash<QUrl, std::weak_ptr<DecodedSound>> decoded;
        if (auto known = decoded.value(source).lock())
            return known;
        // The constructor is private, hence `new`; each instance thus lives in a shared_ptr, which
        // the weak cache relies on.
        auto sound = std::shared_ptr<DecodedSound>(new DecodedSound);
        decoded.insert(source, sound);
        sound->start(source);
        return sound;
    }

    bool ready() const { return m_ready; }
    const QString &error() const { return m_error; }
    const QByteArray &pcm() const { return m_pcm; }
    const QAudioFormat &format() const { return m_format; }

    /// Runs `then` once decoding has ended (at once when it has), unless `context` is gone.
    void whenDone(QObject *context, std::function<void()> then)
    {
        // Finished means ready or failed; waiters added after that run at once.
        if (m_ready || !m_error.isEmpty())
            then();
        else
            m_waiting.append({QPointer<QObject>(context), std::move(then)});
    }

    // Members are destroyed in reverse order, which would destroy m_file before m_decoder; the
    // decoder may read the embedded file through that device, so it is reset first.
    ~DecodedSound()
    {
        // The decoder goes first: it may still be reading the embedded file.
        m_decoder.reset();
    }

private:
    DecodedSound() = default;

    void start(const QUrl &source)
    {
#ifdef TOLVAN_HAVE_MPG123
        // Only .mp3 paths take this route, and only when mpg123 is built in; everything else goes
        // through QAudioDecoder below.
        if (source.path().endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive)) {
            // A qrc URL maps to the ":" resource prefix: qrc:/sounds/nudge.mp3 becomes
            // :/sounds/nudge.mp3.
            QFile file(source.scheme() == QLatin1String("qrc") ? QLatin1Char(':') + source.path()
                                                               : source.toLocalFile());
            if (!file.open(QIODevice::ReadOnly)) {
                m_error = QStringLiteral("cannot open %1").arg(source.toString());
                return;
            }
            // Decoded off the main thread; the result comes back to it, unless this sound has
            // gone by then.
            QPointer<QObject> context(m_context.get());
            // The bytes are read here and moved into the task, so the worker thread never touches
            // the file.
            QThreadPool::globalInstance()->start([context, bytes = file.readAll(), this] {
                Pcm pcm = decodeMp3(bytes);
                // Posted to the application object, so it runs on the main thread; the QPointer to
                // m_context turns null when this sound is destroyed, and then `this` is not
                // touched.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [context, pcm, this] {
                    if (!context)
                        return;
                    m_pcm = pcm.samples;
                    m_format = pcm.format;
                    finish(pcm.error);
                });
            });
            return;
        }
#endif
        // Asks for 44.1 kHz stereo 16-bit; each buffer still reports its own format, and that is
        // what gets stored.
        m_decoder = std::make_unique<QAudioDecoder>();
        QAudioFormat wanted;
        wanted.setSampleRate(44100);
        wanted.setChannelCount(2);
        wanted.setSampleFormat(QAudioFormat::Int16);
        m_decoder->setAudioFormat(wanted);
        if (source.scheme() == QLatin1String("qrc")) {
            // The decoder reads embedded files through a device.
            m_file = std::make_unique<QFile>(QLatin1Char(':') + source.path());
            if (!m_file->open(QIODevice::ReadOnly)) {
                m_error = QStringLiteral("cannot open %1").arg(source.toString());
                return;
            }
            // The device has to stay open while the decoder may read it; finish and the destructor
            // keep it alive until the decoder is gone.
            m_decoder->setSourceDevice(m_file.get());
        } else {
            m_decoder->setSource(source);
        }
        QAudioDecoder *decoder = m_decoder.get();
        // The decoder is the context of these connections, so they end when it is deleted.
        QObject::connect(decoder, &QAudioDecoder::bufferReady, decoder, [this, decoder] {
            const QAudioBuffer buffer = decoder->read();
            if (!buffer.isValid())
                return;
            m_format = buffer.format();
            m_pcm.append(buffer.constData<char>(), buffer.byteCount());
        });
        // A decode that ends without any buffer counts as a failure.
        QObject::connect(decoder, &QAudioDecoder::finished, decoder, [this] {
            if (m_pcm.isEmpty())
                finish(QStringLiteral("no audio in the file"));
            else
                finish({});
        });
        QObject::connect(decoder, qOverload<QAudioDecoder::Error>(&QAudioDecoder::error), decoder,
                         [this, decoder](QAudioDecoder::Error) {
                             // Falls back to a fixed text when the decoder gives no message.
                             finish(decoder->errorString().isEmpty()
                                        ? QStringLiteral("cannot decode")
                                        : decoder->errorString());
                         });
        m_decoder->start();
    }

    void finish(const QString &error)
    {
        // Only the first outcome counts, so an error followed by finished, or the reverse, settles
        // once.
        if (m_ready || !m_error.isEmpty())
            return;
        m_error = error;
        m_ready = error.isEmpty();
        // The decoder is not needed any more; it goes after the signal that got here.
        if (QAudioDecoder *decoder = m_decoder.release()) {
            // Deleted later because finish runs inside the decoder's own signal; the file is
            // deleted only once the decoder is destroyed, since the decoder may still read from
            // it.
            decoder->deleteLater();
            if (m_file) {
                QFile *file = m_file.release();
                QObject::connect(decoder, &QObject::destroyed, [file] { delete file; });
            }
        }
        // The list is taken before the callbacks run; whenDone calls made from them see the
        // finished state and run at once. Waiters whose context is gone are skipped.
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &[context, then] : waiting)
            if (context)
                then();
    }

    // Its QPointer is what the posted mp3 result checks before touching this object.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>(); // receives a decoded file
    std::unique_ptr<QAudioDecoder> m_decoder;
    std::unique_ptr<QFile> m_file;
    QByteArray m_pcm;
    QAudioFormat m_format;
    bool m_ready = false;
    QString m_error;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_waiting;
};

/// Plays the decoded sound through a fresh audio sink each time: a sink that played to its end is
/// stopped (its stream goes back to the sound server), and a restart stops the one still playing.
/// No player state is carried from one play to the next.
class MediaSoundElement : public SoundElement
{
public:
    MediaSoundElement(const QUrl &source, std::function<void(const QString &)> onRefused)
        : m_sound(DecodedSound::of(source)), m_onRefused(std::move(onRefused))
    {
        // m_context is the context, so the callback is skipped if the element goes before decoding
        // ends. Only the latest pending volume plays: restart(0.3) then restart(0.6) during
        // decoding plays once, at 0.6.
        m_sound->whenDone(&m_context, [this] {
            if (!m_sound->error().isEmpty())
                m_onRefused(m_sound->error());
            else if (m_pendingVolume)
                (void)start(*std::exchange(m_pendingVolume, std::nullopt));
        });
    }

    ~MediaSoundElement() override { stop(); }

    Status restart(double volume) override
    {
        // A failed decode fails every restart; its reason has already gone to m_onRefused.
        if (!m_sound->error().isEmpty())
            return fail(m_sound->error());
        if (!m_sound->ready()) {
            m_pendingVolume = volume; // plays as soon as the file is decoded
            return {};
        }
        return start(volume);
    }

private:
    Status start(double volume)
    {
        // Stopping first lets a restart cut off a sound that is still playing.
        stop();
        const QAudioDevice device = QMediaDevices::defaultAudioOutput();
        if (device.isNull()) {
            m_onRefused(QStringLiteral("no audio output"));
            return fail(QStringLiteral("no audio output"));
        }
        // The buffer and the sink are children of m_context, so at the latest they go with the
        // element.
        m_buffer = new QBuffer(&m_context);
        m_buffer->setData(m_sound->pcm());
        m_buffer->open(QIODevice::ReadOnly);
        m_sink = new QAudioSink(device, m_sound->format(), &m_context);
        m_sink->setVolume(volume);
        QAudioSink *sink = m_sink;
        QObject::connect(
            sink, &QAudioSink::stateChanged, &m_context, [this, sink](QAudio::State state) {
                // Idle means the buffer has played out; stopping returns the stream and moves the
                // sink to StoppedState with no error, which is not reported.
                if (state == QAudio::IdleState) {
                    sink->stop(); // played to the end
                } else if (state == QAudio::StoppedState && sink->error() != QAudio::NoError &&
                           sink->error() != QAudio::UnderrunError && sink == m_sink) {
                    // Reported only for a real error on the current sink; underruns are left
                    // alone.
                    m_onRefused(QStringLiteral("audio output error %1").arg(int(sink->error())));
                }
            });
        sink->start(m_buffer);
        return {};
    }

    void stop()
    {
        if (m_sink) {
            QAudioSink *sink = std::exchange(m_sink, nullptr);
            // Disconnected before stop so the stop's own state change never reaches the handler;
            // both objects are deleted later, through the event loop.
            sink->disconnect(&m_context);
            sink->stop();
            sink->deleteLater();
        }
        if (m_buffer)
            std::exchange(m_buffer, nullptr)->deleteLater();
    }

    std::shared_ptr<DecodedSound> m_sound;
    std::function<void(const QString &)> m_onRefused;
    QObject m_context; // owns the sink and buffer; its connections end with the element
    QAudioSink *m_sink = nullptr;
    QBuffer *m_buffer = nullptr;
    std::optional<double> m_pendingVolume;
};

class MediaSoundBackend : public SoundBackend
{
public:
    Result<std::shared_ptr<SoundElement>>
    createElement(const QUrl &source, std::function<void(const QString &)> onRefused) override
    {
        // An invalid URL is refused before anything is decoded.
        if (!source.isValid())
            return fail(QStringLiteral("invalid sound address"));
        return std::shared_ptr<SoundElement>(
            std::make_shared<MediaSoundElement>(source, std::move(onRefused)));
    }
};

host::NotificationSettings notificationsOf(const SettingsMirror *settings)
{
    // Without a mirror the default notification settings apply.
    return settings ? settings->notifications() : host::NotificationSettings{};
}

double unitRange(double v)
{
    // NaN and infinities become 0 and the rest is clamped: 1.4 gives 1.0, -0.2 gives 0.0.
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
    // The default delay is a single-shot timer bound to `context`, so a wait ends unrun if that
    // object is destroyed.
    m_delay = [](std::chrono::milliseconds wait, QObject *context, std::function<void()> then) {
        QTimer::singleShot(wait, context, std::move(then));
    };
    if (!m_page) {
        qCWarning(lcUi).noquote() << "Failed to set up sound event listener:"
                                  << "no host";
        return;
    }
    // Queued, so sound requests from the host are played from the event loop; without a host
    // object no listener is connected.
    if (host::HostApp *host = m_page->host())
        connect(&host->events(), &host::HostEvents::soundRequested, this,
                &SoundPlayer::playAudioFile, Qt::QueuedConnection);
    m_initialized = true;
}

SoundPlayer::~SoundPlayer() = default;

QFuture<Status> SoundPlayer::requestSound(const QString &soundType)
{
    // Fails at once without a page; otherwise the host plays the sound with soundVolume as a
    // fraction, so 80 becomes 0.8.
    if (!m_page)
        return QtFuture::makeReadyFuture(Status(fail(QStringLiteral("no host"))));
    // The answer comes back on this object's thread, as the command's did.
    return m_page->calls()
        .playSound(soundType, notificationsOf(m_settings).soundVolume / 100.0)
        .then(this, [](const Status &r) { return r; });
}

QFuture<Status> SoundPlayer::play(const QString &soundType)
{
    // With sound disabled the future succeeds without asking the host, so a loop keeps ticking
    // silently.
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
    // Unlike play, this ignores soundEnabled; a failure is only logged, as the void future carries
    // no status.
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
    // One element per file name, made on first use and kept; a failed creation is not stored, so
    // the next request tries again.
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
    // Example: volume 0.5 and soundVolume 80 give 0.5 × 80 / 100 = 0.4; volume 2 and soundVolume
    // 150 are clamped to 1 and 100, giving 1.0.
    const double level = unitRange(volume) * std::clamp(notifications.soundVolume, 0, 100) / 100.0;
    if (auto started = element->restart(level); !started)
        qCWarning(lcUi).noquote() << QStringLiteral("Failed to play sound %1:").arg(soundFile)
                                  << started.error();
}

void SoundPlayer::setLoopingSoundType(const QString &type)
{
    // Emits only when the type really changes.
    if (type == m_loopingSoundType)
        return;
    m_loopingSoundType = type;
    emit loopingSoundTypeChanged();
}

void SoundPlayer::startLooping(const QString &soundType, int intervalMs)
{
    stopLooping();
    // Each loop owns one generation value; any later bump, from stop, a new loop or a failure,
    // makes its pending steps return.
    const quint64 generation = ++m_loopGeneration;
    setLoopingSoundType(soundType);
    // Negative intervals become 0, so the next play follows right after each answer.
    const std::chrono::milliseconds interval(std::max(0, intervalMs));
    // The first play goes out at once; its failure is logged, but the loop is scheduled anyway.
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
    // Checked before the timer is armed and again after the wait: stopLooping during a wait moves
    // the generation from 5 to 6, and the step holding 5 returns without playing.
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
                // A failure after the first play ends the loop, but only if it is still current,
                // so a newer loop is not cleared.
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
    // Any pending step sees a newer generation and returns, whether it is waiting on the delay or
    // on a play's answer.
    ++m_loopGeneration;
    setLoopingSoundType({});
}

} // namespace tolvan::client
