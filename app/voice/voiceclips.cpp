// SPDX-License-Identifier: GPL-3.0-or-later
#include "voiceclips.h"

#include "apiclient.h"
#include "chatlog.h"
#include "chatwindow.h"
#include "clipplayback.h"
#include "clientcore.h"
#include "conversations.h"
#include "formpost.h"
#include "pagecontext.h"
#include "querycache.h"

#include <cmath>
#include <QDateTime>
#include <QFileInfo>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tolvan::chat {

namespace voice {

QString timeText(double seconds)
{
    // A value that is not a number, is infinite or is negative gives "0:00".
    if (!std::isfinite(seconds) || seconds < 0)
        return QStringLiteral("0:00");
    const qint64 whole = qint64(std::floor(seconds));
    // Seconds are floored and minutes are not wrapped: 125.7 gives "2:05" and 3600 gives "60:00".
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

} // namespace voice

namespace {

/// The host's microphone recorder, reached through the window's page.
class HostRecordingSource : public RecordingSource
{
public:
    // Holds the window through a QPointer, so once the window is deleted, services() returns null.
    explicit HostRecordingSource(QPointer<ChatWindow> chat) : m_chat(std::move(chat)) {}
    // True when the system lists any audio input device.
    bool available() const override { return !QMediaDevices::audioInputs().isEmpty(); }
    QString start() override
    {
        host::PageServices *services = this->services();
        if (!services)
            return QStringLiteral("Failed to start recording: no recorder in this window");
        // An empty text means the recording started; open() treats any other text as the reason it
        // failed.
        return services->startRecording();
    }
    Result<QString> stop() override
    {
        host::PageServices *services = this->services();
        if (!services)
            return fail(QStringLiteral("Failed to stop recording: no recorder in this window"));
        const QVariantMap out = services->stopRecording();
        // An "error" entry wins over the "path", whatever the path holds.
        if (out.contains(QStringLiteral("error")))
            return fail(out.value(QStringLiteral("error")).toString());
        return out.value(QStringLiteral("path")).toString();
    }

private:
    host::PageServices *services() const
    {
        // Any missing link (the window, a page that is a PageContext, or its services) gives null,
        // which start and stop report as errors.
        auto *page = m_chat ? qobject_cast<host::PageContext *>(m_chat->page()) : nullptr;
        return page ? page->services() : nullptr;
    }
    QPointer<ChatWindow> m_chat;
};

// Without the reason's own "Failed to … recording: " prefix, which the recorder's texts carry.
QString reasonOf(const QString &error, const QString &prefix)
{
    // E.g. "Failed to start recording: busy" becomes "busy", so the caller adds the prefix back
    // only once.
    return error.startsWith(prefix) ? error.mid(prefix.size()) : error;
}

} // namespace

VoiceRecorder::VoiceRecorder(QObject *parent) : QObject(parent)
{
    // The ticker fires each second while recording; voice::tick works out the next elapsed value.
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &VoiceRecorder::tick);
}

VoiceRecorder::~VoiceRecorder()
{
    // The host's recorder is told to stop so that it does not go on after this object is gone; the
    // outcome is ignored.
    if (m_recording && m_source)
        (void)m_source->stop();
}

void VoiceRecorder::setChat(ChatWindow *chat)
{
    if (!followChat(m_chat, chat, this, &VoiceRecorder::availableChanged))
        return;
    // The host source is made only once; a source already set through setSource, as in tests, is
    // kept.
    if (!m_source)
        m_source = std::make_unique<HostRecordingSource>(m_chat);
    emit chatChanged();
    emit availableChanged();
}

void VoiceRecorder::setSource(std::unique_ptr<RecordingSource> source)
{
    m_source = std::move(source);
    emit availableChanged();
}

bool VoiceRecorder::available() const
{
    // Recording needs a chat with a core, not blocked, with a conversation; open() refuses while
    // this is false.
    return m_chat && m_chat->core() && !m_chat->blocked() && !m_chat->conversationId().isEmpty();
}

void VoiceRecorder::setError(const QString &error)
{
    m_error = error;
    emit changed();
}

