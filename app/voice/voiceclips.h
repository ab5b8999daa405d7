// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "chatwindow.h" // a property type: the type registrations need the whole class
#include "result.h"

#include <memory>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>
#include <QUrl>

class QNetworkReply;

namespace tolvan::chat {

class ClipPlayback;

class FormPost;

namespace voice {

/// The longest clip, in seconds. The tick that would reach it stops the recording instead.
inline constexpr int kLimitSeconds = 60;

struct Tick
{
    int elapsed;
    bool stop;
};
/// One second of recording: the counter goes up by one, except that the tick that would bring
/// it to 60 stops the recording and leaves it at 59.
inline Tick tick(int elapsed)
{
    if (elapsed + 1 >= kLimitSeconds)
        return {elapsed, true};
    return {elapsed + 1, false};
}
/// "m:ss"; "0:00" for a time that is not a finite number or below 0.
QString timeText(double seconds);

} // namespace voice

/// Where the recorder's sound comes from: the host's microphone recorder in the app, a prepared
/// file in tests.
class RecordingSource
{
public:
    virtual ~RecordingSource() = default;
    /// Whether the platform has any sound input at all.
    virtual bool available() const = 0;
    /// Starts recording; an empty text, or why it failed.
    virtual QString start() = 0;
    /// Stops recording; the WAV file's path, or why it failed.
    virtual Result<QString> stop() = 0;
};

/// The chat window's voice-clip recorder. `open` shows it and starts recording; every second the
/// counter goes up, and the 60th tick stops by itself at 59. `stop` ends the recording and
/// prepares the clip for listening (`togglePlay`, `seek`); `send` uploads it as
/// "voice-{epoch ms}.webm" (`audio/webm`, the WAV bytes unchanged) with the counter as its duration
/// and hides the recorder on success; `cancel` hides it without sending.
class VoiceRecorder : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY chatChanged)
    /// Whether clips can be recorded and sent in this conversation now.
    Q_PROPERTY(bool available READ available NOTIFY availableChanged)
    /// "hidden", "recording" or "stopped".
    Q_PROPERTY(QString phase READ phase NOTIFY changed)
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(int elapsed READ elapsed NOTIFY changed)
    Q_PROPERTY(bool hasClip READ hasClip NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    /// Seconds.
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(double length READ length NOTIFY changed)
    /// "0:05" while recording; "0:02 / 0:05" when stopped.
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    /// 0 to 1: elapsed of the minute while recording, position of the length when stopped.
    Q_PROPERTY(double fill READ fill NOTIFY changed)
    /// Why recording, stopping or sending failed, for the user to see; empty otherwise.
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit VoiceRecorder(QObject *parent = nullptr);
    ~VoiceRecorder() override;

    ChatWindow *chat() const { return m_chat; }
    void setChat(ChatWindow *chat);
    /// Replaces the sound source (tests); by default the host's microphone recorder.
    void setSource(std::unique_ptr<RecordingSource> source);

    bool available() const;
    QString phase() const { return m_phase; }
    bool shown() const { return m_phase != QLatin1String("hidden"); }
    int elapsed() const { return m_elapsed; }
    bool hasClip() const { return !m_clipPath.isEmpty(); }
    bool playing() const { return m_playing; }
    bool sending() const { return m_sending; }
    double position() const { return m_position; }
    double length() const { return m_length; }
    QString timeText() const;
    double fill() const;
    QString errorText() const { return m_error; }
    QString clipPath() const { return m_clipPath; }

    Q_INVOKABLE void open();
    Q_INVOKABLE void stop();
    Q_INVOKABLE void togglePlay();
    /// Jumps to `fraction` (0 to 1) of the clip.
    Q_INVOKABLE void seek(double fraction);
    Q_INVOKABLE void send();
    Q_INVOKABLE void cancel();
    /// One tick of the recording clock (the timer's; tests call it directly).
    void tick();
    /// The clock's period (1000 ms; tests that tick by hand make it long).
    void setTickIntervalMs(int ms) { m_ticker.setInterval(ms); }

    /// The file name a clip sent at `epochMs` gets.
    static QString clipFileName(qint64 epochMs);

signals:
    void chatChanged();
    void availableChanged();
    void changed();
    /// The clip was stored by the service.
    void sent();

private:
    void hide();
    void setError(const QString &error);
    void ensurePlayer();

    QPointer<ChatWindow> m_chat;
    std::unique_ptr<RecordingSource> m_source;
    QString m_phase = QStringLiteral("hidden");
    int m_elapsed = 0;
    bool m_recording = false;
    QTimer m_ticker;
    QString m_clipPath;
    bool m_playing = false;
    double m_position = 0;
    double m_length = 0;
    bool m_sending = false;
    QString m_error;
    QPointer<FormPost> m_post;
    ClipPlayback *m_player = nullptr;
};

/// The player of one `voice` message: fetches the clip (with the user's token) into a temporary
/// file and plays it. Shows "⟳" until it can play, then "▶" or "⏸"; the time text is the
/// position and the length (the clip's own once known, else the message's `duration`); a click
/// on the seek bar jumps to that fraction of the length. A clip that cannot be fetched shows
/// "Failed to load voice clip", one that cannot be played "Failed to play audio".
class VoicePlayer : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tolvan::chat::ChatWindow *chat READ chat WRITE setChat NOTIFY setupChanged)
    Q_PROPERTY(QString clipUrl READ clipUrl WRITE setClipUrl NOTIFY setupChanged)
    /// The message's `duration`, in seconds.
    Q_PROPERTY(double duration READ duration WRITE setDuration NOTIFY setupChanged)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool playing READ playing NOTIFY changed)
    Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
    Q_PROPERTY(QString buttonTip READ buttonTip NOTIFY changed)
    Q_PROPERTY(double position READ position NOTIFY changed)
    Q_PROPERTY(double length READ length NOTIFY changed)
    Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
    Q_PROPERTY(double fill READ fill NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
public:
    explicit VoicePlayer(QObject *parent = nullptr);
    ~VoicePlayer() override;

    ChatWindow *chat() const { return m_chat; }
    void setChat(ChatWindow *chat);
    QString clipUrl() const { return m_clipUrl; }
    void setClipUrl(const QString &url);
    double duration() const { return m_duration; }
    void setDuration(double seconds);

    bool ready() const { return m_ready; }
    bool playing() const { return m_playing; }
    QString buttonText() const;
    QString buttonTip() const
    {
        return m_playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    }
    /// Seconds.
    double position() const { return m_position; }
    double length() const;
    QString timeText() const;
    double fill() const;
    QString errorText() const { return m_error; }

    /// Plays a local file instead of fetching (tests).
    void setLocalFile(const QString &path);

    Q_INVOKABLE void togglePlay();
    Q_INVOKABLE void seek(double fraction);

signals:
    void setupChanged();
    void changed();

private:
    void load();
    void ensurePlayer();
    void fail(const QString &text);
    /// Ready to play once the clip loaded; "Failed to load voice clip" with `loadError` logged.
    void take(const QString &loadError);

    QPointer<ChatWindow> m_chat;
    QString m_clipUrl;
    double m_duration = 0;
    bool m_started = false;
    bool m_ready = false;
    bool m_playing = false;
    double m_position = 0;
    double m_mediaLength = 0;
    QString m_error;
    QPointer<QNetworkReply> m_reply;
    ClipPlayback *m_player = nullptr;
};

} // namespace tolvan::chat
