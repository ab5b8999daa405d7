// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QAudioSink;
class QBuffer;

namespace tolvan::chat {

/// Plays one voice clip (a WAV file of integer or float PCM) through the default sound output.
///
/// The samples are read into memory by `load`; the output stream is opened only when `play` is
/// called, from the current position, and closed again by `pause`, `stop` and the clip's end
/// (which goes back to the start). A stream opened long before it is used, as a media player
/// that preloads its source would do, can stall or lose the clip's start; a fresh one per press
/// plays the whole clip every time.
class ClipPlayback : public QObject
{
    Q_OBJECT

public:
    explicit ClipPlayback(QObject *parent = nullptr);
    ~ClipPlayback() override;

    /// Reads the clip at `path`; an empty text, or why it cannot be played.
    QString load(const QString &path);
    /// Takes the clip from WAV bytes already in memory; as `load`.
    QString loadWav(const QByteArray &wav);
    bool isLoaded() const { return m_format.isValid(); }

    /// Seconds.
    double length() const { return m_length; }
    double position() const;
    bool isPlaying() const { return m_sink != nullptr; }

    void play();
    void pause();
    /// Stops and goes back to the start.
    void stop();
    /// Moves to `seconds` (clamped to the clip); a playing clip goes on from there.
    void seek(double seconds);

signals:
    /// The position, the playing state or the length changed.
    void changed();
    /// The sound output refused the clip; `why` is for the log.
    void failed(const QString &why);

private:
    void closeStream();
    void finish();
    qsizetype byteOffset(double seconds) const;

    QByteArray m_pcm;
    QAudioFormat m_format;
    double m_length = 0;
    double m_position = 0; // where the open stream started, or where playing stopped
    QAudioSink *m_sink = nullptr;
    QBuffer *m_buffer = nullptr;
    QTimer m_ticker;
};

} // namespace tolvan::chat