void VoiceRecorder::open()
{
    if (shown() || !available() || !m_source)
        return;
    // A missing microphone is reported before any state changes, so the phase stays as it was.
    if (!m_source->available()) {
        qCWarning(lcChat) << "Microphone access not available in this environment";
        setError(QStringLiteral("No microphone was found"));
        return;
    }
    m_error.clear();
    // The phase, the elapsed time and the previous clip are reset before the host is asked to
    // start.
    m_phase = QStringLiteral("recording");
    m_elapsed = 0;
    m_clipPath.clear();
    m_position = 0;
    m_length = 0;
    // A recording the host may still run from before is ended first; its outcome does not matter.
    (void)m_source->stop();
    const QString failure = m_source->start();
    if (!failure.isEmpty()) {
        qCWarning(lcChat).noquote() << "Failed to start recording:" << failure;
        setError(QStringLiteral("Failed to start recording: ") +
                 reasonOf(failure, QStringLiteral("Failed to start recording: ")));
        return;
    }
    // Only a started recording sets m_recording and starts the ticker.
    m_recording = true;
    m_ticker.start();
    emit changed();
}

void VoiceRecorder::tick()
{
    if (!m_recording)
        return;
    // voice::tick gives the next elapsed value and whether to stop; stopping ends the recording
    // just as a stop press would.
    const voice::Tick next = voice::tick(m_elapsed);
    m_elapsed = next.elapsed;
    emit changed();
    if (next.stop)
        stop();
}

void VoiceRecorder::stop()
{
    // Only the recording phase can be stopped; the ticker halts before the checks below, so a
    // failed stop no longer counts time.
    if (m_phase != QLatin1String("recording"))
        return;
    m_ticker.stop();
    qCInfo(lcChat) << "Stopping recording...";
    if (!m_recording || !m_source) {
        setError(QStringLiteral("Failed to stop recording: nothing is being recorded"));
        return;
    }
    m_recording = false;
    const Result<QString> path = m_source->stop();
    if (!path) {
        qCWarning(lcChat).noquote() << "Failed to stop recording:" << path.error();
        setError(QStringLiteral("Failed to stop recording: ") +
                 reasonOf(path.error(), QStringLiteral("Failed to stop recording: ")));
        return;
    }
    const QFileInfo file(*path);
    // A missing or empty file counts as nothing recorded; in that case the phase stays
    // "recording".
    if (!file.isFile() || file.size() == 0) {
        qCWarning(lcChat).noquote() << "Failed to stop recording:"
                                    << "no sound was recorded";
        setError(QStringLiteral("Failed to stop recording: no sound was recorded"));
        return;
    }
    qCInfo(lcChat).noquote() << "Recording stopped:" << *path;
    m_clipPath = *path;
    m_phase = QStringLiteral("stopped");
    m_position = 0;
    m_length = 0;
    ensurePlayer();
    // A clip that fails to load is only logged; the phase is still "stopped" and the recording is
    // kept for sending.
    if (const QString why = m_player->load(m_clipPath); !why.isEmpty())
        qCWarning(lcChat).noquote() << "Failed to play audio:" << why;
    m_length = m_player->length();
    emit changed();
}

void VoiceRecorder::ensurePlayer()
{
    if (m_player)
        return;
    // Made once and owned as a child; each change of the player is mirrored into m_length,
    // m_position and m_playing, which timeText and fill read.
    m_player = new ClipPlayback(this);
    connect(m_player, &ClipPlayback::changed, this, [this] {
        m_length = m_player->length();
        m_position = m_player->position();
        m_playing = m_player->isPlaying();
        emit changed();
    });
    connect(m_player, &ClipPlayback::failed, this, [this](const QString &why) {
        qCWarning(lcChat).noquote() << "Failed to play audio:" << why;
        // A playback failure sets a short error for the form; the detail goes to the log.
        setError(QStringLiteral("Failed to play audio"));
    });
}

void VoiceRecorder::togglePlay()
{
    if (m_phase != QLatin1String("stopped") || !m_player)
        return;
    // Decides from the mirrored m_playing, which follows the player's changed signal.
    if (m_playing)
        m_player->pause();
    else
        m_player->play();
}

void VoiceRecorder::seek(double fraction)
{
    if (m_phase != QLatin1String("stopped") || !m_player || m_length <= 0)
        return;
    // The fraction is turned into seconds: 0.5 of an 8-second clip seeks to 4 seconds.
    m_player->seek(std::clamp(fraction, 0.0, 1.0) * m_length);
}

QString VoiceRecorder::timeText() const
{
    // E.g. "0:03 / 0:08" after stopping; while recording, only the elapsed time is shown.
    if (m_phase == QLatin1String("stopped"))
        return voice::timeText(m_position) + QStringLiteral(" / ") + voice::timeText(m_length);
    return voice::timeText(m_elapsed);
}

