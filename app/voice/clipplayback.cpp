// SPDX-License-Identifier: GPL-3.0-or-later
#include "clipplayback.h"

#include <QAudioDevice>
#include <QAudioSink>
#include <QBuffer>
#include <QFile>
#include <QMediaDevices>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace tolvan::chat {

namespace {

constexpr quint16 kPcm = 1;
constexpr quint16 kFloat = 3;
constexpr quint16 kExtensible = 0xFFFE;

quint16 u16(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint16>(b.constData() + at);
}

quint32 u32(const QByteArray &b, qsizetype at)
{
    return qFromLittleEndian<quint32>(b.constData() + at);
}

} // namespace

ClipPlayback::ClipPlayback(QObject *parent) : QObject(parent)
{
    // While playing, changed fires every 50 ms so that observers re-read position().
    m_ticker.setInterval(50);
    connect(&m_ticker, &QTimer::timeout, this, &ClipPlayback::changed);
}

ClipPlayback::~ClipPlayback()
{
    closeStream();
}

QString ClipPlayback::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    return loadWav(file.readAll());
}

QString ClipPlayback::loadWav(const QByteArray &wav)
{
    // The earlier clip is dropped first, so any error below leaves the player unloaded and
    // isLoaded false.
    closeStream();
    m_pcm.clear();
    m_format = {};
    m_length = 0;
    m_position = 0;
    if (wav.size() < 12 || !wav.startsWith("RIFF") || wav.mid(8, 4) != "WAVE")
        return QStringLiteral("not a WAV file");
    QAudioFormat format;
    qsizetype at = 12;
    // Walks the chunks after the 12-byte RIFF header; each has a 4-byte id and a 4-byte
    // little-endian size before its body.
    while (at + 8 <= wav.size()) {
        const QByteArray id = wav.mid(at, 4);
        const qsizetype size = u32(wav, at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt ") {
            // Fixed fmt fields: the tag at 0, channels at 2, sample rate at 4 and bits per sample
            // at 14.
            if (size < 16 || body + 16 > wav.size())
                return QStringLiteral("a broken format chunk");
            quint16 tag = u16(wav, body);
            const int channels = u16(wav, body + 2);
            const int rate = int(u32(wav, body + 4));
            const int bits = u16(wav, body + 14);
            // For the extensible tag, the tag used is the first two bytes of the sub-format at
            // offset 24, read only when the chunk holds them.
            if (tag == kExtensible && size >= 26 && body + 26 <= wav.size())
                tag = u16(wav, body + 24);
            QAudioFormat::SampleFormat sample = QAudioFormat::Unknown;
            if (tag == kPcm && bits == 8)
                sample = QAudioFormat::UInt8;
            else if (tag == kPcm && bits == 16)
                sample = QAudioFormat::Int16;
            else if (tag == kPcm && bits == 32)
                sample = QAudioFormat::Int32;
            else if (tag == kFloat && bits == 32)
                sample = QAudioFormat::Float;
            // Only 8, 16 and 32-bit integer PCM and 32-bit float are taken; 24-bit PCM, for
            // instance, is refused here.
            if (sample == QAudioFormat::Unknown || channels <= 0 || rate <= 0)
                return QStringLiteral("an unsupported sample format (%1, %2 bits)").arg(tag).arg(bits);
            format.setSampleFormat(sample);
            format.setChannelCount(channels);
            format.setSampleRate(rate);
        } else if (id == "data") {
            if (!format.isValid())
                return QStringLiteral("samples before their format");
            // A recording that was never closed leaves a size of 0 (or too large): the samples
            // run to the end of the file.
            const qsizetype available = wav.size() - body;
            // E.g. a 1000-byte file with the data body at 44 and a size of 0 gives 956 bytes.
            const qsizetype bytes = size == 0 || size > available ? available : size;
            const int frame = format.bytesPerFrame();
            // Cut to whole frames: with 16-bit stereo (4-byte frames), 957 bytes become 956.
            m_pcm = wav.mid(body, bytes - bytes % frame);
            m_format = format;
            // E.g. 88200 bytes of 16-bit stereo at 44100 Hz is 22050 frames, or 0.5 seconds.
            m_length = double(m_pcm.size() / frame) / format.sampleRate();
            emit changed();
            return {};
        }
        // Odd chunk sizes carry a pad byte: a chunk at 12 of size 5 puts the next one at 12 + 8 +
        // 5 + 1 = 26.
        at = body + size + (size & 1);
    }
    return QStringLiteral("no samples");
}

