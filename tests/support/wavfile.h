// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A generated WAV clip (a sine tone, 16-bit mono) that stands in for the microphone in tests.

#include <cmath>
#include <QFile>
#include <QString>
#include <QtEndian>

namespace chattest {

// Writes a 44-byte PCM header followed by the samples. Returns false if the file cannot be opened
// or is written short.
inline bool writeWav(const QString &path, double seconds, int sampleRate = 8000, double hz = 440)
{
    // For example, 2.0 s at 8000 Hz gives 16000 samples and 32000 data bytes.
    const quint32 samples = quint32(seconds * sampleRate);
    const quint32 dataBytes = samples * 2;
    QByteArray out(44, '\0');
    auto put32 = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, out.data() + at); };
    auto put16 = [&](int at, quint16 v) { qToLittleEndian<quint16>(v, out.data() + at); };
    memcpy(out.data(), "RIFF", 4);
    // The RIFF size is the file size minus 8: 36 header bytes after this field plus the data.
    put32(4, 36 + dataBytes);
    memcpy(out.data() + 8, "WAVEfmt ", 8);
    // A 16-byte fmt chunk, format 1 (PCM), one channel.
    put32(16, 16);
    put16(20, 1);
    put16(22, 1);
    put32(24, quint32(sampleRate));
    // The byte rate is rate × 2 because each mono frame is one 2-byte sample; block align is 2 and
    // sample depth is 16 bits.
    put32(28, quint32(sampleRate * 2));
    put16(32, 2);
    put16(34, 16);
    memcpy(out.data() + 36, "data", 4);
    put32(40, dataBytes);
    out.reserve(int(44 + dataBytes));
    for (quint32 i = 0; i < samples; ++i) {
        // A peak of 8000 is well above the 1000 that loudStretches counts as sound.
        const qint16 v = qint16(8000 * std::sin(2 * M_PI * hz * i / sampleRate));
        char le[2];
        qToLittleEndian<qint16>(v, le);
        out.append(le, 2);
    }
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}

} // namespace chattest