double VoiceRecorder::fill() const
{
    if (m_phase == QLatin1String("stopped"))
        return m_length > 0 ? std::clamp(m_position / m_length, 0.0, 1.0) : 0.0;
    // While recording, the bar fills with the elapsed time measured against voice::kLimitSeconds.
    return double(m_elapsed) / voice::kLimitSeconds;
}

QString VoiceRecorder::clipFileName(qint64 epochMs)
{
    // E.g. 1234 gives "voice-1234.webm".
    return QStringLiteral("voice-%1.webm").arg(epochMs);
}

void VoiceRecorder::send()
{
    // Nothing to send until a clip exists.
    if (!hasClip() || m_sending || !m_chat || !m_chat->core())
        return;
    const QString conversationId = m_chat->conversationId();
    if (conversationId.isEmpty())
        return;
    // m_sending blocks a second send until the post finishes.
    m_sending = true;
    m_error.clear();
    emit changed();
    auto *post = new FormPost(m_chat->core()->api(), QStringLiteral("/api/messages/voice-clip"),
                              FormPost::Envelope::Unchecked, this);
    post->addField(QStringLiteral("conversationId"), conversationId);
    // The duration is the elapsed value counted while recording, not the player's length.
    post->addField(QStringLiteral("duration"), QString::number(m_elapsed));
    // Sent under the name and type of a WebM clip; the bytes are the recorded WAV, unchanged.
    post->setFile(QStringLiteral("file"), m_clipPath,
                  clipFileName(QDateTime::currentMSecsSinceEpoch()), QStringLiteral("audio/webm"));
    m_post = post;
    // Guarded with QPointer, since the chat's conversations may be gone by the time the post
    // finishes.
    QPointer<Conversations> conversations(m_chat->conversations());
    connect(post, &FormPost::finished, this,
            [this, post, conversations, conversationId](bool ok, const QJsonObject &,
                                                        const QString &error) {
                // deleteLater is used because this runs inside the post's own finished signal.
                post->deleteLater();
                m_sending = false;
                if (!ok) {
                    qCWarning(lcChat).noquote() << "Failed to send voice clip:" << error;
                    // On failure the clip stays, so send can be tried again.
                    setError(error);
                    return;
                }
                // Invalidating the conversation's message queries makes the list fetch the new
                // clip; then the form is hidden and sent is emitted.
                if (conversations)
                    conversations->cache()->invalidateQueries(
                        Conversations::messagesPrefix(conversationId));
                hide();
                emit sent();
            });
    post->start();
}

void VoiceRecorder::cancel()
{
    if (shown())
        hide();
}

void VoiceRecorder::hide()
{
    m_ticker.stop();
    // Playback and the host's recorder are both stopped, then every field goes back to the hidden
    // state.
    if (m_player)
        m_player->stop();
    // Stopping the host's recorder when it runs nothing is fine; errors do not matter here.
    if (m_source)
        (void)m_source->stop();
    m_recording = false;
    m_phase = QStringLiteral("hidden");
    m_clipPath.clear();
    m_playing = false;
    m_position = 0;
    m_length = 0;
    m_elapsed = 0;
    emit changed();
}

VoicePlayer::VoicePlayer(QObject *parent) : QObject(parent) {}

