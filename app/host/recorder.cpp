// SPDX-License-Identifier: GPL-3.0-or-later
#include "recorder.h"

#include "fileio.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QDir>
#include <QLoggingCategory>
#include <QMediaDevices>
#include <QtEndian>

namespace tolvan::host {

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace {

// RIFF header (12 bytes) plus the 16-byte-body fmt chunk (24) plus the data chunk header (8).
constexpr int headerSize = 44;

// Rates are derived from the arguments: at 44100 Hz, mono, 2 bytes per sample, the byte rate is
// 88200 and the block alignment is 2; format tag 3 marks IEEE float, 1 integer PCM.
QByteArray wavHeader(int sampleRate, int channels, int bytesPerSample, bool isFloat, quint32 dataBytes)
{
    QByteArray h(headerSize, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, h.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, h.data() + at); };
    memcpy(h.data(), "RIFF", 4);
    // The RIFF size counts everything after its first 8 bytes: 36 header bytes plus the samples.
    put32(4, 36 + dataBytes);
    memcpy(h.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, isFloat ? 3 : 1);
    put16(22, quint16(channels));
    put32(24, quint32(sampleRate));
    put32(28, quint32(sampleRate * channels * bytesPerSample));
    put16(32, quint16(channels * bytesPerSample));
    put16(34, quint16(bytesPerSample * 8));
    memcpy(h.data() + 36, "data", 4);
    put32(40, dataBytes);
    return h;
}

} // namespace

MicrophoneRecorder::MicrophoneRecorder(QString directory, QObject *parent)
    : QObject(parent), m_directory(std::move(directory))
{
}

// Stopping here rewrites the header, so a recording still running when the recorder is destroyed
// leaves a playable file.
MicrophoneRecorder::~MicrophoneRecorder()
{
    if (m_source)
        (void)stop();
}

QString MicrophoneRecorder::pathFor(const QDateTime &when) const
{
    // Names have one-second resolution, hence the suffix loop below: when 20240131154502.wav
    // exists, 20240131154502-2.wav is tried, then -3, and so on.
    const QString stamp = when.toString(QStringLiteral("yyyyMMddHHmmss"));
    QString path = QDir(m_directory).filePath(stamp + QStringLiteral(".wav"));
    // Two recordings in one second must not overwrite each other.
    for (int n = 2; QFile::exists(path); ++n)
        path = QDir(m_directory).filePath(QStringLiteral("%1-%2.wav").arg(stamp).arg(n));
    return path;
}

Status MicrophoneRecorder::start()
{
    if (m_source)
        return fail(QStringLiteral("Failed to start recording: a recording is running already"));
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    if (device.isNull())
        return fail(QStringLiteral("Failed to start recording: no microphone found"));

    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    // Asks for 44.1 kHz mono 16-bit first and takes the device's preferred format only when that
    // is refused.
    if (!device.isFormatSupported(format))
        format = device.preferredFormat();
    if (format.sampleFormat() == QAudioFormat::Unknown || format.channelCount() <= 0 || format.sampleRate() <= 0)
        return fail(QStringLiteral("Failed to start recording: the microphone offers no usable format"));

    if (auto made = fileio::createDirectories(m_directory); !made)
        return fail(QStringLiteral("Failed to create recordings directory: %1").arg(made.error()));
    m_file.setFileName(pathFor(QDateTime::currentDateTime()));
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return fail(QStringLiteral("Failed to create recording file: %1").arg(m_file.errorString()));

    // Kept in members because stop rewrites the header after the source and its format are gone.
    m_sampleRate = format.sampleRate();
    m_channels = format.channelCount();
    m_bytesPerSample = format.bytesPerSample();
    m_float = format.sampleFormat() == QAudioFormat::Float;
    // Placeholder header with zero data bytes, so the samples start at byte 44; stop fills in the
    // real sizes.
    m_file.write(wavHeader(m_sampleRate, m_channels, m_bytesPerSample, m_float, 0));

    m_source = std::make_unique<QAudioSource>(device, format);
    // The source writes samples straight into m_file.
    m_source->start(&m_file);
    // On failure the empty file is removed, so no header-only file stays behind.
    if (m_source->error() != QAudio::NoError) {
        m_source.reset();
        m_file.close();
        m_file.remove();
        return fail(QStringLiteral("Failed to start recording: the microphone could not be opened"));
    }
    qCInfo(lcDesktop).noquote() << "Recording to" << m_file.fileName();
    return {};
}

Result<QString> MicrophoneRecorder::stop()
{
    if (!m_source)
        return fail(QStringLiteral("Failed to stop recording: no recording is running"));
    // Stopped and destroyed before the size is read, so no more samples arrive after the header is
    // rewritten.
    m_source->stop();
    m_source.reset();
    // One second at 44100 Hz mono 16-bit gives an 88244-byte file and 88200 data bytes; the clamp
    // keeps a short file at 0.
    const qint64 dataBytes = qMax<qint64>(0, m_file.size() - headerSize);
    m_file.seek(0);
    m_file.write(wavHeader(m_sampleRate, m_channels, m_bytesPerSample, m_float, quint32(dataBytes)));
    const QString path = m_file.fileName();
    // The flush result decides success; the file is closed on both paths.
    const bool ok = m_file.flush();
    m_file.close();
    if (!ok)
        return fail(QStringLiteral("Failed to write recording file: %1").arg(m_file.errorString()));
    return path;
}

} // namespace tolvan::host
