// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A PulseAudio daemon of the test's own whose only sink is a null sink, and a recording of that
// sink's monitor: what the process plays can be heard, measured, and never reaches a speaker.

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace soundtest {

constexpr int kRate = 8000;         // recorded samples per second (mono, 16 bit)
constexpr int kWindow = kRate / 20; // 50 ms
constexpr int kLoud = 1000;         // a window whose peak is above this holds sound

/// The loud stretches of a recording as [first, last] window indexes (50 ms each); silences of at
/// most `mergeWindows` windows do not split a stretch.
inline QList<std::pair<int, int>> loudStretches(const QByteArray &pcm, int mergeWindows)
{
    const auto *samples = reinterpret_cast<const qint16 *>(pcm.constData());
    const int count = int(pcm.size() / 2);
    QList<std::pair<int, int>> stretches;
    for (int w = 0; w * kWindow < count; ++w) {
        int peak = 0;
        for (int i = w * kWindow; i < std::min(count, (w + 1) * kWindow); ++i)
            peak = std::max(peak, std::abs(int(samples[i])));
        if (peak <= kLoud)
            continue;
        if (!stretches.isEmpty() && w - stretches.last().second <= mergeWindows + 1)
            stretches.last().second = w;
        else
            stretches.append({w, w});
    }
    return stretches;
}

/// "first-last" in ms for each stretch, for failure messages.
inline QString describe(const QList<std::pair<int, int>> &stretches)
{
    QString out;
    for (const auto &[first, last] : stretches)
        out += QStringLiteral(" %1-%2").arg(first * 50).arg((last + 1) * 50);
    return out;
}

class PulseSink
{
public:
    ~PulseSink()
    {
        stopRecording();
        if (m_server.state() != QProcess::NotRunning) {
            m_server.terminate();
            if (!m_server.waitForFinished(5000))
                m_server.kill();
        }
    }

    /// Starts the daemon and points this process's sound at it; call before the first use of
    /// Qt Multimedia. Fails the test when pulseaudio or parec is missing.
    bool start()
    {
        const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
        m_parec = QStandardPaths::findExecutable("parec");
        if (pulseaudio.isEmpty() || m_parec.isEmpty()) {
            QTest::qFail("pulseaudio and parec are needed (Debian packages pulseaudio and "
                         "pulseaudio-utils; scripts/setup installs them)",
                         __FILE__, __LINE__);
            return false;
        }
        if (!m_dir.isValid())
            return false;
        m_socket = m_dir.filePath("pulse.sock");
        m_server.setProcessEnvironment(environment());
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(pulseaudio,
                       {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                        "--disable-shm=yes", "--log-target=stderr", "--log-level=0",
                        "--load=module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
                        "--load=module-null-sink sink_name=testsink"});
        if (!m_server.waitForStarted())
            return false;
        if (!QTest::qWaitFor([&] { return QFile::exists(m_socket); }, 15000))
            return false;
        qputenv("PULSE_SERVER", ("unix:" + m_socket).toUtf8());
        return true;
    }

    /// Starts recording the sink's monitor afresh and waits until it flows.
    bool startRecording()
    {
        stopRecording();
        m_recording.close();
        m_pcm.clear();
        m_recorder.setProcessEnvironment(environment());
        m_recording.setFileName(m_dir.filePath("monitor.raw"));
        m_recorder.setStandardOutputFile(m_recording.fileName());
        m_recorder.start(m_parec,
                         {"-d", "testsink.monitor", "--raw", "--format=s16le", "--latency-msec=50",
                          "--rate=" + QString::number(kRate), "--channels=1"});
        if (!m_recorder.waitForStarted())
            return false;
        return QTest::qWaitFor([&] { return read().size() > kRate; }, 15000);
    }

    /// Everything recorded so far (mono s16le at kRate).
    const QByteArray &read()
    {
        if (m_recording.isOpen() || m_recording.open(QIODevice::ReadOnly))
            m_pcm += m_recording.readAll();
        return m_pcm;
    }

    void stopRecording()
    {
        if (m_recorder.state() == QProcess::NotRunning)
            return;
        m_recorder.terminate();
        m_recorder.waitForFinished(5000);
        read();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_dir.path());
        env.insert("XDG_RUNTIME_DIR", m_dir.path());
        env.insert("PULSE_SERVER", "unix:" + m_socket);
        return env;
    }

private:
    QTemporaryDir m_dir;
    QProcess m_server;
    QProcess m_recorder;
    QFile m_recording;
    QByteArray m_pcm;
    QString m_socket;
    QString m_parec;
};

} // namespace soundtest