VoicePlayer::~VoicePlayer()
{
    delete std::exchange(m_player, nullptr);
    if (m_reply) {
        // Disconnected first so that abort's finished signal reaches no handler while this object
        // is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void VoicePlayer::setChat(ChatWindow *chat)
{
    if (m_chat == chat)
        return;
    m_chat = chat;
    emit setupChanged();
    // Each setter calls load, which starts only once the chat, its core and the URL are all set;
    // after that, a new URL is not fetched.
    load();
}

void VoicePlayer::setClipUrl(const QString &url)
{
    if (m_clipUrl == url)
        return;
    m_clipUrl = url;
    emit setupChanged();
    load();
}

void VoicePlayer::setDuration(double seconds)
{
    if (m_duration == seconds)
        return;
    m_duration = seconds;
    emit setupChanged();
    // The declared duration stands in for the length until the clip's own length is known.
    emit changed();
}

void VoicePlayer::ensurePlayer()
{
    if (m_player)
        return;
    m_player = new ClipPlayback(this);
    connect(m_player, &ClipPlayback::changed, this, [this] {
        m_mediaLength = m_player->length();
        m_position = m_player->position();
        m_playing = m_player->isPlaying();
        emit changed();
    });
    connect(m_player, &ClipPlayback::failed, this, [this](const QString &why) {
        qCWarning(lcChat).noquote() << "Failed to play audio:" << why;
        fail(QStringLiteral("Failed to play audio"));
    });
}

void VoicePlayer::take(const QString &loadError)
{
    // Load errors are logged in full; the player shows only a short text.
    if (!loadError.isEmpty()) {
        qCWarning(lcChat).noquote() << "Failed to load voice clip:" << loadError;
        fail(QStringLiteral("Failed to load voice clip"));
        return;
    }
    m_ready = true;
    emit changed();
}

void VoicePlayer::fail(const QString &text)
{
    // Only the first error is kept; later ones return here.
    if (!m_error.isEmpty())
        return;
    m_error = text;
    m_playing = false;
    emit changed();
}

void VoicePlayer::setLocalFile(const QString &path)
{
    // Marks the player as started, so a URL set later is never fetched.
    m_started = true;
    ensurePlayer();
    take(m_player->load(path));
}

void VoicePlayer::load()
{
    if (m_started || !m_chat || !m_chat->core() || m_clipUrl.isEmpty())
        return;
    m_started = true;
    client::ApiClient *api = m_chat->core()->api();
    // The clip's address is the service's own path; anything else is not fetched with the token.
    const QUrl base(api->baseUrl());
    // A relative address such as "/clips/1" resolves onto the service's base; one naming another
    // scheme, host or port is refused, so the auth headers are sent only to the service.
    QUrl url = base.resolved(QUrl(m_clipUrl));
    if (url.scheme() != base.scheme() || url.host() != base.host() || url.port() != base.port()) {
        fail(QStringLiteral("Failed to load voice clip"));
        return;
    }
    QPointer<VoicePlayer> self(this);
    // The request is built once the auth headers are ready; the answer is dropped if the player is
    // gone by then.
    api->authHeaders().then(this, [self, url, api](const client::HttpHeaders &headers) {
        if (!self)
            return;
        QNetworkRequest request(url);
        for (auto it = headers.cbegin(); it != headers.cend(); ++it)
            request.setRawHeader(it.key(), it.value());
        // Kept so that the destructor can abort a download that is still running.
        self->m_reply = api->network()->get(request);
        QNetworkReply *reply = self->m_reply;
        connect(reply, &QNetworkReply::finished, self, [self, reply] {
            reply->deleteLater();
            // Anything but status 200 counts as a failure, 206 included.
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (reply->error() != QNetworkReply::NoError || status != 200) {
                qCWarning(lcChat).noquote() << "Failed to load voice clip:" << reply->errorString();
                self->fail(QStringLiteral("Failed to load voice clip"));
                return;
            }
            self->ensurePlayer();
            // The downloaded bytes are parsed as WAV in memory.
            self->take(self->m_player->loadWav(reply->readAll()));
        });
    });
}

QString VoicePlayer::buttonText() const
{
    // One symbol while the clip loads, then one of two depending on whether it plays.
    if (!m_ready)
        return QStringLiteral("\u27F3");
    return m_playing ? QStringLiteral("\u23F8") : QStringLiteral("\u25B6");
}

double VoicePlayer::length() const
{
    // The decoded length wins; before decoding, the declared duration is used, so a duration of 7
    // shows "0:00 / 0:07".
    if (std::isfinite(m_mediaLength) && m_mediaLength > 0)
        return m_mediaLength;
    if (std::isfinite(m_duration) && m_duration > 0)
        return m_duration;
    return 0;
}

QString VoicePlayer::timeText() const
{
    return voice::timeText(m_position) + QStringLiteral(" / ") + voice::timeText(length());
}

double VoicePlayer::fill() const
{
    const double total = length();
    // Zero when no length is known, so the bar stays empty.
    return total > 0 ? std::clamp(m_position / total, 0.0, 1.0) : 0.0;
}

void VoicePlayer::togglePlay()
{
    // Blocked after any error, as well as before the clip is ready.
    if (!m_ready || !m_player || !m_error.isEmpty())
        return;
    if (m_playing)
        m_player->pause();
    else
        m_player->play();
}

void VoicePlayer::seek(double fraction)
{
    const double total = length();
    if (total <= 0)
        return;
    // The shown position moves even before a clip is loaded; 0.25 of an 8-second clip gives 2
    // seconds.
    m_position = std::clamp(fraction, 0.0, 1.0) * total;
    if (m_player && m_player->isLoaded())
        m_player->seek(m_position);
    emit changed();
}

} // namespace tolvan::chat