double ClipPlayback::position() const
{
    if (!m_sink)
        return m_position;
    // processedUSecs counts from the stream's start, and m_position is where that stream started;
    // the sum is capped at the clip's length.
    return std::min(m_length, m_position + double(m_sink->processedUSecs()) / 1e6);
}

qsizetype ClipPlayback::byteOffset(double seconds) const
{
    const qsizetype frame = m_format.bytesPerFrame();
    // Rounded to whole frames, so the offset always falls on a frame boundary: 0.25 s at 44100 Hz
    // with 4-byte frames is 11025 frames, or byte 44100.
    const auto frames = qsizetype(std::llround(seconds * m_format.sampleRate()));
    return std::clamp(frames * frame, qsizetype(0), m_pcm.size());
}

void ClipPlayback::play()
{
    if (!isLoaded() || m_sink)
        return;
    if (m_position >= m_length)
        m_position = 0;
    m_buffer = new QBuffer(this);
    m_buffer->setData(m_pcm);
    m_buffer->open(QIODevice::ReadOnly);
    m_buffer->seek(byteOffset(m_position));
    m_sink = new QAudioSink(QMediaDevices::defaultAudioOutput(), m_format, this);
    QAudioSink *sink = m_sink;
    connect(sink, &QAudioSink::stateChanged, this, [this, sink](QAudio::State state) {
        // Signals from a sink already handed to closeStream are ignored.
        if (sink != m_sink)
            return;
        // Idle with the buffer not yet at its end (the output waiting for data) is left alone.
        if (state == QAudio::IdleState && m_buffer->atEnd()) {
            finish();
        } else if (state == QAudio::StoppedState && sink->error() != QAudio::NoError) {
            closeStream();
            emit changed();
            emit failed(QStringLiteral("the sound output stopped (error %1)").arg(int(sink->error())));
        }
    });
    sink->start(m_buffer);
    if (sink->error() != QAudio::NoError) {
        const int error = int(sink->error());
        closeStream();
        emit changed();
        emit failed(QStringLiteral("the sound output cannot be opened (error %1)").arg(error));
        return;
    }
    m_ticker.start();
    emit changed();
}

void ClipPlayback::pause()
{
    if (!m_sink)
        return;
    // Saved before closing, since position() reads the open sink.
    m_position = position();
    closeStream();
    emit changed();
}

void ClipPlayback::stop()
{
    closeStream();
    m_position = 0;
    emit changed();
}

void ClipPlayback::seek(double seconds)
{
    const bool wasPlaying = isPlaying();
    closeStream();
    m_position = std::clamp(seconds, 0.0, m_length);
    // The open stream started at the old position, so playing goes on by opening a new stream from
    // the new one.
    if (wasPlaying)
        play();
    else
        emit changed();
}

void ClipPlayback::finish()
{
    closeStream();
    m_position = 0;
    emit changed();
}

void ClipPlayback::closeStream()
{
    m_ticker.stop();
    // The members are nulled first so that isPlaying turns false, and the sink is disconnected
    // before stop so that its StoppedState reaches no handler; deleteLater is used because this
    // may run inside the sink's own signal.
    if (QAudioSink *sink = std::exchange(m_sink, nullptr)) {
        sink->disconnect(this);
        sink->stop();
        sink->deleteLater();
    }
    if (QBuffer *buffer = std::exchange(m_buffer, nullptr))
        buffer->deleteLater();
}

} // namespace tolvan::chat
